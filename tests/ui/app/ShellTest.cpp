#include "app/AppDelegate.h"
#include "app/DesktopApplication.h"
#include "app/MainWindow.h"
#include "app/QuitProgressWindow.h"
#include "support/LinkHarness.h"
#include "support/RecordingWorkspace.h"
#include "ui/UiTestSupport.h"
#include "util/Platform.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(MainWindowSize, ProposalsAreCutToWholeNumbersAndRaisedToTheMinimum) {
  struct Case {
    QSizeF proposed;
    QSize allowed;
  };
  const Case cases[] = {
      {{640, 480}, {800, 700}},        {{1024.7, 768.2}, {1024, 768}}, {{799.9, 1200.5}, {800, 1200}},
      {{1300.2, 699.99}, {1300, 700}}, {{800, 700}, {800, 700}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MainWindow::windowWillResize(c.proposed), c.allowed)
        << c.proposed.width() << "x" << c.proposed.height();

  EXPECT_EQ(MainWindow::windowWillResize({640, 480}, {800, 600}), QSize(800, 600));

  MainWindow window;
  window.show();
  window.resize(640, 480);
  QCoreApplication::processEvents();
  EXPECT_EQ(window.size(), window.minimumSize());
  window.resize(1024, 768);
  QCoreApplication::processEvents();
  EXPECT_EQ(window.size(), QSize(1024, 768));
}

TEST(MainWindowSize, MinimumNeverExceedsTheScreensAvailableArea) {
  struct Case {
    QSize available;
    QSize minimum;
  };
  // 600 logical pixels: a 900-pixel-high screen at 1.5x scaling.
  const Case cases[] = {
      {{1920, 1050}, {800, 700}}, {{1440, 600}, {800, 600}}, {{640, 480}, {640, 480}}, {{}, {800, 700}}};
  for (const Case& c : cases)
    EXPECT_EQ(MainWindow::minimumFor(c.available), c.minimum)
        << c.available.width() << "x" << c.available.height();

  MainWindow window;
  const QSize available = window.screen()->availableSize();
  EXPECT_LE(window.minimumHeight(), available.height());
  EXPECT_LE(window.minimumWidth(), available.width());
}

TEST(MainWindowSize, PositionAndSizeAreRememberedBetweenRuns) {
  QTemporaryDir dir;
  QSettings settings(dir.filePath("state.ini"), QSettings::IniFormat);
  {
    MainWindow window;
    window.show();
    window.move(37, 23);
    QCoreApplication::processEvents();
    window.saveWindowState(settings);
  }
  MainWindow again;
  again.restoreWindowState(settings);
  again.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(again.pos(), QPoint(37, 23));
  EXPECT_TRUE(settings.contains("MainWindow/geometry"));
}

TEST(MainWindowClose, HidesWithATrayAndMinimisesWithoutOne) {
  MainWindow window;
  window.setWindowTitle("kept");
  window.show();
  window.setCanHide(true);
  EXPECT_FALSE(window.close());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), "kept");

  window.show();
  window.setCanHide(false);
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
}

class Shell : public ::testing::Test {
protected:
  void SetUp() override { Platform::setWorkspace(&workspace); }
  void TearDown() override { Platform::setWorkspace(nullptr); }

  std::unique_ptr<AppDelegate> makeDelegate(ConfigObject* config = nullptr) {
    AppDelegate::Environment env;
    env.window = &window;
    env.config = config ? config : harness.config.get();
    env.calls = &harness.calls;
    env.center = &harness.center;
    env.runningSaves = [this] { return runningSaves.load(); };
    env.quit = [this] { ++quits; };
    env.showPreferences = [this](int page) { pagesShown.push_back(page); };
    env.useTray = false;
    auto delegate = std::make_unique<AppDelegate>(env);
    delegate->applicationDidFinishLaunching();
    return delegate;
  }

  // A call in progress, recorded by hand.
  std::shared_ptr<SkypeCallObject> callInProgress() {
    harness.config->setRecordMode(RecordMode::Manual);
    harness.line("CALL 31 STATUS INPROGRESS");
    auto call = harness.call(31);
    EXPECT_TRUE(call);
    return call;
  }

  LinkHarness harness;
  RecordingWorkspace workspace;
  MainWindow window;
  std::atomic<std::size_t> runningSaves{0};
  int quits = 0;
  std::vector<int> pagesShown;
};

TEST_F(Shell, QuitWhileACallIsRecordedAsksFirstAndStopsAndSavesOnlyWhenTold) {
  auto delegate = makeDelegate();
  auto call = callInProgress();
  call->startRecord();
  ASSERT_TRUE(harness.calls.haveRecording());

  delegate->miRoot_quit()->trigger();
  auto* box = window.findChild<QMessageBox*>("quitWhileRecording");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Stop recording and quit?");
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(call->isRecording());
  box->reject();
  spinEventLoop(20);
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(call->isRecording());

  delegate->miRoot_quit()->trigger();
  box = window.findChild<QMessageBox*>("quitWhileRecording");
  ASSERT_NE(box, nullptr);
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == "Stop and Quit")
      button->click();
  }
  spinEventLoop(20);
  EXPECT_FALSE(call->isRecording());
  EXPECT_EQ(harness.saves().size(), 1u);
  EXPECT_EQ(quits, 1);
}

TEST_F(Shell, TrayMenuShowsTheWindowAndRecordsTheCall) {
  auto delegate = makeDelegate();
  ASSERT_NE(delegate->trayMenu(), nullptr);
  EXPECT_EQ(delegate->trayShow()->text(), "Show Window");
  EXPECT_EQ(delegate->trayRecord()->text(), "Record");
  EXPECT_FALSE(delegate->trayRecord()->isEnabled());
  EXPECT_TRUE(delegate->trayMenu()->actions().contains(delegate->trayQuit()));

  window.hide();
  delegate->trayShow()->trigger();
  EXPECT_TRUE(window.isVisible());

  auto call = callInProgress();
  emit delegate->trayMenu()->aboutToShow();
  ASSERT_TRUE(delegate->trayRecord()->isEnabled());
  delegate->trayRecord()->trigger();
  EXPECT_TRUE(call->isRecording());
  emit delegate->trayMenu()->aboutToShow();
  EXPECT_EQ(delegate->trayRecord()->text(), "Stop Recording");
  delegate->trayRecord()->trigger();
  EXPECT_FALSE(call->isRecording());
  EXPECT_EQ(harness.saves().size(), 1u);
}

TEST_F(Shell, TheFirstCloseToTheTraySaysTheProgramKeepsRunningThere) {
  QTemporaryDir dir;
  QSettings state(dir.filePath("state.ini"), QSettings::IniFormat);
  AppDelegate::Environment env;
  env.window = &window;
  env.config = harness.config.get();
  env.calls = &harness.calls;
  env.center = &harness.center;
  env.quit = [this] { ++quits; };
  env.useTray = false;
  env.state = &state;
  AppDelegate delegate(env);
  delegate.applicationDidFinishLaunching();
  window.setCanHide(true);
  auto notices = [] {
    int shown = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      shown += widget->objectName() == "keptInTray" && widget->isVisible();
    return shown;
  };
  window.show();
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(notices(), 1);
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "keptInTray")
      widget->close();
  }
  window.show();
  window.close();
  EXPECT_EQ(notices(), 0);
  EXPECT_TRUE(state.value("MainWindow/trayNoticeShown").toBool());
}

TEST_F(Shell, QuittingWaitsForRunningSavesWithAProgressWindow) {
  auto delegate = makeDelegate();
  runningSaves = 2;
  delegate->menuQuit();
  QuitProgressWindow* progress = delegate->quitProgressWindow();
  ASSERT_NE(progress, nullptr);
  EXPECT_TRUE(progress->isVisible());
  spinEventLoop(3 * QuitProgressWindow::kPollMs);
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(progress->message()->text().contains("2"));

  runningSaves = 0;
  EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
  EXPECT_FALSE(progress->isVisible());
  // A second request while quitting changes nothing.
  delegate->menuQuit();
  EXPECT_EQ(quits, 1);
}

TEST_F(Shell, TerminateStopsARunningRecordingSoItsSaveIsNotLost) {
  auto delegate = makeDelegate();
  auto call = callInProgress();
  call->startRecord();
  delegate->terminate();
  EXPECT_FALSE(call->isRecording());
  EXPECT_EQ(harness.saves().size(), 1u);
  EXPECT_EQ(quits, 1);
}

TEST_F(Shell, MenusCarryTheirTextsAndCommands) {
  auto delegate = makeDelegate();
  EXPECT_EQ(delegate->miRoot()->text(), "Orvane Recorder");
  EXPECT_EQ(delegate->miRoot_about()->text(), "About");
  EXPECT_EQ(delegate->miRoot_showRecordInFinder()->text(), "Show records in File Manager");
  EXPECT_EQ(delegate->miRoot_Preference()->text(), "Preferences");
  EXPECT_EQ(delegate->miRoot_quit()->text(), "Quit Orvane Recorder");
  EXPECT_EQ(delegate->miHelp()->text(), "Help");
  EXPECT_EQ(delegate->miHelp_help()->text(), "Web home");

  delegate->miRoot_Preference()->trigger();
  delegate->miRoot_about()->trigger();
  EXPECT_EQ(pagesShown, (std::vector<int>{0, 1}));

  delegate->miRoot_showRecordInFinder()->trigger();
  delegate->miHelp_help()->trigger();
  const auto requests = workspace.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (RecordingWorkspace::Request{"file", harness.config->recordPath()}));
  EXPECT_EQ(requests[1].kind, "url");
  EXPECT_NE(requests[1].target.find("/mac/help.html"), std::string::npos);
}

TEST_F(Shell, DockMenuHoldsOneItemThatOpensTheFolderWhileTheWindowIsHidden) {
  auto delegate = makeDelegate();
  QMenu* dock = delegate->applicationDockMenu();
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(dock->title(), "DockMenu");
  ASSERT_EQ(dock->actions().size(), 1);
  EXPECT_EQ(dock->actions().front()->text(), "Show records in File Manager");
  window.hide();
  dock->actions().front()->trigger();
  ASSERT_EQ(workspace.requests().size(), 1u);
  EXPECT_EQ(workspace.requests().front(),
            (RecordingWorkspace::Request{"file", harness.config->recordPath()}));
}

TEST_F(Shell, ReopenShowsTheSameHiddenWindowOnlyWhenNoneIsVisible) {
  auto delegate = makeDelegate();
  window.show();
  EXPECT_FALSE(delegate->applicationShouldHandleReopen(true));
  window.setCanHide(true);
  window.close();
  ASSERT_FALSE(window.isVisible());
  EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
  EXPECT_TRUE(window.isVisible());
}

TEST(StartHidden, OnlyTheHiddenOptionAsksForIt) {
  struct Case {
    std::vector<std::string> arguments; // after the program's name
    bool hidden;
  };
  const Case cases[] = {
      {{}, false},
      {{"--hidden"}, true},
      {{"-platform", "offscreen", "--hidden"}, true},
      {{"--headless"}, false},
      {{"--hidden=1"}, false},
      {{"--hide"}, false},
      {{"hidden"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> storage{"orvane-recorder"};
    storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage)
      argv.push_back(argument.data());
    EXPECT_EQ(DesktopApplication::startHiddenRequested(static_cast<int>(argv.size()), argv.data()), c.hidden)
        << (c.arguments.empty() ? "" : c.arguments.back());
  }
}

TEST_F(Shell, HiddenStartStaysInTheTrayOrShowsMinimisedWithoutOne) {
  auto delegate = makeDelegate();
  // No tray: the window must stay within reach, on the task bar.
  window.showHiddenAtStart();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isMinimized());
  window.hide();
  window.setWindowState(Qt::WindowNoState);

  // A tray: nothing shows until the tray's menu asks for the window.
  window.setCanHide(true);
  window.showHiddenAtStart();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
  delegate->trayShow()->trigger();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

TEST_F(Shell, ChineseMenuTexts) {
  harness.systemInfo.languages = {"zh-Hans"};
  ConfigObject chinese(harness.store, harness.systemInfo);
  auto delegate = makeDelegate(&chinese);
  EXPECT_EQ(delegate->miRoot_quit()->text(), "退出");
  EXPECT_EQ(delegate->miRoot()->text(), "Orvane Recorder");
  EXPECT_EQ(delegate->miRoot_showRecordInFinder()->text(), "在文件管理器中显示录音");
  EXPECT_EQ(delegate->miHelp_help()->text(), "访问网站");
}

} // namespace
