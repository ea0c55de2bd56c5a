/*
 * Drives the main window's record button and the tray's record entry against the recorder of
 * application calls, with a fake sound server, the real capture writer and real saves into the
 * recordings folder. SetUp builds the recorder on a test clock and hands it to the call registry
 * as its other call source. It then builds the window controller and the app delegate on the same
 * registry, config and event centre, so pressing either control reaches the recorder through the
 * registry. run moves the clock in 100 ms steps, feeds every open capture and polls the recorder.
 * The checks then read the button, the tray entry, the status text and the saved files.
 */
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/MainWindowController.h"
#include "audio/TrailerFile.h"
#include "events/EventNames.h"
#include "recording/RecordSaver.h"
#include "soundserver/ApplicationCallRecorder.h"
#include "support/FakeAudioServer.h"
#include "support/LinkHarness.h"
#include "support/RecordingWorkspace.h"
#include "ui/UiTestSupport.h"
#include "util/Platform.h"

#include <QAction>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Target = FakeAudioServer::Target;

// Ids passed to makeStream in startApplicationCall; kPlayback is also the id of the application's
// playback stream.
constexpr std::uint32_t kMicrophone = 3;
constexpr std::uint32_t kSpeakers = 1;
constexpr std::uint32_t kPlayback = 21;

// The record button and the tray's record entry with the recorder of application calls behind the
// registry, as the desktop program wires them: a fake sound server, the real capture writer and saves.
class ApplicationCallButtons : public ::testing::Test {
protected:
  // The Platform hooks point at this fixture's fakes for the whole test, and TearDown clears them
  // only after every save has finished.
  void SetUp() override {
    Platform::setWorkspace(&workspace);
    Platform::setSystemInfo(&harness.systemInfo);
    // Manual mode makes a detected call wait for a press. The watched application is configured as
    // "meetapp", while the fake streams report "MeetApp".
    harness.config->setRecordMode(RecordMode::Manual);
    harness.config->setCallApps("meetapp");

    ApplicationCallRecorder::Environment environment;
    environment.server = &server;
    environment.config = harness.config.get();
    environment.center = &harness.center;
    environment.registry = &harness.calls;
    // Saves go through RecordSaver with the recorder's own finished callback passed on, so
    // savedPartners and TearDown can wait for them with waitForAll.
    environment.save = [this](SaveRequest request, std::function<void()> finished) {
      RecordSaver::startSave(std::move(request), harness.center, std::move(finished));
    };
    // Both clocks read the fixture's clock, so only run moves time; now adds it to the harness's
    // base time.
    environment.monotonic = [this] { return clock; };
    environment.now = [this] { return harness.now + clock; };
    environment.ownHandle = "alice";
    recorder = std::make_unique<ApplicationCallRecorder>(std::move(environment));
    // The registry reaches the recorder only through these four lambdas, which dereference
    // recorder. TearDown therefore clears the source before it resets recorder, so none is left
    // pointing at a freed recorder.
    CallManager::OtherCallSource source;
    source.isRecording = [this] { return recorder->isRecording(); };
    source.canRecord = [this] { return recorder->canRecord(); };
    source.toggle = [this] { recorder->toggleRecording(); };
    source.stop = [this] { recorder->stopRecording(); };
    harness.calls.setOtherCallSource(std::move(source));

    MainWindowController::Environment windowEnvironment;
    windowEnvironment.link = harness.link.get();
    windowEnvironment.calls = &harness.calls;
    windowEnvironment.config = harness.config.get();
    windowEnvironment.center = &harness.center;
    windowEnvironment.terminate = [] {};
    windowEnvironment.showPreferences = [](int) {};
    windowEnvironment.upgradeHostSet = true;
    controller = std::make_unique<MainWindowController>(&window, windowEnvironment);

    AppDelegate::Environment delegateEnvironment;
    delegateEnvironment.window = &window;
    delegateEnvironment.config = harness.config.get();
    delegateEnvironment.calls = &harness.calls;
    delegateEnvironment.center = &harness.center;
    delegateEnvironment.quit = [] {};
    // No tray icon is shown, yet the tray's menu and record entry are still reached through
    // trayMenu and trayRecord, which press and trayText use.
    delegateEnvironment.useTray = false;
    delegate = std::make_unique<AppDelegate>(delegateEnvironment);
    // The delegate is launched as the program launches it, after the window controller already
    // exists.
    delegate->applicationDidFinishLaunching();
  }
  // SetUp undone in reverse: the window objects go first, then the registry's source is cleared
  // and the recorder destroyed. waitForAll lets a save that is still running finish before the
  // workspace hook is cleared.
  void TearDown() override {
    delegate.reset();
    controller.reset();
    harness.calls.setOtherCallSource({});
    recorder.reset();
    RecordSaver::waitForAll();
    Platform::setWorkspace(nullptr);
    Platform::setSystemInfo(nullptr);
  }

  // The recorder's poll for `seconds` in steps of 100 ms, the open captures fed with a constant each.
  void run(double seconds) {
    // The step count is rounded, so run(0.2) polls 2 times, run(1.0) 10 times and run(2.5) 25
    // times; each step adds 0.1 to clock.
    for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) {
      clock += 0.1;
      for (const auto& capture : server.openCaptures()) {
        // Each step writes 1600 samples of the constant 1000 into every open capture, so the
        // captures receive a steady nonzero level.
        capture.samples(std::vector<std::int16_t>(1600, 1000).data(), 1600);
      }
      recorder->poll();
    }
    // Lets signals queued by the polls reach the window and the delegate before the checks read
    // them.
    spinEventLoop(30);
  }
  // The watched application in a call: reading the microphone and playing through the speakers.
  void startApplicationCall() {
    // Stream 11 records from kMicrophone and stream kPlayback plays to kSpeakers, both named
    // "MeetApp"; the two polls let the recorder notice them.
    server.setStreams({makeStream(11, AudioStream::Kind::Recording, "MeetApp", kMicrophone),
                       makeStream(kPlayback, AudioStream::Kind::Playback, "MeetApp", kSpeakers)});
    run(0.2);
  }
  std::vector<Target> openTargets() const {
    std::vector<Target> targets;
    for (const auto& capture : server.openCaptures()) {
      targets.push_back(capture.target);
    }
    return targets;
  }
  // The partner of each finished recording in the recordings folder, by file, once every save is over.
  std::map<std::string, std::string> savedPartners() {
    // Saves finish on their own, so the folder is read only after all of them are over.
    RecordSaver::waitForAll();
    std::map<std::string, std::string> partners;
    for (const auto& entry : fs::directory_iterator(harness.config->recordPath())) {
      if (entry.is_regular_file()) {
        const auto record = TrailerFile::readRecordFile(entry.path().string());
        // A file whose trailer cannot be read, or yields no partner, gets a marker in place of the
        // partner, so it still counts as a saved file.
        partners[entry.path().filename().string()] =
            record ? record->partnerId().value_or("(not UTF-8)") : "(no trailer)";
      }
    }
    return partners;
  }
  enum class Control { Button, Tray };
  void press(Control control) {
    if (control == Control::Button) {
      controller->toolbarRecord()->trigger();
      return;
    }
    // The tray entry is checked after its menu's aboutToShow, which trayText emits. The entry must
    // then be enabled for the press to count.
    trayText();
    ASSERT_TRUE(delegate->trayRecord()->isEnabled());
    delegate->trayRecord()->trigger();
  }
  QString status() const { return controller->callStatusText()->text(); }
  QString buttonImage() const { return MainWindowController::imageName(controller->toolbarRecord()); }
  QString trayText() {
    emit delegate->trayMenu()->aboutToShow();
    return delegate->trayRecord()->text();
  }

  LinkHarness harness;
  RecordingWorkspace workspace;
  FakeAudioServer server;
  double clock = 100.0;
  std::unique_ptr<ApplicationCallRecorder> recorder;
  MainWindow window;
  std::unique_ptr<MainWindowController> controller;
  std::unique_ptr<AppDelegate> delegate;
};

// Before setState the fake server is not Ready and there are no streams, so both controls are
// disabled. Once the server is Ready, both are enabled even though no call is going on.
TEST_F(ApplicationCallButtons, WithoutTheSoundServerAndWithoutACallNeitherCanRecord) {
  run(0.2);
  EXPECT_FALSE(controller->toolbarRecord()->isEnabled());
  EXPECT_EQ(controller->toolbarRecord()->toolTip(), "No call to record");
  emit delegate->trayMenu()->aboutToShow();
  EXPECT_FALSE(delegate->trayRecord()->isEnabled());

  // The recorder tells the window that the server is there.
  server.setState(AudioServerState::Ready);
  run(0.2);
  EXPECT_TRUE(controller->toolbarRecord()->isEnabled());
  emit delegate->trayMenu()->aboutToShow();
  EXPECT_TRUE(delegate->trayRecord()->isEnabled());
}

// The record button and the tray's entry each start and stop an application's call in manual mode,
// and with no call the whole sound: the default microphone and everything the default output plays.
TEST_F(ApplicationCallButtons, RecordButtonAndTrayRecordTheApplicationsCallOrTheWholeSound) {
  // A case pairs a control with whether an application call is going on. An application call
  // captures the source and the application's playback stream, named after the application. No
  // call captures the default source and the default output, named "Sound output".
  struct Case {
    const char* name;
    bool applicationCall;
    Control control;
    std::vector<Target> captures;
    std::string partner;
  };
  const Case cases[] = {
      {"button, application call",
       true,
       Control::Button,
       {Target::Source, Target::PlaybackStream},
       "MeetApp"},
      {"tray, application call", true, Control::Tray, {Target::Source, Target::PlaybackStream}, "MeetApp"},
      {"button, no call",
       false,
       Control::Button,
       {Target::DefaultSource, Target::DefaultOutput},
       "Sound output"},
      {"tray, no call", false, Control::Tray, {Target::DefaultSource, Target::DefaultOutput}, "Sound output"},
  };
  server.setState(AudioServerState::Ready);
  // The cases share one fixture and run in order, so each starts from the state the last one left.
  // The no-call cases drop the streams and run 2.5 s so the earlier call counts as ended.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.applicationCall) {
      startApplicationCall();
    } else {
      server.setStreams({});
      run(2.5); // the last call has ended
    }
    // Manual mode: a detected call waits for the button.
    ASSERT_FALSE(recorder->isRecording());
    ASSERT_TRUE(controller->toolbarRecord()->isEnabled());
    EXPECT_EQ(controller->toolbarRecord()->toolTip(), "Record the skype call");
    EXPECT_EQ(trayText(), "Record");

    press(c.control);
    run(1.0);
    ASSERT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->recordingApplication(), c.partner);
    EXPECT_EQ(openTargets(), c.captures);
    EXPECT_EQ(status(), QString::fromStdString("Recording " + c.partner));
    EXPECT_EQ(buttonImage(), "record2.png");
    EXPECT_EQ(controller->toolbarRecord()->toolTip(), "Stop Record");
    EXPECT_EQ(trayText(), "Stop Recording");

    // Files present before the stop are remembered, so only the files the stop adds are checked
    // for their partner.
    const std::map<std::string, std::string> before = savedPartners();
    press(c.control);
    run(0.2);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(server.openCaptures().empty());
    EXPECT_EQ(buttonImage(), "record1.png");
    EXPECT_EQ(trayText(), "Record");
    int added = 0;
    for (const auto& [file, partner] : savedPartners()) {
      if (before.count(file) == 0) {
        ++added;
        EXPECT_EQ(partner, c.partner) << file;
      }
    }
    // Each stop must add at least one file, and every added file must carry the case's partner.
    EXPECT_GT(added, 0) << "nothing was saved";
  }
}

} // namespace
