#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/MainWindowController.h"
#include "platform/QtHttpClient.h"
#include "support/LinkHarness.h"
#include "support/RecordingWorkspace.h"
#include "ui/LoopbackHttpServer.h"
#include "ui/UiTestSupport.h"
#include "util/Platform.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The main window's controller and the application delegate wired as in the desktop program, with
// the update service on the loopback address and the saves counted by the test.
class UpdateReply : public ::testing::Test {
protected:
  void SetUp() override {
    Platform::setWorkspace(&workspace);
    Platform::setSystemInfo(&harness.systemInfo);
    make();
  }
  void TearDown() override {
    controller.reset();
    delegate.reset();
    retries->stop(5000);
    Platform::setWorkspace(nullptr);
    Platform::setSystemInfo(nullptr);
  }

  // A fresh application on the same client link.
  void make() {
    controller.reset();
    delegate.reset();
    quits = 0;
    AppDelegate::Environment app;
    app.window = &window;
    app.config = harness.config.get();
    app.calls = &harness.calls;
    app.center = &harness.center;
    app.runningSaves = [this] { return runningSaves.load(); };
    app.quit = [this] { ++quits; };
    app.showPreferences = [](int) {};
    app.useTray = false;
    delegate = std::make_unique<AppDelegate>(app);
    delegate->applicationDidFinishLaunching();

    MainWindowController::Environment env;
    env.link = harness.link.get();
    env.calls = &harness.calls;
    env.config = harness.config.get();
    env.center = &harness.center;
    env.terminate = [this] { delegate->quitWhenIdle(); };
    env.showPreferences = [](int) {};
    env.upgrade.http = http;
    env.upgrade.host = server.host().toStdString();
    env.upgrade.sleep = [](unsigned) {};
    env.upgrade.retries = retries;
    env.upgrade.center = &harness.center;
    env.upgradeHostSet = true;
    controller = std::make_unique<MainWindowController>(&window, env);
    window.show();
  }

  // Signs in; the handle report starts the update check, which gets this answer.
  void replyWith(const char* body) {
    server.answerNext({200, body});
    const auto asked = server.requests().size();
    harness.api.attach(1);
    harness.line("CURRENTUSERHANDLE alice");
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() > asked; }));
  }
  QList<QMessageBox*> dialogs() const { return window.findChildren<QMessageBox*>(); }
  bool recording(std::uint64_t call) const { return harness.call(call) && harness.call(call)->isRecording(); }

  LinkHarness harness;
  RecordingWorkspace workspace;
  MainWindow window;
  LoopbackHttpServer server;
  std::shared_ptr<QtHttpClient> http = std::make_shared<QtHttpClient>();
  std::shared_ptr<UpdateRetryControl> retries = std::make_shared<UpdateRetryControl>();
  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<MainWindowController> controller;
  std::atomic<std::size_t> runningSaves{0};
  int quits = 0;
};

TEST_F(UpdateReply, AnOpenMandatoryUpdateDialogLetsCallsBeRecorded) {
  replyWith("09,https://dl.example/must");
  ASSERT_TRUE(waitUntil([&] { return dialogs().size() == 1; }));
  QMessageBox* dialog = dialogs().front();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // A call that starts while the dialog is up is recorded.
  harness.line("CALL 7 STATUS INPROGRESS");
  EXPECT_TRUE(recording(7));
  harness.line("CALL 7 STATUS FINISHED");
  EXPECT_FALSE(recording(7));
  // And so is one started from the record button.
  harness.config->setRecordMode(RecordMode::Manual);
  harness.line("CALL 8 STATUS INPROGRESS");
  ASSERT_TRUE(waitUntil([&] { return controller->toolbarRecord()->isEnabled(); }));
  controller->toolbarRecord()->trigger();
  EXPECT_TRUE(recording(8));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(quits, 0);
}

TEST_F(UpdateReply, QuitCodesWaitUntilNoCallIsRecordedAndNoSaveRuns) {
  std::uint64_t first = 10;
  for (const char* body : {"09,https://dl.example/must", "14,https://dl.example/page", "6159"}) {
    SCOPED_TRACE(body);
    make();
    const std::uint64_t second = first + 1;
    const std::string firstCall = "CALL " + std::to_string(first) + " STATUS ";
    const std::string secondCall = "CALL " + std::to_string(second) + " STATUS ";
    const std::size_t saved = harness.saves().size();

    harness.line(firstCall + "INPROGRESS");
    ASSERT_TRUE(recording(first));
    replyWith(body);
    if (std::string(body).rfind("09,", 0) == 0) {
      ASSERT_TRUE(waitUntil([&] { return dialogs().size() == 1; }));
      dialogs().front()->buttons().front()->click();
    }
    spinEventLoop(600);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(recording(first));

    // The call ends and its save runs; a next call comes and is recorded while the quit waits.
    runningSaves = 1;
    harness.line(firstCall + "FINISHED");
    harness.line(secondCall + "INPROGRESS");
    spinEventLoop(600);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(recording(second));
    harness.line(secondCall + "FINISHED");
    spinEventLoop(600);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(harness.saves().size(), saved + 2);

    runningSaves = 0;
    EXPECT_TRUE(waitUntil([&] { return quits == 1; }));
    spinEventLoop(600);
    EXPECT_EQ(quits, 1);
    first += 10;
  }
}

} // namespace
