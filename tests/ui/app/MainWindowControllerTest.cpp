/*
 * Tests the main window's controller against a link harness, a recording workspace and a loopback
 * HTTP server that plays the update host. make builds a controller whose terminate only counts and
 * whose showPreferences only records the page. Its update checks go through a real HTTP client to
 * the loopback server with the sleeps between retries skipped, so tests queue answers before the
 * check starts. Events reach the controller as event-centre posts or as protocol lines through the
 * harness, some from other threads. settle then runs the event loop, so that queued view work
 * lands before checks read labels, images, tooltips and dialogs.
 */
#include "app/MainWindowController.h"
#include "app/MainWindow.h"
#include "events/EventNames.h"
#include "platform/QtHttpClient.h"
#include "platform/QtSystemInfo.h"
#include "support/LinkHarness.h"
#include "support/RecordingWorkspace.h"
#include "ui/LoopbackHttpServer.h"
#include "ui/UiTestSupport.h"
#include "util/Platform.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QToolBar>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

class MainWindowControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    Platform::setWorkspace(&workspace);
    Platform::setSystemInfo(&harness.systemInfo);
  }
  void TearDown() override {
    controller.reset();
    // The retry control is stopped once the controller is gone, before the fixture's HTTP client
    // and server are destroyed.
    retries->stop(5000);
    Platform::setWorkspace(nullptr);
    Platform::setSystemInfo(nullptr);
  }

  // make can run more than once in a test; each call replaces the controller. A null config means
  // the harness's own config.
  MainWindowController& make(ConfigObject* config = nullptr) {
    MainWindowController::Environment env;
    env.link = harness.link.get();
    env.calls = &harness.calls;
    env.config = config ? config : harness.config.get();
    env.center = &harness.center;
    env.terminate = [this] { ++terminations; };
    env.showPreferences = [this](int page) { pagesShown.push_back(page); };
    env.upgrade.http = http;
    env.upgrade.host = server.host().toStdString();
    // Sleeps return at once, so a retry after a failed answer follows straight away, as
    // MandatoryUpdateQuitsAfterOpeningTheAddress needs for its 500 followed by 200.
    env.upgrade.sleep = [](unsigned) {};
    env.upgrade.retries = retries;
    env.upgrade.center = &harness.center;
    env.upgradeHostSet = true;
    controller = std::make_unique<MainWindowController>(&window, env);
    return *controller;
  }

  QString image(const QAction* item) const { return MainWindowController::imageName(item); }
  QString status() const { return controller->callStatusText()->text(); }
  QString identity() const { return controller->myHandleText()->text(); }
  // Lets queued view work run.
  void settle() { spinEventLoop(30); }

  QList<QMessageBox*> dialogs() const { return window.findChildren<QMessageBox*>(); }
  // Returns the first button with the accept role, or nullptr if the dialog has none.
  static QAbstractButton* acceptButton(QMessageBox* dialog) {
    for (QAbstractButton* button : dialog->buttons())
      if (dialog->buttonRole(button) == QMessageBox::AcceptRole)
        return button;
    return nullptr;
  }

  // Signs in as alice; the link then reports the handle, which starts an update check.
  void signIn() {
    // The client is attached first, so the handle line that follows counts as the signed-in user.
    harness.api.attach(1);
    harness.line("CURRENTUSERHANDLE alice");
  }

  LinkHarness harness;
  RecordingWorkspace workspace;
  MainWindow window;
  LoopbackHttpServer server;
  std::shared_ptr<QtHttpClient> http = std::make_shared<QtHttpClient>();
  std::shared_ptr<UpdateRetryControl> retries = std::make_shared<UpdateRetryControl>();
  std::unique_ptr<MainWindowController> controller;
  int terminations = 0;
  std::vector<int> pagesShown;
};

// Attach status 1 shows "Ready" and asks the client for the full name of the handle reported
// earlier. Status 2 returns to "connecting...". A value outside 0..2 leaves the state as it was.
TEST_F(MainWindowControllerTest, FollowsTheAttachStates) {
  make();
  EXPECT_EQ(window.windowTitle(), "Orvane Recorder");
  EXPECT_EQ(identity(), "connecting...");
  EXPECT_EQ(image(controller->skypeStatus()), "PresenceOffline@2x.png");
  EXPECT_EQ(controller->toolbarRecord()->toolTip(), "No call to record");
  EXPECT_EQ(controller->toolbarOpenfolder()->toolTip(), "Show records in File Manager");
  EXPECT_EQ(controller->toolbarPreferences()->toolTip(), "Preferences");

  harness.line("CURRENTUSERHANDLE ann");
  // Commands are cleared so that only the command sent because of the attach is compared.
  harness.api.clear();
  harness.center.post(EventName::AttachSkypeStatus, {{EventKey::AttachStatus, std::int64_t{1}}});
  EXPECT_EQ(identity(), "Ready");
  EXPECT_EQ(harness.api.commands(), (std::vector<std::string>{"GET USER ann FULLNAME"}));

  harness.line("USER ann MOOD_TEXT on the road");
  harness.line("USER ann FULLNAME Ann Lee");
  harness.line("USERSTATUS ONLINE");
  settle();
  EXPECT_EQ(identity(), "Ann Lee");
  EXPECT_EQ(controller->myHandle()->text(), "Ann Lee");
  EXPECT_EQ(MainWindowController::paletteLabel(controller->myHandle()), "on the road");
  EXPECT_EQ(image(controller->skypeStatus()), "PresenceOnline@2x");

  // Not granted: back to waiting, the identity item keeps its label.
  harness.center.post(EventName::AttachSkypeStatus, {{EventKey::AttachStatus, std::int64_t{2}}});
  EXPECT_EQ(identity(), "connecting...");
  EXPECT_EQ(image(controller->skypeStatus()), "PresenceOffline@2x.png");
  EXPECT_EQ(controller->myHandle()->text(), "Ann Lee");

  // A value outside 0..2 is ignored.
  harness.center.post(EventName::AttachSkypeStatus, {{EventKey::AttachStatus, std::int64_t{1}}});
  // Ready is set first, so a 7 that changed anything would show up as a different identity text.
  harness.center.post(EventName::AttachSkypeStatus, {{EventKey::AttachStatus, std::int64_t{7}}});
  EXPECT_EQ(identity(), "Ready");
}

TEST_F(MainWindowControllerTest, PresenceImageFollowsTheUserStatus) {
  make();
  const std::pair<const char*, const char*> cases[] = {
      {"ONLINE", "PresenceOnline@2x"},
      {"SKYPEME", "PresenceOnline@2x"},
      {"AWAY", "PresenceAway@2x"},
      {"DND", "PresenceDoNotDisturb@2x.png"},
      {"INVISIBLE", "PresenceOffline@2x.png"},
      {"NOTAVAILABLE", "PresenceOffline@2x.png"},
      {"DONTOTDISTURB", "PresenceDoNotDisturb@2x.png"},
      {"OFFLINE", "PresenceOffline@2x.png"},
      {"UNKNOWN", "PresenceOffline@2x.png"},
      {"LOGGEDOUT", "PresenceOffline@2x.png"},
  };
  // Each word is preceded by a status whose image differs from the expected one: AWAY, or ONLINE
  // when the expected image is the away one.
  for (const auto& [word, expected] : cases) {
    // Start from a different image so that a missed update shows.
    harness.line(std::string("USERSTATUS ") +
                 (std::string(expected) == "PresenceAway@2x" ? "ONLINE" : "AWAY"));
    settle();
    harness.line(std::string("USERSTATUS ") + word);
    settle();
    EXPECT_EQ(image(controller->skypeStatus()), expected) << word;
  }
}

// Start and stop switch the status, the button image and the tooltip. A save result posted from
// another thread then replaces "Saving..." with a failure text, or clears it on success.
TEST_F(MainWindowControllerTest, RecordingStatusTextsFollowStartStopAndSaveResults) {
  make();
  harness.center.post(EventName::StartRecord);
  settle();
  EXPECT_EQ(status(), "Recording...");
  EXPECT_EQ(image(controller->toolbarRecord()), "record2.png");
  EXPECT_EQ(controller->toolbarRecord()->toolTip(), "Stop Record");

  harness.center.post(EventName::StopRecord);
  settle();
  EXPECT_EQ(status(), "Saving...");
  EXPECT_EQ(image(controller->toolbarRecord()), "record1.png");
  EXPECT_EQ(controller->toolbarRecord()->toolTip(), "No call to record");

  // Save results arrive from save threads.
  std::thread([&] { harness.center.post(EventName::SaveRecordResult, {{EventKey::Result, false}}); }).join();
  settle();
  EXPECT_EQ(status(), "Failed to save file!");

  harness.center.post(EventName::StartRecord);
  settle();
  EXPECT_EQ(status(), "Recording...");
  std::thread([&] { harness.center.post(EventName::SaveRecordResult, {{EventKey::Result, true}}); }).join();
  settle();
  EXPECT_EQ(status(), "");
}

// A ringing call keeps the button disabled, and triggering it sends nothing. An ongoing call
// enables it, and each trigger toggles that call's recording, with the stop handing one save to
// the harness. A finished call disables the button again.
TEST_F(MainWindowControllerTest, RecordButtonStartsAndStopsTheUnfinishedCallOnly) {
  make();
  harness.config->setRecordMode(RecordMode::Manual);
  EXPECT_FALSE(controller->toolbarRecord()->isEnabled());
  EXPECT_EQ(controller->toolbarRecord()->toolTip(), "No call to record");
  harness.line("CALL 5 STATUS RINGING");
  harness.api.clear();
  controller->toolbarRecord()->trigger();
  settle();
  EXPECT_TRUE(harness.api.commands().empty());
  EXPECT_EQ(image(controller->toolbarRecord()), "record1.png");
  EXPECT_FALSE(controller->toolbarRecord()->isEnabled());

  harness.line("CALL 5 STATUS INPROGRESS");
  settle();
  EXPECT_TRUE(controller->toolbarRecord()->isEnabled());
  EXPECT_EQ(controller->toolbarRecord()->toolTip(), "Record the skype call");
  controller->toolbarRecord()->trigger();
  settle();
  EXPECT_TRUE(harness.call(5)->isRecording());
  EXPECT_EQ(image(controller->toolbarRecord()), "record2.png");
  EXPECT_EQ(status(), "Recording...");

  controller->toolbarRecord()->trigger();
  settle();
  EXPECT_FALSE(harness.call(5)->isRecording());
  EXPECT_EQ(image(controller->toolbarRecord()), "record1.png");
  EXPECT_EQ(harness.saves().size(), 1u);

  harness.line("CALL 5 STATUS FINISHED");
  settle();
  EXPECT_FALSE(controller->toolbarRecord()->isEnabled());
  EXPECT_EQ(controller->toolbarRecord()->toolTip(), "No call to record");
}

TEST_F(MainWindowControllerTest, AFolderForCapturesThatCannotBeCreatedShowsAtTheStart) {
  make();
  const std::string folder = harness.config->getRecordTempPath();
  std::filesystem::remove_all(folder);
  // The captures folder is removed and a plain file is written at its path minus the last
  // character, so the folder cannot be created when the call starts.
  std::ofstream(folder.substr(0, folder.size() - 1)) << "not a folder";
  harness.line("CALL 5 STATUS INPROGRESS");
  settle();
  EXPECT_FALSE(harness.call(5)->isRecording());
  EXPECT_EQ(status(), "Cannot record: the folder for captures cannot be created!");
  EXPECT_EQ(image(controller->toolbarRecord()), "record1.png");
}

TEST_F(MainWindowControllerTest, ToolbarOpensPreferencesAndTheFolder) {
  make();
  controller->toolbarPreferences()->trigger();
  controller->toolbarOpenfolder()->trigger();
  // Preferences open on page 0, and the folder opens as a "file" request for the recordings path.
  EXPECT_EQ(pagesShown, (std::vector<int>{0}));
  ASSERT_EQ(workspace.requests().size(), 1u);
  EXPECT_EQ(workspace.requests().front(),
            (RecordingWorkspace::Request{"file", harness.config->recordPath()}));
}

// Two handle reports give two requests to the update host, each carrying the handle in its query.
// Answers of "00" show no dialog.
TEST_F(MainWindowControllerTest, EachHandleReportStartsItsOwnUpdateCheck) {
  make();
  server.answerNext({200, "00"});
  server.answerNext({200, "00"});
  signIn();
  harness.line("CURRENTUSERHANDLE alice");
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
  for (const QByteArray& head : server.requests())
    EXPECT_TRUE(head.startsWith("GET /sys/macup.php?v=1.0&lan=en&&FP=0&OSX=12%0A&s=alice HTTP/1.1"))
        << head.toStdString();
  settle();
  EXPECT_TRUE(dialogs().isEmpty());
  EXPECT_FALSE(controller->isShowUpdate());
}

// An "08" answer shows one non-modal dialog with two buttons. Accepting it opens the http address
// through the workspace and does not quit. A later "09" answer after that dialog shows nothing,
// leaves isNeedClose false and does not quit.
TEST_F(MainWindowControllerTest, OptionalUpdateShowsOneDialogPerRunAndOpensOnlyWebAddresses) {
  make();
  server.answerNext({200, "08,http://dl.example/new"});
  signIn();
  ASSERT_TRUE(waitUntil([&] { return dialogs().size() == 1; }));
  QMessageBox* dialog = dialogs().front();
  EXPECT_EQ(dialog->text(), "New update is available,Download it now?");
  EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
  ASSERT_EQ(dialog->buttons().size(), 2);
  QAbstractButton* view = acceptButton(dialog);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->text(), "View new version");
  view->click();
  settle();
  EXPECT_EQ(workspace.requests(),
            (std::vector<RecordingWorkspace::Request>{{"url", "http://dl.example/new"}}));
  EXPECT_EQ(terminations, 0);

  // A mandatory answer after the optional dialog shows nothing and recording stays possible.
  server.answerNext({200, "09,http://dl.example/must"});
  harness.line("CURRENTUSERHANDLE alice");
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
  settle();
  EXPECT_TRUE(dialogs().isEmpty());
  EXPECT_FALSE(harness.config->isNeedClose());
  EXPECT_EQ(terminations, 0);
}

TEST_F(MainWindowControllerTest, OptionalUpdateDialogCanBePutOffAndIgnoresOtherSchemes) {
  make();
  // The address uses the file scheme, so accepting the dialog opens nothing.
  server.answerNext({200, "08,file:///etc/passwd"});
  signIn();
  ASSERT_TRUE(waitUntil([&] { return dialogs().size() == 1; }));
  QMessageBox* dialog = dialogs().front();
  for (QAbstractButton* button : dialog->buttons())
    if (dialog->buttonRole(button) == QMessageBox::AcceptRole)
      button->click();
  settle();
  EXPECT_TRUE(workspace.requests().empty());
  EXPECT_EQ(terminations, 0);
}

TEST_F(MainWindowControllerTest, MandatoryUpdateQuitsAfterOpeningTheAddress) {
  make();
  // The 500 answer is followed by a second request at once. The 200 answer then shows the
  // mandatory dialog, which has a single button.
  server.answerNext({500, "09,http://x/"});
  server.answerNext({200, "09,https://dl.example/must"});
  signIn();
  ASSERT_TRUE(waitUntil([&] { return dialogs().size() == 1; }));
  EXPECT_FALSE(harness.config->isNeedClose());
  EXPECT_EQ(server.requests().size(), 2);
  QMessageBox* dialog = dialogs().front();
  EXPECT_EQ(dialog->text(), "New update is available,Please download it now !");
  ASSERT_EQ(dialog->buttons().size(), 1);
  EXPECT_EQ(dialog->buttons().front()->text(), "View new version");
  EXPECT_EQ(terminations, 0);
  dialog->buttons().front()->click();
  settle();
  EXPECT_EQ(workspace.requests(),
            (std::vector<RecordingWorkspace::Request>{{"url", "https://dl.example/must"}}));
  // Clicking opens the https address, and only then does terminate run, once.
  EXPECT_EQ(terminations, 1);
}

TEST_F(MainWindowControllerTest, QuitCodesQuitWithoutADialog) {
  struct Case {
    const char* body;
    std::vector<RecordingWorkspace::Request> opened;
  };
  // A code of 14 quits without a dialog, opening the address only when it is an http or https one.
  // A code of 6159 quits and opens nothing.
  const Case cases[] = {
      {"14,", {}},
      {"14,https://dl.example/page", {{"url", "https://dl.example/page"}}},
      {"14,javascript:alert(1)", {}},
      {"6159,http://dl.example/ignored", {}},
  };
  for (const Case& c : cases) {
    // Posted before each new controller is made; the empty payload reads as status 0.
    harness.center.post(EventName::UpgradeResult, {}); // nothing: status 0
    make();
    terminations = 0;
    // Each case gets its own workspace, so only the addresses that case opened are compared. The
    // fixture's workspace is restored at the end of the case.
    RecordingWorkspace fresh;
    Platform::setWorkspace(&fresh);
    server.answerNext({200, c.body});
    // Counted beforehand, so each case checks for exactly one new request.
    const auto asked = server.requests().size();
    harness.line("CURRENTUSERHANDLE alice");
    ASSERT_TRUE(waitUntil([&] { return terminations == 1; })) << c.body;
    EXPECT_EQ(server.requests().size(), asked + 1);
    EXPECT_TRUE(dialogs().isEmpty()) << c.body;
    EXPECT_EQ(fresh.requests(), c.opened) << c.body;
    Platform::setWorkspace(&workspace);
  }
}

// What the sound server link posts, from its own thread, and what the status bar then shows, in both
// languages. Client calls keep their texts.
TEST_F(MainWindowControllerTest, StatusBarShowsTheSoundServerStateAndTheApplicationBeingRecorded) {
  // Each step posts an event from another thread and gives both texts after it, English first. The
  // steps run in order, so a text stays until a later step changes it. The sound-server text
  // clears on Off or on an empty payload, and a start that carries only a partner shows
  // "Recording...". The "%2" in the application's name is shown as given.
  struct Step {
    const char* event;
    EventPayload payload;
    const char* soundServer[2]; // English, Chinese
    const char* callStatus[2];
  };
  const Step steps[] = {
      {EventName::SoundServerState,
       {{EventKey::SoundServer, std::string(SoundServerStateValue::Watching)}},
       {"Watching applications through the sound server", "正在通过声音服务器监视应用程序"},
       {"", ""}},
      {EventName::StartRecord,
       {{EventKey::Partner, std::string("ZOOM VoiceEngine")},
        {EventKey::Application, std::string("ZOOM VoiceEngine")}},
       {"Watching applications through the sound server", "正在通过声音服务器监视应用程序"},
       {"Recording ZOOM VoiceEngine", "正在录制 ZOOM VoiceEngine"}},
      {EventName::StopRecord,
       {},
       {"Watching applications through the sound server", "正在通过声音服务器监视应用程序"},
       {"Saving...", "正在保存..."}},
      {EventName::StartRecord,
       {{EventKey::Partner, std::string("alice")}},
       {"Watching applications through the sound server", "正在通过声音服务器监视应用程序"},
       {"Recording...", "正在录音中..."}},
      {EventName::SoundServerState,
       {{EventKey::SoundServer, std::string(SoundServerStateValue::Unavailable)}},
       {"Sound server not available", "声音服务器不可用"},
       {"Recording...", "正在录音中..."}},
      {EventName::RecordFailed,
       {{EventKey::Application, std::string("Firefox %2")}, {EventKey::Reason, std::string("access denied")}},
       {"Sound server not available", "声音服务器不可用"},
       {"Cannot record Firefox %2: access denied", "无法录制 Firefox %2:access denied"}},
      {EventName::SoundServerState,
       {{EventKey::SoundServer, std::string(SoundServerStateValue::Off)}},
       {"", ""},
       {"Cannot record Firefox %2: access denied", "无法录制 Firefox %2:access denied"}},
      {EventName::SoundServerState,
       {{EventKey::SoundServer, std::string(SoundServerStateValue::Watching)}},
       {"Watching applications through the sound server", "正在通过声音服务器监视应用程序"},
       {"Cannot record Firefox %2: access denied", "无法录制 Firefox %2:access denied"}},
      {EventName::SoundServerState,
       {},
       {"", ""},
       {"Cannot record Firefox %2: access denied", "无法录制 Firefox %2:access denied"}},
  };
  for (int language = 0; language < 2; ++language) {
    SCOPED_TRACE(language == 0 ? "English" : "Chinese");
    // "cz" selects the Chinese texts; make runs afterwards so that the new controller uses them.
    harness.config->setApplang(language == 0 ? "en" : "cz");
    make();
    EXPECT_EQ(controller->soundServerText()->text(), "");
    for (const Step& step : steps) {
      SCOPED_TRACE(step.event);
      std::thread([&] { harness.center.post(step.event, step.payload); }).join();
      settle();
      EXPECT_EQ(controller->soundServerText()->text(), QString::fromUtf8(step.soundServer[language]));
      EXPECT_EQ(status(), QString::fromUtf8(step.callStatus[language]));
    }
  }
  harness.config->setApplang("en");
}

// What a label shows, as a screen reader reads it: markup is read as markup, as it is drawn.
QString shown(QLabel* label) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
  return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Names come from the client, from any program that plays sound, and from the system.
TEST_F(MainWindowControllerTest, NamesThatLookLikeMarkupShowAsTyped) {
  make();
  harness.line("CURRENTUSERHANDLE ann");
  harness.center.post(EventName::AttachSkypeStatus, {{EventKey::AttachStatus, std::int64_t{1}}});
  harness.line("USER ann MOOD_TEXT <img src=\"/etc/hostname\"><b>away</b>");
  harness.line("USER ann FULLNAME <font size=\"7\">Ann</font>");
  settle();
  EXPECT_EQ(shown(controller->myHandleText()).toStdString(), "<font size=\"7\">Ann</font>");

  const EventPayload started{{EventKey::Application, std::string("<b>MeetApp</b>")}};
  std::thread([&] { harness.center.post(EventName::StartRecord, started); }).join();
  settle();
  EXPECT_EQ(shown(controller->callStatusText()).toStdString(), "Recording <b>MeetApp</b>");
  const EventPayload failed{{EventKey::Application, std::string("<i>Firefox</i>")},
                            {EventKey::Reason, std::string("<u>denied</u>")}};
  std::thread([&] { harness.center.post(EventName::RecordFailed, failed); }).join();
  settle();
  EXPECT_EQ(shown(controller->callStatusText()).toStdString(), "Cannot record <i>Firefox</i>: <u>denied</u>");

  // The mood, in the tooltip of the identity button.
  window.show();
  // Every toolbar is searched for the button that shows the identity item.
  QWidget* button = nullptr;
  for (QToolBar* toolbar : window.findChildren<QToolBar*>())
    if (QWidget* found = toolbar->widgetForAction(controller->myHandle()))
      button = found;
  ASSERT_NE(button, nullptr);
  // A tooltip event at (2, 2) on the button. The tooltip label appears later, and is found among
  // the top-level widgets by Qt's object name "qtooltip_label".
  QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(button, &help);
  QLabel* tip = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
        tip = qobject_cast<QLabel*>(widget);
    return tip != nullptr;
  }));
  EXPECT_EQ(shown(tip).trimmed().toStdString(), "<img src=\"/etc/hostname\"><b>away</b>");
  // The tooltip is hidden so it does not stay shown after this test.
  QToolTip::hideText();
}

TEST_F(MainWindowControllerTest, ChineseTextsOnAChineseLocale) {
  const char* previous = std::getenv("LANGUAGE");
  const std::string saved = previous ? previous : "";
  // LANGUAGE is set to zh_CN only while the config reads the system's language, then restored or
  // removed, so later code sees the language it had before. The config picks "cz" from it.
  setenv("LANGUAGE", "zh_CN", 1);
  QtSystemInfo system;
  ConfigObject chinese(harness.store, system);
  if (previous)
    setenv("LANGUAGE", saved.c_str(), 1);
  else
    unsetenv("LANGUAGE");
  ASSERT_EQ(chinese.applang(), "cz");

  make(&chinese);
  EXPECT_EQ(identity(), "等待Skype连接,请查看Skype窗口...");
  EXPECT_EQ(controller->toolbarRecord()->toolTip(), "没有可以录音的通话");
  harness.center.post(EventName::StartRecord);
  settle();
  EXPECT_EQ(status(), "正在录音中...");
  EXPECT_EQ(controller->toolbarRecord()->toolTip(), "停止录音");
  // The result here is the integer 0, where other tests pass a bool; it still shows the failure
  // text.
  harness.center.post(EventName::SaveRecordResult, {{EventKey::Result, std::int64_t{0}}});
  settle();
  EXPECT_EQ(status(), "保存失败!");
  harness.center.post(EventName::RecordFailed);
  settle();
  // A RecordFailed event without a payload shows the text for a temporary recording folder that
  // cannot be created.
  EXPECT_EQ(status(), "无法录音:无法创建录音临时文件夹!");
}

} // namespace
