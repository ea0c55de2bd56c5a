#include "library/RecordLibrary.h"

#include "audio/RecordTrailer.h"
#include "support/FifoFiles.h"
#include "support/LogCapture.h"
#include "support/RecordFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace {
std::vector<std::string> fileNames(const RecordList& records) {
  std::vector<std::string> names;
  for (const auto& record : records)
    names.push_back(std::filesystem::path(record->fileName()).filename().string());
  return names;
}

RecordFiles::Details startingAt(double seconds) {
  RecordFiles::Details details;
  details.startSeconds = seconds;
  return details;
}
} // namespace

TEST(LibraryLoad, TakesOnlyDirectRecordingFilesWithAValidTrailerNewestFirst) {
  TempDir dir;
  RecordFiles::write(dir.file("x.wav"), startingAt(1000));
  RecordFiles::write(dir.file("y.MP3"), startingAt(3000));
  RecordFiles::write(dir.file("o.opus"), startingAt(3500));
  RecordFiles::write(dir.file("F.Flac"), startingAt(2500));
  RecordFiles::write(dir.file("C.Wav"), startingAt(2000));
  RecordFiles::write(dir.file(".hidden.wav"), startingAt(1500));
  // Not recordings, though some carry a perfect trailer.
  RecordFiles::write(dir.file("z.aiff"), startingAt(5000));
  RecordFiles::write(dir.file("notes.txt"), startingAt(5000));
  RecordFiles::write(dir.file("wav"), startingAt(5000));
  RecordFiles::write(dir.file("trailing.wav.bak"), startingAt(5000));
  std::filesystem::create_directory(dir.file("old.wav"));
  RecordFiles::write(dir.file("old.wav") + "/inner.wav", startingAt(6000));
  TrailerBytes noTerminator = RecordFiles::trailer(startingAt(5000));
  noTerminator[4] = 'X';
  RecordFiles::writeWithTrailer(dir.file("noterm.wav"), noTerminator);
  { std::ofstream(dir.file("plain.wav")) << std::string(4000, 'a'); }
  { std::ofstream(dir.file("short.mp3")) << "OV10"; }
  RecordFiles::write(dir.file("x.opu"), startingAt(5000));
  RecordFiles::write(dir.file("x.flacc"), startingAt(5000));
  RecordFiles::write(dir.file("x.ogg"), startingAt(5000));

  const RecordList records = RecordLibrary::loadFolder(dir.path() + "/");

  EXPECT_EQ(fileNames(records),
            (std::vector<std::string>{"o.opus", "y.MP3", "F.Flac", "C.Wav", ".hidden.wav", "x.wav"}));
  EXPECT_EQ(records.front()->fileName(), dir.path() + "/o.opus");
}

// FIFOs, a link to one, a device and a dangling link named like recordings.
struct PlantedNonFiles {
  explicit PlantedNonFiles(const TempDir& dir)
      : fifo(dir.file("pipe.wav")), fifoLink(dir.file("link to pipe.MP3")) {
    FifoFiles::make(fifo);
    std::filesystem::create_symlink(fifo, fifoLink);
    std::filesystem::create_symlink("/dev/null", dir.file("null.wav"));
    std::filesystem::create_symlink(dir.file("missing"), dir.file("dangling.wav"));
  }
  std::string fifo;
  std::string fifoLink;
  std::vector<std::string> skipped() const {
    return {"pipe.wav", "link to pipe.MP3", "null.wav", "dangling.wav"};
  }
};

TEST(LibraryLoad, SkipsFifosAndOtherNonFilesWithALogLineAndLoadsTheRecordings) {
  TempDir dir;
  RecordFiles::write(dir.file("a.wav"), startingAt(1000));
  RecordFiles::write(dir.file("b.mp3"), startingAt(2000));
  const PlantedNonFiles planted(dir);
  LogCapture log;

  RecordList records;
  FifoFiles::runWithoutBlocking([&] { records = RecordLibrary::loadFolder(dir.path()); }, {planted.fifo});

  EXPECT_EQ(fileNames(records), (std::vector<std::string>{"b.mp3", "a.wav"}));
  const std::vector<std::string> lines = log.lines();
  for (const std::string& name : planted.skipped()) {
    const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(dir.file(name)) != std::string::npos;
    });
    EXPECT_TRUE(logged) << name;
  }
}

TEST(LibraryLoad, RecordCarriesTheTrailerFieldsAndAFolderWithoutSlashWorks) {
  TempDir dir;
  RecordFiles::Details details;
  details.partner = "anna.k";
  details.duration = 3725;
  details.flag = 4;
  details.remark = "备注 remark";
  details.startSeconds = 1420070400.5;
  RecordFiles::write(dir.file("a.wav"), details);

  const RecordList records = RecordLibrary::loadFolder(dir.path());

  ASSERT_EQ(records.size(), 1u);
  const RecordInfo& record = *records.front();
  EXPECT_EQ(record.fileName(), dir.file("a.wav"));
  EXPECT_EQ(record.partnerId(), std::optional<std::string>("anna.k"));
  EXPECT_EQ(record.remark(), std::optional<std::string>("备注 remark"));
  EXPECT_EQ(record.callduration(), 3725);
  EXPECT_EQ(record.flag(), 4u);
  EXPECT_EQ(record.calldate().toDouble(), 1420070400.5);
}

TEST(LibraryLoad, RemarkThatIsNotUtf8IsListedWithoutRemark) {
  TempDir dir;
  TrailerBytes bytes = RecordFiles::trailer({});
  bytes[TrailerLayout::kRemarkOffset] = 0xC3; // a lead byte followed by a terminator
  RecordFiles::writeWithTrailer(dir.file("bad.wav"), bytes);

  const RecordList records = RecordLibrary::loadFolder(dir.path());

  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records.front()->remark().has_value());
}

TEST(LibraryLoad, MissingOrEmptyFolderGivesNoRecords) {
  TempDir dir;
  EXPECT_TRUE(RecordLibrary::loadFolder(dir.path()).empty());
  EXPECT_TRUE(RecordLibrary::loadFolder(dir.file("missing") + "/").empty());
  EXPECT_TRUE(RecordLibrary::loadFolder("").empty());
}

TEST(LibraryOrder, LaterStartGoesFirstAndEqualDatesCompareEqual) {
  RecordInfo early, late, lateToo, nan;
  early.setCalldate(ExtendedFloat::fromDouble(100));
  late.setCalldate(ExtendedFloat::fromDouble(200));
  lateToo.setCalldate(ExtendedFloat::fromDouble(200));
  nan.setCalldate(ExtendedFloat::fromDouble(std::numeric_limits<double>::quiet_NaN()));

  EXPECT_EQ(FilesArraySortByDate(late, early), -1);
  EXPECT_EQ(FilesArraySortByDate(early, late), 1);
  EXPECT_EQ(FilesArraySortByDate(late, lateToo), 0);
  EXPECT_EQ(FilesArraySortByDate(nan, early), 0);
  EXPECT_EQ(FilesArraySortByDate(early, nan), 0);
}

TEST(LibraryOrder, ComparesAtFullExtendedPrecision) {
  // Two dates that differ only in the lowest significand bit, which a double cannot hold.
  ExtendedFloat::Bytes low = ExtendedFloat::fromDouble(1420070400.0).bytes();
  ExtendedFloat::Bytes high = low;
  high[0] = static_cast<std::uint8_t>(high[0] | 1);
  RecordInfo a, b;
  a.setCalldate(ExtendedFloat::fromBytes(low));
  b.setCalldate(ExtendedFloat::fromBytes(high));
  ASSERT_EQ(a.calldate().toDouble(), b.calldate().toDouble());

  EXPECT_EQ(FilesArraySortByDate(b, a), -1);
  RecordList records{std::make_shared<RecordInfo>(a), std::make_shared<RecordInfo>(b)};
  RecordLibrary::sortByDate(records);
  EXPECT_EQ(records.front()->calldate(), b.calldate());
}

TEST(LibraryOrder, EqualDatesKeepTheirOrderAndDatesThatAreNotNumbersGoLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<std::string, double>> input{{"n1", nan}, {"a", 10}, {"b", 30}, {"n2", nan},
                                                          {"c", 10},   {"d", 20}, {"e", 30}};
  RecordList records;
  for (const auto& [name, date] : input) {
    auto record = std::make_shared<RecordInfo>();
    record->setFileName(name);
    record->setCalldate(ExtendedFloat::fromDouble(date));
    records.push_back(record);
  }

  RecordLibrary::sortByDate(records);

  std::vector<std::string> order;
  for (const auto& record : records)
    order.push_back(record->fileName());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "e", "d", "a", "c", "n1", "n2"}));
}
