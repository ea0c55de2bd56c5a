#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "config/ConfigObject.h"
#include "recording/SkypeCallObject.h"
#include "support/LinkHarness.h"
#include "support/RecordingWorkspace.h"
#include "ui/UiTestSupport.h"
#include "util/Platform.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

// Quitting through Qt's own QCoreApplication::quit, with the event loop running: Qt asks every
// window to close first, so a window that only hides or minimises must still let the quit through.
class Quit : public ::testing::Test {
protected:
  void SetUp() override { Platform::setWorkspace(&workspace); }
  void TearDown() override { Platform::setWorkspace(nullptr); }

  std::unique_ptr<AppDelegate> makeDelegate(bool canHide) {
    AppDelegate::Environment env;
    env.window = &window;
    env.config = harness.config.get();
    env.calls = &harness.calls;
    env.center = &harness.center;
    env.runningSaves = [] { return std::size_t{0}; };
    env.useTray = false;
    auto delegate = std::make_unique<AppDelegate>(env);
    delegate->applicationDidFinishLaunching();
    delegate->installSignalHandlers();
    window.setCanHide(canHide);
    window.show();
    return delegate;
  }

  // Runs the event loop with the request queued; answers exec's result (99: the loop never quit).
  int runUntilQuit(const std::function<void()>& request) {
    QTimer::singleShot(0, request);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    return QApplication::exec();
  }

  LinkHarness harness;
  RecordingWorkspace workspace;
  MainWindow window;
};

struct Way {
  const char* name;
  std::function<void(AppDelegate&)> quit;
  bool asks; // while recording
};

const Way kWays[] = {
    {"menu or Ctrl+Q", [](AppDelegate& d) { d.miRoot_quit()->trigger(); }, true},
    {"tray menu", [](AppDelegate& d) { d.trayQuit()->trigger(); }, true},
    {"SIGTERM", [](AppDelegate&) { std::raise(SIGTERM); }, false},
    {"SIGINT", [](AppDelegate&) { std::raise(SIGINT); }, false},
    {"SIGHUP", [](AppDelegate&) { std::raise(SIGHUP); }, false},
};

TEST_F(Quit, EveryWayEndsTheEventLoopWithOrWithoutATrayRecordingOrNot) {
  for (const Way& way : kWays) {
    for (bool canHide : {true, false}) {
      for (bool recording : {false, true}) {
        SCOPED_TRACE(std::string(way.name) + (canHide ? ", tray" : ", no tray") +
                     (recording ? ", recording" : ", idle"));
        LinkHarness& h = harness;
        h.clearTimeline();
        const std::size_t savesBefore = h.saves().size();
        window.setQuitting(false);
        auto delegate = makeDelegate(canHide);
        std::shared_ptr<SkypeCallObject> call;
        if (recording) {
          h.config->setRecordMode(RecordMode::Manual);
          static std::uint64_t id = 100;
          ++id;
          h.line("CALL " + std::to_string(id) + " STATUS INPROGRESS");
          call = h.call(id);
          ASSERT_TRUE(call);
          call->startRecord();
          ASSERT_TRUE(call->isRecording());
        }
        // The question about a running recording is answered as soon as it shows.
        QTimer answer;
        int questions = 0;
        QObject::connect(&answer, &QTimer::timeout, [&] {
          auto* box = window.findChild<QMessageBox*>("quitWhileRecording");
          if (!box || !box->isVisible())
            return;
          ++questions;
          EXPECT_EQ(box->text(), "Stop recording and quit?");
          EXPECT_EQ(box->defaultButton()->text(), "Cancel");
          for (QAbstractButton* button : box->buttons()) {
            if (button->text() == "Stop and Quit")
              button->click();
          }
        });
        answer.start(20);

        EXPECT_EQ(runUntilQuit([&] { way.quit(*delegate); }), 0);
        answer.stop();
        EXPECT_TRUE(delegate->isQuitting());
        EXPECT_EQ(questions, recording && way.asks ? 1 : 0);
        if (recording) {
          EXPECT_FALSE(call->isRecording());
          EXPECT_EQ(h.saves().size(), savesBefore + 1);
          h.line("CALL " + std::to_string(call->callid()) + " STATUS FINISHED");
        }
      }
    }
  }
}

TEST_F(Quit, CancelKeepsRecordingAndTheProgramRunning) {
  auto delegate = makeDelegate(true);
  harness.config->setRecordMode(RecordMode::Manual);
  harness.line("CALL 90 STATUS INPROGRESS");
  auto call = harness.call(90);
  ASSERT_TRUE(call);
  call->startRecord();
  delegate->menuQuit();
  auto* box = window.findChild<QMessageBox*>("quitWhileRecording");
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(box->isVisible());
  // A second Quit while asking does not stack questions.
  delegate->menuQuit();
  EXPECT_EQ(window.findChildren<QMessageBox*>("quitWhileRecording").size(), 1);
  box->defaultButton()->click();
  spinEventLoop(50);
  EXPECT_TRUE(call->isRecording());
  EXPECT_FALSE(delegate->isQuitting());
  EXPECT_EQ(delegate->miRoot_quit()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  call->stopRecord();
}

} // namespace
