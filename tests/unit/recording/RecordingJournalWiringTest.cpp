#include "recording/RecordingJournal.h"

#include "RecordingTestSupport.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventCenter.h"
#include "recording/RecordSaver.h"
#include "recording/SkypeCallObject.h"
#include "support/CaptureFiles.h"
#include "support/FixedSystemInfo.h"
#include "support/LinkHarness.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kStamp = "03_05_2014 09_07_03"; // LinkHarness::kDefaultNow in UTC

// The journal a call keeps while it is recorded, read back from the temporary folder.
class CallJournalTest : public ::testing::Test {
protected:
  std::string tmp() const { return h.config->getRecordTempPath(); }
  std::optional<RecordingJournal::Entry> journal() const { return RecordingJournal(tmp()).read(kStamp); }

  ScopedTimeZone zone{"UTC"};
  LinkHarness h;
};

TEST_F(CallJournalTest, WrittenBeforeTheCaptureCommandsWithEverythingTheSaveNeeds) {
  h.config->setMix2OneFile(false);
  h.config->setSave2Channel(true);
  h.config->setAudioFormat(AudioFormat::Wav);
  h.line("CURRENTUSERHANDLE alice");
  h.line("CALL 7 STATUS RINGING");
  h.line("CALL 7 PARTNER_HANDLE bob"); // known before the recording starts
  h.line("CALL 7 DURATION 4");
  // The client must never create a capture that has no journal beside it.
  std::vector<bool> journalAtCapture;
  const auto note = h.api.onCommand;
  h.api.onCommand = [&](const std::string& command) {
    if (command.rfind("ALTER CALL", 0) == 0)
      journalAtCapture.push_back(journal().has_value());
    note(command);
  };
  h.line("CALL 7 STATUS INPROGRESS");
  h.api.onCommand = note;
  EXPECT_THAT(journalAtCapture, ::testing::ElementsAre(true, true));

  const auto entry = journal();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->callid, 7u);
  const SaveRequest& r = entry->request;
  EXPECT_EQ(r.skypeid, "alice");
  EXPECT_EQ(r.partnerid, "bob");
  // The seconds the client counted before the recording began are not in it.
  EXPECT_EQ(r.duration, 0);
  EXPECT_EQ(r.startdate, LinkHarness::kDefaultNow);
  EXPECT_EQ(r.stamp, kStamp);
  EXPECT_EQ(r.infilename, tmp() + kStamp + "_me.wav");
  EXPECT_EQ(r.outfilename, tmp() + kStamp + "_part.wav");
  EXPECT_EQ(r.outputfilename, h.config->getRecordPath() + kStamp + ".wav");
  EXPECT_EQ(entry->layout,
            (RecordingJournal::SaveLayout{false, true, ConfigObject::storedValue(AudioFormat::Wav)}));
}

TEST_F(CallJournalTest, FollowsPartnerAndDurationAndHoldsTheFinalRequestAtStop) {
  h.line("CURRENTUSERHANDLE alice");
  h.line("CALL 7 STATUS INPROGRESS");
  ASSERT_TRUE(journal().has_value());
  EXPECT_EQ(journal()->request.partnerid, "");
  EXPECT_EQ(journal()->request.duration, 0);

  h.line("CALL 7 PARTNER_HANDLE bob");
  EXPECT_EQ(journal()->request.partnerid, "bob");
  h.line("CALL 7 DURATION 12");
  EXPECT_EQ(journal()->request.duration, 12);
  h.line("CALL 7 PARTNER HANDLE carol"); // the other answer form goes the same way
  EXPECT_EQ(journal()->request.partnerid, "carol");

  // The settings of the start decide the save, however they change during the call.
  const AudioFormat atStart = h.config->audioFormat();
  const AudioFormat changed = atStart == AudioFormat::Wav ? AudioFormat::Mp3 : AudioFormat::Wav;
  h.config->setAudioFormat(changed);
  h.line("CALL 7 DURATION 65");
  h.now += 66;
  h.line("CALL 7 STATUS FINISHED");
  const auto saves = h.saves();
  ASSERT_EQ(saves.size(), 1u);
  const SaveRequest& saved = saves[0];
  const auto entry = journal();
  ASSERT_TRUE(entry.has_value()) << "the save has not finished, so the journal stays";
  EXPECT_EQ(saved.options.format, atStart);
  // The save got the live save that followed the call, and the journal says one runs.
  ASSERT_TRUE(saved.liveSave);
  EXPECT_TRUE(entry->liveSave);
  EXPECT_EQ(
      RecordingJournal::serialize(*entry),
      RecordingJournal::serialize({7, saved, RecordingJournal::layoutOf(saved.options), ::getpid(), true}));
  EXPECT_EQ(entry->request.duration, 65);
  EXPECT_EQ(entry->request.partnerid, "carol");

  // Values after the stop belong to no recording: the journal keeps what the save was given.
  h.line("CALL 7 DURATION 70");
  h.line("CALL 7 PARTNER_HANDLE dave");
  EXPECT_EQ(RecordingJournal::serialize(*journal()), RecordingJournal::serialize(*entry));
}

TEST_F(CallJournalTest, CallsThatAreNotRecordedWriteNoJournal) {
  h.config->setRecordMode(RecordMode::Manual);
  h.line("CALL 7 STATUS INPROGRESS");
  h.line("CALL 7 PARTNER_HANDLE bob");
  h.line("CALL 7 DURATION 3");
  EXPECT_TRUE(fs::is_empty(tmp()));

  // The record button starts it mid-call: the journal has what was known by then, and counts the
  // recording's own seconds from there.
  h.call(7)->startRecord();
  ASSERT_TRUE(journal().has_value());
  EXPECT_EQ(journal()->request.partnerid, "bob");
  EXPECT_EQ(journal()->request.duration, 0);
  h.line("CALL 7 DURATION 8");
  EXPECT_EQ(journal()->request.duration, 5);
}

TEST_F(CallJournalTest, InjectedJournalIsUsedInsteadOfTheTemporaryFolder) {
  TempDir elsewhere;
  RecordingJournal injected(elsewhere.path());
  auto environment = h.environment();
  environment.journal = &injected;
  SkypeCallObject call(environment);
  call.setCallid(9);
  call.startRecord();
  call.setPartnerHandle("erin");
  EXPECT_EQ(injected.read(kStamp)->request.partnerid, "erin");
  EXPECT_FALSE(journal().has_value());
  call.stopRecord();
}

// The save thread removes the journal once every capture has been used, and keeps it otherwise.
class SaveThreadJournalTest : public ::testing::Test {
protected:
  SaveThreadJournalTest() {
    systemInfo.documents = dir.path();
    config = std::make_unique<ConfigObject>(store, systemInfo);
    config->setAudioFormat(AudioFormat::Wav);
    temp = config->getRecordTempPath();
    request.stamp = kStamp;
    request.startdate = LinkHarness::kDefaultNow;
    request.infilename = temp + kStamp + "_me.wav";
    request.outfilename = temp + kStamp + "_part.wav";
    request.outputfilename = config->getRecordPath() + kStamp + ".wav";
    CaptureFiles::writeFile(request.infilename, CaptureFiles::wav(CaptureFiles::speechLike(8000, 1)));
    CaptureFiles::writeFile(request.outfilename, CaptureFiles::wav(CaptureFiles::speechLike(8000, 2)));
    request.options = SaveOptions::fromSettings(*config);
    EXPECT_TRUE(RecordingJournal(temp).write({1, request, RecordingJournal::layoutOf(request.options)}));
  }

  bool journalLeft() const { return fs::exists(RecordingJournal(temp).pathFor(kStamp)); }
  void save() {
    request.options = SaveOptions::fromSettings(*config);
    RecordSaver::startSave(request, center);
    RecordSaver::waitForAll();
  }

  TempDir dir;
  FixedSystemInfo systemInfo;
  std::shared_ptr<MemoryPreferencesStore> store = std::make_shared<MemoryPreferencesStore>();
  std::unique_ptr<ConfigObject> config;
  EventCenter center;
  std::string temp;
  SaveRequest request;
  LogCapture log;
};

TEST_F(SaveThreadJournalTest, FinishedSaveRemovesTheJournal) {
  save();
  EXPECT_TRUE(fs::exists(request.outputfilename));
  EXPECT_FALSE(CaptureFiles::exists(request.infilename));
  EXPECT_FALSE(journalLeft());
}

TEST_F(SaveThreadJournalTest, CapturesTheSaveCouldNotUseKeepTheirJournal) {
  // The recordings folder cannot be created: a file stands in its place.
  const std::string blocked = dir.path() + "/blocked";
  CaptureFiles::writeFile(blocked, {1});
  config->setRecordPath(blocked + "/");
  save();
  EXPECT_TRUE(CaptureFiles::exists(request.infilename));
  EXPECT_TRUE(journalLeft());
}

} // namespace
