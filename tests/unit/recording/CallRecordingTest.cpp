#include "recording/CallRecording.h"

#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "recording/CallManager.h"
#include "recording/RecordingFiles.h"
#include "recording/RecordingJournal.h"
#include "support/FixedSystemInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A recording made without any chat client, as another call source makes one.
class CallRecordingTest : public ::testing::Test {
protected:
  CallRecordingTest() {
    systemInfo.documents = dir.path();
    config = std::make_unique<ConfigObject>(std::make_shared<MemoryPreferencesStore>(), systemInfo);
    environment.config = config.get();
    environment.center = &center;
    environment.registry = &registry;
    environment.save = [this](SaveRequest request, std::function<void()> finished) {
      saved.push_back(std::move(request));
      finishers.push_back(std::move(finished));
    };
  }

  std::unique_ptr<CallRecording> begin(double startdate = 1420070400.0) {
    CallRecording::Start start;
    start.callid = 42;
    start.ownHandle = "me";
    start.partnerHandle = "Firefox";
    start.startdate = startdate;
    return CallRecording::start(environment, start);
  }
  std::optional<RecordingJournal::Entry> journal(const std::string& stamp) const {
    return RecordingJournal(config->getRecordTempPath()).read(stamp);
  }

  TempDir dir;
  FixedSystemInfo systemInfo;
  std::unique_ptr<ConfigObject> config;
  EventCenter center;
  CallManager registry;
  CallRecording::Environment environment;
  std::vector<SaveRequest> saved;
  std::vector<std::function<void()>> finishers;
};

TEST_F(CallRecordingTest, StartReservesTheFilesAndJournalsThemBeforeAnyCaptureExists) {
  auto recording = begin();
  ASSERT_NE(recording, nullptr);
  const SaveRequest request = recording->request();
  const std::string temp = config->getRecordTempPath();
  EXPECT_EQ(request.infilename, RecordingFiles::localCapture(temp, request.stamp));
  EXPECT_EQ(request.outfilename, RecordingFiles::farCapture(temp, request.stamp));
  EXPECT_EQ(request.outputfilename, RecordingFiles::mixed(config->getRecordPath(), request.stamp));
  EXPECT_EQ((fs::status(temp).permissions() & fs::perms::all), fs::perms::owner_all);
  const auto entry = journal(request.stamp);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->callid, 42u);
  EXPECT_EQ(entry->request.skypeid, "me");
  EXPECT_EQ(entry->request.partnerid, "Firefox");
  EXPECT_FALSE(fs::exists(request.infilename));

  // A second recording of the same second never shares the stamp, even before either has files.
  auto second = begin();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->request().stamp, request.stamp + "-2");
}

TEST_F(CallRecordingTest, TheSaveFollowsTheSettingsOfTheStart) {
  config->setMix2OneFile(true);
  config->setSave2Channel(false);
  config->setAudioFormat(AudioFormat::Mp3);
  const std::string startFolder = config->getRecordPath();
  auto recording = begin();
  ASSERT_NE(recording, nullptr);

  config->setMix2OneFile(false);
  config->setAudioFormat(AudioFormat::Wav);
  ASSERT_TRUE(config->setRecordPath(dir.path() + "/elsewhere/"));
  recording->setPartner("Zoom");
  recording->setDuration(61);
  recording->stop(62, "Zoom", [] {});

  ASSERT_EQ(saved.size(), 1u);
  const SaveOptions& options = saved[0].options;
  EXPECT_TRUE(options.mix2OneFile);
  EXPECT_EQ(options.format, AudioFormat::Mp3);
  EXPECT_EQ(options.recordFolder, startFolder);
  EXPECT_EQ(saved[0].duration, 62);
  EXPECT_EQ(saved[0].partnerid, "Zoom");
  const auto entry = journal(saved[0].stamp);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->layout, RecordingJournal::layoutOf(options));
  EXPECT_EQ(entry->request.duration, 62);
}

TEST_F(CallRecordingTest, ValuesAfterTheStopAndASecondStopChangeNothing) {
  auto recording = begin();
  ASSERT_NE(recording, nullptr);
  recording->stop(5, "Firefox", [] {});
  const std::string stamp = saved.at(0).stamp;
  // The save has removed the journal; a late value must not bring it back.
  ASSERT_TRUE(RecordingJournal(config->getRecordTempPath()).remove(stamp));
  recording->setPartner("late");
  recording->setDuration(99);
  recording->stop(99, "late", [] {});
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_FALSE(journal(stamp).has_value());
}

TEST_F(CallRecordingTest, AFolderThatCannotBeMadeFailsTheStartVisibly) {
  // A file stands where the temporary folder belongs.
  std::string temp = config->getRecordTempPath();
  temp.pop_back();
  fs::remove_all(temp);
  fs::create_directories(fs::path(temp).parent_path());
  { std::ofstream(temp) << "x"; }
  std::vector<EventPayload> failures;
  EventObserver observer = center.addObserver(
      EventName::RecordFailed, [&](const EventPayload& payload) { failures.push_back(payload); });
  EXPECT_EQ(begin(), nullptr);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].integer(EventKey::CallId), 42);
  EXPECT_TRUE(saved.empty());
}

} // namespace
