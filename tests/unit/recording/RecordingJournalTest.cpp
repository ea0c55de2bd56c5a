#include "recording/RecordingJournal.h"
#include "config/ConfigObject.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

const std::string kStamp = "03_05_2014 09_07_03";

RecordingJournal::Entry sampleEntry(const std::string& folder, const std::string& stamp = kStamp) {
  RecordingJournal::Entry entry;
  entry.callid = 18446744073709551615u;
  entry.request.stamp = stamp;
  entry.request.startdate = 1394010423.125;
  entry.request.duration = -7;
  entry.request.skypeid = "alice";
  // Texts the client may send: blanks, separators, tabs, escapes and line ends must survive.
  entry.request.partnerid = "bo b=x\\n\n\r\t张三";
  entry.request.infilename = folder + "/" + stamp + "_me.wav";
  entry.request.outfilename = folder + "/" + stamp + "_part.wav";
  entry.request.outputfilename = "/rec/" + stamp + ".wav";
  entry.layout.mix2OneFile = false;
  entry.layout.save2Channel = true;
  entry.layout.audioFormat = 0;
  entry.liveSave = true;
  return entry;
}

void expectSame(const RecordingJournal::Entry& a, const RecordingJournal::Entry& b) {
  EXPECT_EQ(a.callid, b.callid);
  EXPECT_EQ(a.request.stamp, b.request.stamp);
  EXPECT_EQ(a.request.startdate, b.request.startdate);
  EXPECT_EQ(a.request.duration, b.request.duration);
  EXPECT_EQ(a.request.skypeid, b.request.skypeid);
  EXPECT_EQ(a.request.partnerid, b.request.partnerid);
  EXPECT_EQ(a.request.infilename, b.request.infilename);
  EXPECT_EQ(a.request.outfilename, b.request.outfilename);
  EXPECT_EQ(a.request.outputfilename, b.request.outputfilename);
  EXPECT_EQ(a.layout, b.layout);
  EXPECT_EQ(a.liveSave, b.liveSave);
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void touch(const std::string& path) {
  std::ofstream(path) << "x";
}

TEST(RecordingJournal, EntryRoundTripsThroughItsFileAndLeavesNoTemporaryName) {
  TempDir dir;
  RecordingJournal journal(dir.path());
  const auto entry = sampleEntry(dir.path());

  ASSERT_TRUE(journal.write(entry));
  EXPECT_EQ(journal.pathFor(kStamp), dir.path() + "/" + kStamp + ".journal");
  EXPECT_THAT(namesIn(dir.path()), ::testing::ElementsAre(kStamp + ".journal"));
  const auto back = journal.read(kStamp);
  ASSERT_TRUE(back.has_value());
  expectSame(*back, entry);

  // A second write replaces the first entirely.
  auto second = entry;
  second.request.partnerid = "";
  second.request.duration = 4000000000;
  ASSERT_TRUE(journal.write(second));
  expectSame(*journal.read(kStamp), second);
  EXPECT_EQ(namesIn(dir.path()).size(), 1u);
}

// Every format's stored value goes through the journal and back to the same save options.
TEST(RecordingJournal, EveryFormatSurvivesTheJournalIntoTheSaveOptions) {
  TempDir dir;
  RecordingJournal journal(dir.path());
  for (const AudioFormat format :
       {AudioFormat::Wav, AudioFormat::Mp3, AudioFormat::Opus, AudioFormat::Flac}) {
    SaveOptions options;
    options.format = format;
    auto entry = sampleEntry(dir.path());
    entry.layout = RecordingJournal::layoutOf(options);
    ASSERT_TRUE(journal.write(entry));
    const auto back = journal.read(kStamp);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->layout.audioFormat, ConfigObject::storedValue(format));
    EXPECT_EQ(RecordingJournal::optionsOf(back->layout, "/rec/").format, format);
  }
}

TEST(RecordingJournal, UpdatesChangeOneFieldOfAnExistingJournalOnly) {
  TempDir dir;
  RecordingJournal journal(dir.path() + "/");
  const auto entry = sampleEntry(dir.path());
  ASSERT_TRUE(journal.write(entry));

  ASSERT_TRUE(journal.updatePartner(kStamp, "carol"));
  ASSERT_TRUE(journal.updateDuration(kStamp, 65));
  auto expected = entry;
  expected.request.partnerid = "carol";
  expected.request.duration = 65;
  expectSame(*journal.read(kStamp), expected);

  // After the save removed it, late updates must not bring it back.
  ASSERT_TRUE(journal.remove(kStamp));
  EXPECT_FALSE(journal.updateDuration(kStamp, 70));
  EXPECT_FALSE(journal.updatePartner(kStamp, "dave"));
  EXPECT_TRUE(namesIn(dir.path()).empty());
  EXPECT_TRUE(journal.remove(kStamp)) << "removing what is gone is not an error";
}

TEST(RecordingJournal, FailedWriteKeepsThePreviousEntryAndLogsOneLine) {
  TempDir dir;
  RecordingJournal journal(dir.path());
  const auto entry = sampleEntry(dir.path());
  ASSERT_TRUE(journal.write(entry));

  // The disk fills up in the middle of the next write.
  auto changed = entry;
  changed.request.partnerid = "carol";
  LogCapture log;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny = old;
  tiny.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const bool written = journal.write(changed);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(written);
  expectSame(*journal.read(kStamp), entry);
  EXPECT_THAT(namesIn(dir.path()), ::testing::ElementsAre(kStamp + ".journal"));
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("Write journal Error:" + journal.pathFor(kStamp)));

  RecordingJournal nowhere(dir.path() + "/missing");
  EXPECT_FALSE(nowhere.write(entry));
}

TEST(RecordingJournal, DamagedOrForeignTextIsNoJournal) {
  const std::string magic = "OrvaneRecordingJournal 1\n";
  const std::string minimal = magic + "stamp=" + kStamp + "\nstartdate=1.5\n";
  ASSERT_TRUE(RecordingJournal::parse(minimal).has_value());
  EXPECT_EQ(RecordingJournal::parse(minimal)->request.startdate, 1.5);
  // A later version's keys are skipped.
  EXPECT_TRUE(RecordingJournal::parse(minimal + "colour=red\n").has_value());
  // An older version's journal says nothing of a live save: there was none.
  EXPECT_FALSE(RecordingJournal::parse(minimal)->liveSave);
  EXPECT_TRUE(RecordingJournal::parse(minimal + "liveSave=1\n")->liveSave);

  const std::vector<std::string> damaged = {
      "",
      "stamp=" + kStamp + "\nstartdate=1.5\n",            // no first line
      "OrvaneRecordingJournal 2\nstamp=x\nstartdate=1\n", // another format
      magic + "stamp=" + kStamp + "\n",                   // cut before the start time
      magic + "startdate=1.5\n",                          // no stamp
      minimal + "duration=12x\n",                         // not a number
      minimal + "duration=99999999999999999999\n",        // out of range
      minimal + "callid=-1\n",                            //
      minimal + "mix2OneFile=yes\n",                      //
      minimal + "liveSave=2\n",                           //
      minimal + "partnerid=a\\qb\n",                      // unknown escape
      minimal + "partnerid=a\\\n",                        // escape cut off
      minimal + "no separator\n",                         //
      magic + "stamp=" + kStamp + "\nstartdate=1,5\n",    // decimal comma
      magic + "stamp=" + kStamp + "\nstartdate=nan\n",    // no time at all
      magic + "stamp=" + kStamp + "\nstartdate=inf\n",
  };
  for (const auto& text : damaged)
    EXPECT_FALSE(RecordingJournal::parse(text).has_value()) << text;
}

TEST(RecordingJournal, JournalOnlyCountsForTheStampOfItsFileName) {
  TempDir dir;
  RecordingJournal journal(dir.path());
  ASSERT_TRUE(journal.write(sampleEntry(dir.path())));
  fs::rename(journal.pathFor(kStamp), journal.pathFor("03_05_2014 09_07_04"));
  EXPECT_FALSE(journal.read("03_05_2014 09_07_04").has_value());
  EXPECT_FALSE(journal.read(kStamp).has_value());
}

TEST(RecordingJournal, SaveEndRemovesTheJournalOnlyWhenNoCaptureIsLeft) {
  struct Case {
    bool local, far, removed;
  };
  for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false},
                       Case{true, true, false}}) {
    TempDir dir;
    RecordingJournal journal(dir.path());
    const auto entry = sampleEntry(dir.path());
    ASSERT_TRUE(journal.write(entry));
    if (c.local)
      touch(entry.request.infilename);
    if (c.far)
      touch(entry.request.outfilename);
    // The save thread knows only its request: the journal is found beside the captures.
    EXPECT_EQ(RecordingJournal::beside(entry.request).finishSave(entry.request), c.removed)
        << c.local << c.far;
    EXPECT_EQ(fs::exists(journal.pathFor(kStamp)), !c.removed) << c.local << c.far;
  }

  // A request without capture paths names no folder; nothing relative to the working directory goes.
  TempDir cwd;
  const auto previous = fs::current_path();
  fs::current_path(cwd.path());
  touch(kStamp + ".journal");
  SaveRequest bare;
  bare.stamp = kStamp;
  EXPECT_FALSE(RecordingJournal::beside(bare).finishSave(bare));
  EXPECT_TRUE(fs::exists(cwd.file(kStamp + ".journal")));
  fs::current_path(previous);
}

} // namespace
