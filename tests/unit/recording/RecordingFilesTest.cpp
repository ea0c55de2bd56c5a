#include "recording/RecordingFiles.h"

#include "RecordingTestSupport.h"
#include "support/LinkHarness.h"
#include "support/StampChoices.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sys/stat.h>

using ::testing::ElementsAre;

namespace {

constexpr const char* kStamp = "03_05_2014 09_07_03"; // LinkHarness::kDefaultNow in UTC

TEST(RecordingFiles, StampIsLocalTime) {
  ScopedTimeZone utc("UTC");
  EXPECT_EQ(RecordingFiles::formatStamp(LinkHarness::kDefaultNow), kStamp);
  EXPECT_EQ(RecordingFiles::formatStamp(LinkHarness::kDefaultNow + 0.999), kStamp);
  ScopedTimeZone shanghai("CST-8");
  EXPECT_EQ(RecordingFiles::formatStamp(LinkHarness::kDefaultNow), "03_05_2014 17_07_03");
  EXPECT_EQ(RecordingFiles::formatStamp(0.0), "01_01_1970 08_00_00");
}

TEST(RecordingFiles, OnlyNamesTheRecorderGivesAreStamps) {
  const double start = 1394010423.0;
  const std::string stamp = RecordingFiles::formatStamp(start);
  EXPECT_EQ(RecordingFiles::parseStamp(stamp), start);
  EXPECT_EQ(RecordingFiles::parseStamp(stamp + "-2"), start);
  EXPECT_EQ(RecordingFiles::parseStamp(stamp + "-15"), start);
  // A summer date, so the local offset's daylight rule is exercised as well.
  const double summer = 1403000000.0;
  EXPECT_EQ(RecordingFiles::parseStamp(RecordingFiles::formatStamp(summer)), summer);

  for (const std::string bad :
       {"", "03_05_2014 09_07_0", "03_05_2014 09_07_03-", "03_05_2014 09_07_03_2", "03_05_2014 09_07_03-2a",
        "03_05_2014_09_07_03", "3_05_2014 09_07_03x", "00_05_2014 09_07_03", "02_29_2015 09_07_03",
        "03_05_2014 24_00_00", "03_05_2014 09_60_03", "a3_05_2014 09_07_03",
        "03_05_2014 09_07_03-12345678901", "03_05_2014 09_07_03.wav", "03_05_2014 09_07_03_me.wav",
        "03_05_2014 09_07_03.journal", " 03_05_2014 09_07_03", "03-05-2014 09:07:03"})
    EXPECT_FALSE(RecordingFiles::parseStamp(bad).has_value()) << bad;
}

TEST(RecordingFiles, FormatAndParseRoundTrip) {
  for (const char* zone : {"UTC", "CST-8", "EST5EDT,M3.2.0,M11.1.0"}) {
    ScopedTimeZone scoped(zone);
    for (const double start : {0.0, 1394010423.0, 1403000000.0, 951782400.0, 4102444799.0, 253402214400.0}) {
      const std::string stamp = RecordingFiles::formatStamp(start);
      EXPECT_EQ(stamp.size(), RecordingFiles::kStampLength) << zone << " " << start;
      EXPECT_EQ(RecordingFiles::parseStamp(stamp), start) << zone << " " << stamp;
      EXPECT_EQ(RecordingFiles::parseStamp(RecordingFiles::repeatedStamp(stamp, 7)), start) << zone;
    }
  }
}

TEST(RecordingFiles, OnlyStartsWithFourDigitYearsAreStampable) {
  ScopedTimeZone utc("UTC");
  const std::pair<double, bool> cases[] = {
      {0.0, true},   {1394010423.0, true}, {253402300799.0, true}, {253402300800.0, false},
      {-1.0, false}, {1e15, false},        {1e300, false},         {std::nan(""), false}};
  for (const auto& [start, stampable] : cases)
    EXPECT_EQ(RecordingFiles::isStampableTime(start), stampable) << start;
}

TEST(RecordingFiles, FirstFreeStampSkipsTakenNamesInOrder) {
  const std::set<std::string> taken = {"S", "S-2", "S-4"};
  auto isTaken = [&](const std::string& stamp) { return taken.count(stamp) != 0; };
  EXPECT_EQ(RecordingFiles::firstFreeStamp("S", isTaken), "S-3");
  EXPECT_EQ(RecordingFiles::firstFreeStamp("T", isTaken), "T");
  EXPECT_EQ(RecordingFiles::firstFreeStamp("S", isTaken, 2), std::nullopt);
  // A folder that refuses every look still ends the search.
  EXPECT_EQ(RecordingFiles::firstFreeStamp("S", [](const std::string&) { return true; }), std::nullopt);
}

TEST(RecordingFiles, ListsEveryFileOfAStamp) {
  EXPECT_THAT(RecordingFiles::temporaryFiles("/t/", "S"),
              ElementsAre("/t/S_me.wav", "/t/S_part.wav", "/t/S.journal"));
  EXPECT_THAT(RecordingFiles::recordings("/r/", "S"),
              ElementsAre("/r/S.wav", "/r/S_me.wav", "/r/S_part.wav", "/r/S.mp3", "/r/S_me.mp3",
                          "/r/S_part.mp3", "/r/S.opus", "/r/S_me.opus", "/r/S_part.opus", "/r/S.flac",
                          "/r/S_me.flac", "/r/S_part.flac"));
  EXPECT_EQ(RecordingFiles::localCapture("/t/", "S-2"), "/t/S-2_me.wav");
  EXPECT_EQ(RecordingFiles::farCapture("/t/", "S-2"), "/t/S-2_part.wav");
  EXPECT_EQ(RecordingFiles::journal("/t/", "S-2"), "/t/S-2.journal");
  EXPECT_EQ(RecordingFiles::mixed("/r/", "S-2"), "/r/S-2.wav");
  const std::pair<const char*, const char*> mp3[] = {{"/r/S.wav", "/r/S.mp3"},
                                                     {"/r/S_me.wav", "/r/S_me.mp3"},
                                                     {"/r/S", "/r/S.mp3"},
                                                     {"/r.d/S", "/r.d/S.mp3"}};
  for (const auto& [path, expected] : mp3)
    EXPECT_EQ(RecordingFiles::asMp3(path), expected) << path;
  EXPECT_EQ(RecordingFiles::withExtension("/r/S_part.wav", RecordingFiles::kOpusExtension), "/r/S_part.opus");
  EXPECT_EQ(RecordingFiles::withExtension("/r.d/S", RecordingFiles::kFlacExtension), "/r.d/S.flac");
}

TEST(RecordingFiles, AnyFileOfTheStampTakesIt) {
  TempDir dir;
  const std::string temp = dir.path() + "/";
  const std::string records = dir.path() + "/rec/";
  ASSERT_EQ(::mkdir(records.c_str(), 0700), 0);
  EXPECT_FALSE(RecordingFiles::isTaken(temp, records, "S"));
  for (std::size_t kind = 0; kind < RecordingFiles::temporaryFiles(temp, "S").size(); ++kind) {
    const std::string stamp = "T" + std::to_string(kind);
    std::ofstream(RecordingFiles::temporaryFiles(temp, stamp)[kind]) << "x";
    EXPECT_TRUE(RecordingFiles::isTaken(temp, records, stamp)) << kind;
    EXPECT_FALSE(RecordingFiles::isTaken("", records, stamp)) << "the temporary folder is not looked at";
  }
  for (std::size_t kind = 0; kind < RecordingFiles::recordings(records, "S").size(); ++kind) {
    const std::string stamp = "R" + std::to_string(kind);
    std::ofstream(RecordingFiles::recordings(records, stamp)[kind]) << "x";
    EXPECT_TRUE(RecordingFiles::holdsRecording(records, stamp)) << kind;
    EXPECT_TRUE(RecordingFiles::isTaken("", records, stamp)) << kind;
  }
  // A link to nothing still holds the name.
  ASSERT_EQ(::symlink("/nonexistent/target", (records + "L_part.mp3").c_str()), 0);
  EXPECT_TRUE(RecordingFiles::holdsRecording(records, "L"));
  EXPECT_FALSE(RecordingFiles::holdsRecording(records, "T0"));
}

TEST(RecordingFiles, StampChoiceTableHoldsForTheFileRule) {
  for (const auto& row : stampChoices()) {
    TempDir dir;
    const std::string records = dir.path() + "/";
    for (const std::string& name : row.taken)
      std::ofstream(records + withStamp(name, kStamp)) << "x";
    const auto chosen = RecordingFiles::firstFreeStamp(
        kStamp, [&](const std::string& stamp) { return RecordingFiles::holdsRecording(records, stamp); });
    EXPECT_EQ(chosen, withStamp(row.chosen, kStamp)) << ::testing::PrintToString(row.taken);
  }
}

} // namespace

TEST(RecordingFiles, SideOfAFileComesFromTheNamesASaveGivesTheSides) {
  using Side = RecordingFiles::Side;
  const std::pair<const char*, Side> cases[] = {
      {"/r/01_02_2025 10_11_12_me.wav", Side::Local},
      {"/r/01_02_2025 10_11_12_part.wav", Side::Far},
      {"/r/01_02_2025 10_11_12-3_me.mp3", Side::Local},
      {"/r/01_02_2025 10_11_12_part.MP3", Side::Far},
      {"01_02_2025 10_11_12_me.wav", Side::Local}, // no folder
      {"/r/01_02_2025 10_11_12.wav", Side::Both},
      {"/r/01_02_2025 10_11_12.mp3", Side::Both},
      {"/r/holiday_me.wav", Side::Both},             // the user's own name
      {"/r/01_02_2025 10_11_12_me.ogg", Side::Both}, // not a recording's extension
      {"/r/01_02_2025 10_11_12_me", Side::Both},     // no extension
      {"/r/_me.wav", Side::Both},
      {"/r/01_02_2025 10_11_12_me_part.wav", Side::Both}, // "_part" after something not a stamp
      {"/r/me.wav/01_02_2025 10_11_12.wav", Side::Both},  // a side-like folder
      {"", Side::Both},
  };
  for (const auto& [path, side] : cases)
    EXPECT_EQ(RecordingFiles::sideOf(path), side) << path;
}
