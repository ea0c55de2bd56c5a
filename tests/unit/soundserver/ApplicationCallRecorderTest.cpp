#include "soundserver/ApplicationCallRecorder.h"

#include "audio/WavLayout.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "recording/CallManager.h"
#include "recording/SkypeCallObject.h"
#include "support/FakeAudioServer.h"
#include "support/FixedSystemInfo.h"
#include "support/LinkHarness.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using Target = FakeAudioServer::Target;
constexpr auto Recording = AudioStream::Kind::Recording;
constexpr auto Playback = AudioStream::Kind::Playback;

std::vector<std::int16_t> tone(std::int16_t value, std::size_t count = 1600) {
  return std::vector<std::int16_t>(count, value);
}

// The samples of a capture WAV after its header.
std::vector<std::int16_t> captureSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples;
  for (std::size_t i = 46; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  }
  return samples;
}

std::size_t countOf(const std::vector<std::int16_t>& samples, std::int16_t value) {
  return static_cast<std::size_t>(std::count(samples.begin(), samples.end(), value));
}

class ApplicationCallRecorderTest : public ::testing::Test {
protected:
  ApplicationCallRecorderTest() {
    systemInfo.documents = dir.path();
    config = std::make_unique<ConfigObject>(std::make_shared<MemoryPreferencesStore>(), systemInfo);
    config->setCallApps("zoom, firefox");
    config->setRecordMode(RecordMode::Automatic);
    for (const char* name : {EventName::StartRecord, EventName::StopRecord, EventName::RecordFailed,
                             EventName::SoundServerState}) {
      observers.add(center.addObserver(name, [this, name](const EventPayload& payload) {
        events.push_back({name, payload});
      }));
    }
    ApplicationCallRecorder::Environment environment;
    environment.server = &server;
    environment.config = config.get();
    environment.center = &center;
    environment.registry = &registry;
    environment.save = [this](SaveRequest request, std::function<void()> finished) {
      saved.push_back(std::move(request));
      finished();
    };
    environment.monotonic = [this] { return clock; };
    environment.now = [this] { return 1420070400.0 + clock; };
    environment.ownHandle = "alice";
    recorder = std::make_unique<ApplicationCallRecorder>(std::move(environment));
    server.setState(AudioServerState::Ready);
  }

  // Runs the recorder for `seconds` in steps of 100 ms; each step the server delivers what `each`
  // says.
  void run(double seconds, const std::function<void()>& each = {}) {
    for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) {
      clock += 0.1;
      if (each) {
        each();
      }
      recorder->poll();
    }
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& event : events) {
      names.push_back(event.first);
    }
    return names;
  }
  std::vector<FakeAudioServer::OpenCapture> open(Target target) const {
    std::vector<FakeAudioServer::OpenCapture> found;
    for (const auto& capture : server.openCaptures()) {
      if (capture.target == target) {
        found.push_back(capture);
      }
    }
    return found;
  }

  TempDir dir;
  FixedSystemInfo systemInfo;
  std::unique_ptr<ConfigObject> config;
  EventCenter center;
  EventObserverBag observers;
  CallManager registry;
  FakeAudioServer server;
  std::vector<std::pair<std::string, EventPayload>> events;
  std::vector<SaveRequest> saved;
  double clock = 100.0;
  LogCapture log;
  std::unique_ptr<ApplicationCallRecorder> recorder;
};

TEST_F(ApplicationCallRecorderTest, AWatchedApplicationsCallIsRecordedFromItsMicrophoneAndItsOwnPlayback) {
  server.setStreams({makeStream(1, Recording, "Zoom", 7), makeStream(2, Playback, "Zoom", 3),
                     makeStream(3, Playback, "Music", 3)});
  recorder->poll();
  ASSERT_TRUE(recorder->isRecording());
  EXPECT_EQ(recorder->recordingApplication(), "Zoom");
  ASSERT_EQ(open(Target::Source).size(), 1u);
  EXPECT_EQ(open(Target::Source)[0].index, 7u);
  ASSERT_EQ(open(Target::PlaybackStream).size(), 1u);
  EXPECT_EQ(open(Target::PlaybackStream)[0].index, 2u);
  EXPECT_EQ(open(Target::PlaybackStream)[0].sink, 3u);

  run(3.0, [&] {
    server.deliver(Target::Source, 7, tone(1000));
    server.deliver(Target::PlaybackStream, 2, tone(2000));
  });
  const std::string stamp = recorder->recordingStamp();
  server.setStreams({});
  run(1.9);
  EXPECT_TRUE(recorder->isRecording()) << "ended before its two seconds";
  run(0.2);
  ASSERT_FALSE(recorder->isRecording());
  EXPECT_TRUE(server.openCaptures().empty());

  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].stamp, stamp);
  EXPECT_EQ(saved[0].skypeid, "alice");
  EXPECT_EQ(saved[0].partnerid, "Zoom");
  EXPECT_EQ(saved[0].duration, 5);
  const auto local = captureSamples(saved[0].infilename);
  const auto far = captureSamples(saved[0].outfilename);
  // About three seconds of each side's tone, nothing of the other side's, both sides equally long.
  EXPECT_NEAR(static_cast<double>(countOf(local, 1000)), 48000, 3200);
  EXPECT_EQ(countOf(local, 2000), 0u);
  EXPECT_NEAR(static_cast<double>(countOf(far, 2000)), 48000, 3200);
  EXPECT_EQ(countOf(far, 1000), 0u);
  EXPECT_LE(std::abs(static_cast<double>(local.size()) - static_cast<double>(far.size())), 320);

  EXPECT_EQ(eventNames(), (std::vector<std::string>{EventName::SoundServerState, EventName::StartRecord,
                                                    EventName::StopRecord}));
  EXPECT_EQ(events[1].second.text(EventKey::Application), "Zoom");
  EXPECT_EQ(events[1].second.integer(EventKey::CallId), events[2].second.integer(EventKey::CallId));
  // The captures name the recording, so the window can tell which saved file ends which call.
  EXPECT_EQ(events[1].second.text(EventKey::InFileName), saved[0].infilename);
  EXPECT_EQ(events[1].second.text(EventKey::OutFileName), saved[0].outfilename);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Recording started: Zoom (" + stamp + ")"), lines.end());
}

TEST_F(ApplicationCallRecorderTest, DeviceSwitchesAndNewPlaybackStreamsAreFollowedInsideOneRecording) {
  server.setStreams({makeStream(1, Recording, "Zoom", 7), makeStream(2, Playback, "Zoom", 3)});
  run(1.0);
  // The headset: the microphone stream comes back on another source a second later, the playback
  // moves to another sink and a second stream (a ring) plays.
  server.setStreams({makeStream(2, Playback, "Zoom", 3)});
  run(1.0);
  server.setStreams({makeStream(4, Recording, "Zoom", 8), makeStream(2, Playback, "Zoom", 5),
                     makeStream(6, Playback, "Zoom", 5)});
  run(0.1);
  ASSERT_TRUE(recorder->isRecording());
  ASSERT_EQ(open(Target::Source).size(), 1u);
  EXPECT_EQ(open(Target::Source)[0].index, 8u);
  ASSERT_EQ(open(Target::PlaybackStream).size(), 2u);
  for (const auto& capture : open(Target::PlaybackStream)) {
    EXPECT_EQ(capture.sink, 5u);
  }
  run(1.0, [&] { server.deliver(Target::Source, 8, tone(1000)); });
  server.setStreams({});
  run(2.5);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_GT(countOf(captureSamples(saved[0].infilename), 1000), 12000u);
}

TEST_F(ApplicationCallRecorderTest, ALostServerSavesTheRecordingAndReconnectsWithGrowingPauses) {
  server.setStreams({makeStream(1, Recording, "Firefox", 7)});
  run(1.0, [&] { server.deliver(Target::Source, 7, tone(1000)); });
  ASSERT_TRUE(recorder->isRecording());
  const int connectsBefore = server.connectCalls();

  server.endCaptures("Connection terminated");
  server.setState(AudioServerState::Failed);
  run(0.1);
  EXPECT_FALSE(recorder->isRecording());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_GT(countOf(captureSamples(saved[0].infilename), 1000), 12000u);

  // Attempts at once, then after 1, 2, 4, 8 s: five in 15.5 s, and no log line for any of them.
  run(15.5);
  EXPECT_EQ(server.connectCalls() - connectsBefore, 5);
  server.setState(AudioServerState::Ready);
  run(0.1);
  server.setState(AudioServerState::Failed);
  run(0.2);
  EXPECT_EQ(server.connectCalls() - connectsBefore, 6) << "a working connection starts the pauses again";

  std::vector<std::string> serverLines;
  for (const std::string& line : log.lines()) {
    if (line.rfind("Sound server", 0) == 0) {
      serverLines.push_back(line);
    }
  }
  EXPECT_EQ(serverLines, (std::vector<std::string>{"Sound server connected: watching applications for calls",
                                                   "Sound server unavailable: fake server gone",
                                                   "Sound server connected: watching applications for calls",
                                                   "Sound server unavailable: fake server gone"}));
  // The recording's captures ended with the server: that is no separate problem.
  for (const auto& event : events) {
    EXPECT_NE(event.first, EventName::RecordFailed);
  }
}

TEST_F(ApplicationCallRecorderTest, ManualModeRecordsACallOrTheWholeOutputOnlyWhenTheButtonSaysSo) {
  config->setRecordMode(RecordMode::Manual);
  server.setStreams({makeStream(1, Recording, "Zoom", 7)});
  run(1.0);
  EXPECT_FALSE(recorder->isRecording());
  ASSERT_TRUE(recorder->toggleRecording());
  EXPECT_EQ(recorder->recordingApplication(), "Zoom");
  ASSERT_TRUE(recorder->toggleRecording());
  EXPECT_FALSE(recorder->isRecording());

  server.setStreams({});
  run(2.5);
  ASSERT_TRUE(recorder->toggleRecording());
  EXPECT_EQ(recorder->recordingApplication(), ApplicationCallRecorder::kSoundOutputPartner);
  EXPECT_EQ(open(Target::DefaultSource).size(), 1u);
  EXPECT_EQ(open(Target::DefaultOutput).size(), 1u);
  // No call ends a recording of the output: it runs until the button.
  run(5.0, [&] { server.deliver(Target::DefaultOutput, 0, tone(3000)); });
  EXPECT_TRUE(recorder->isRecording());
  ASSERT_TRUE(recorder->toggleRecording());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].partnerid, "Sound output");
  EXPECT_GT(countOf(captureSamples(saved[1].outfilename), 3000), 70000u);
  EXPECT_NE(saved[0].stamp, saved[1].stamp);
}

TEST_F(ApplicationCallRecorderTest, ClientOnlyNeverTouchesTheServer) {
  config->setCallSource(CallSource::ClientOnly);
  server.setState(AudioServerState::Disconnected);
  server.setStreams({makeStream(1, Recording, "Zoom", 7)});
  run(3.0);
  EXPECT_EQ(server.connectCalls(), 0);
  EXPECT_FALSE(recorder->isRecording());
  EXPECT_FALSE(recorder->toggleRecording());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second.text(EventKey::SoundServer), SoundServerStateValue::Off);
}

TEST_F(ApplicationCallRecorderTest, ARefusedStreamIsLoggedAndAnnouncedNeverSilent) {
  server.refuseCaptures("Access denied");
  server.setStreams({makeStream(1, Recording, "Zoom", 7), makeStream(2, Playback, "Zoom", 3)});
  run(0.1);
  ASSERT_TRUE(recorder->isRecording());
  std::vector<std::string> reasons;
  for (const auto& event : events) {
    if (event.first == EventName::RecordFailed) {
      EXPECT_EQ(event.second.text(EventKey::Application), "Zoom");
      reasons.push_back(event.second.text(EventKey::Reason).value_or(""));
    }
  }
  ASSERT_EQ(reasons.size(), 2u);
  for (const std::string& reason : reasons) {
    EXPECT_NE(reason.find("Access denied"), std::string::npos) << reason;
  }
  const auto lines = log.lines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.rfind("Recording problem: Zoom:", 0) == 0; }),
      2);
}

TEST_F(ApplicationCallRecorderTest, ACaptureEndedWithItsStreamIsNoProblemButOneEndedAloneIs) {
  server.setStreams({makeStream(1, Recording, "Zoom", 7), makeStream(2, Playback, "Zoom", 3),
                     makeStream(4, Playback, "Zoom", 3)});
  run(0.5);
  ASSERT_TRUE(recorder->isRecording());
  auto failures = [this] {
    return std::count_if(events.begin(), events.end(),
                         [](const auto& event) { return event.first == EventName::RecordFailed; });
  };
  // The application closes a playback stream: the server ends its capture before the stream list
  // tells, which is no problem.
  server.endCapture(Target::PlaybackStream, 2, "Entity killed");
  run(0.2);
  server.setStreams({makeStream(1, Recording, "Zoom", 7), makeStream(4, Playback, "Zoom", 3)});
  run(1.0);
  EXPECT_EQ(failures(), 0);
  // The server drops the capture of a stream that plays on: that is told, once.
  server.endCapture(Target::PlaybackStream, 4, "Access denied");
  run(0.3);
  EXPECT_EQ(failures(), 0) << "told before the stream list could show the stream gone";
  run(0.5);
  ASSERT_EQ(failures(), 1);
  run(1.0);
  EXPECT_EQ(failures(), 1);
  EXPECT_TRUE(recorder->isRecording());
}

TEST_F(ApplicationCallRecorderTest, TheClientsOwnStreamsAreLeftToTheClientWithBothSources) {
  config->setCallApps("*");
  AudioStream client = makeStream(1, Recording, "Chat Client", 7, 555);
  server.setStreams({client});
  recorder->setClientProcess(555);
  run(0.5);
  EXPECT_FALSE(recorder->isRecording());
  config->setCallSource(CallSource::ApplicationsOnly);
  run(0.1);
  EXPECT_TRUE(recorder->isRecording());
}

} // namespace

namespace {

// A client call that ran beside a recorded application call is recorded once that call has ended,
// as an application call waiting beside a client recording is.
class ClientCallBesideApplicationCallTest : public ::testing::Test {
protected:
  ClientCallBesideApplicationCallTest() {
    h.config->setCallApps("zoom");
    h.config->setRecordMode(RecordMode::Automatic);
    ApplicationCallRecorder::Environment environment;
    environment.server = &server;
    environment.config = h.config.get();
    environment.center = &h.center;
    environment.registry = &h.calls;
    environment.save = [](SaveRequest, std::function<void()> finished) { finished(); };
    environment.monotonic = [this] { return clock; };
    environment.now = [this] { return 1420070400.0 + clock; };
    environment.ownHandle = "alice";
    recorder = std::make_unique<ApplicationCallRecorder>(std::move(environment));
    CallManager::OtherCallSource source;
    source.isRecording = [this] { return recorder->isRecording(); };
    h.calls.setOtherCallSource(std::move(source));
    server.setState(AudioServerState::Ready);
  }
  ~ClientCallBesideApplicationCallTest() override { h.calls.setOtherCallSource({}); }

  void run(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) {
      clock += 0.1;
      recorder->poll();
    }
  }

  LinkHarness h;
  FakeAudioServer server;
  double clock = 100.0;
  LogCapture log;
  std::unique_ptr<ApplicationCallRecorder> recorder;
};

TEST_F(ClientCallBesideApplicationCallTest, IsRecordedWhenTheApplicationsCallEndsButNotAtTheQuit) {
  enum class End { StreamsGone, ServerLost, Quit, StreamsGoneInManualMode };
  const std::pair<End, bool> cases[] = {{End::StreamsGone, true},
                                        {End::ServerLost, true},
                                        {End::Quit, false},
                                        {End::StreamsGoneInManualMode, false}};
  std::uint64_t callId = 40;
  for (const auto& [end, recordsClient] : cases) {
    SCOPED_TRACE(static_cast<int>(end));
    h.config->setRecordMode(RecordMode::Automatic);
    server.setState(AudioServerState::Ready);
    server.setStreams({makeStream(1, Recording, "Zoom", 7)});
    run(0.5);
    ASSERT_TRUE(recorder->isRecording());

    auto call = std::make_shared<SkypeCallObject>(h.environment());
    call->setCallid(++callId);
    h.calls.addCallObject(call);
    call->setCallStatus(SkypeCallObject::kStatusInProgress);
    EXPECT_FALSE(call->isRecording()) << "one recording at a time";

    switch (end) {
    case End::StreamsGone:
      server.setStreams({});
      run(2.5);
      break;
    case End::ServerLost:
      server.setState(AudioServerState::Failed);
      run(0.1);
      break;
    case End::Quit:
      recorder->stopRecording();
      break;
    case End::StreamsGoneInManualMode:
      h.config->setRecordMode(RecordMode::Manual);
      server.setStreams({});
      run(2.5);
      break;
    }
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(call->isRecording(), recordsClient);
    EXPECT_EQ(h.calls.haveRecording(), recordsClient);

    call->setCallStatus(SkypeCallObject::kStatusFinished);
    EXPECT_FALSE(call->isRecording());
    h.calls.removeCallObject(callId);
    server.setStreams({});
    run(2.5);
  }
}

} // namespace
