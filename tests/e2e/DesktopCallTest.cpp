// The desktop program against the client simulator on a private session bus: one whole call, from
// the attach to the card of the recording in progress at the top of the list, which the saved
// recording replaces.
#include "app/DesktopApplication.h"
#include "app/MainWindow.h"
#include "app/MainWindowController.h"
#include "app/ProcessSetup.h"
#include "audio/RecordInfo.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "library/LibraryView.h"
#include "library/RecordListModel.h"
#include "platform/DBusSkypeAPI.h"
#include "support/FixedSystemInfo.h"
#include "support/RecordingWorkspace.h"
#include "support/TempDir.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// The number of cards at every paint of the list.
class CardsAtPaint : public QObject {
public:
  explicit CardsAtPaint(QListView* view) : m_view(view) { view->viewport()->installEventFilter(this); }
  std::vector<int> counts;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      counts.push_back(m_view->model()->rowCount());
    return false;
  }

private:
  QListView* m_view;
};

const char* const kScenario = "timeout 30\n"
                              "wait-attach\n"
                              "user-status ONLINE\n"
                              "incoming 41 carol.smith\n"
                              "answer 41\n"
                              "wait-capture 41 2\n"
                              "talk 41 4\n"
                              "finish 41\n";

TEST(DesktopProgram, OneCallEndsAsTheNewCardAtTheTopOfTheList) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
  TempDir dir;
  static FixedSystemInfo info; // read by save threads until the process ends
  info.documents = dir.file("Documents");
  static RecordingWorkspace workspace;
  ConfigObject& config =
      ProcessSetup::wireServices(info, workspace, std::make_shared<MemoryPreferencesStore>());
  config.setAudioFormat(AudioFormat::Wav);

  QProcess simulator;
  simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  simulator.start(QStringLiteral(ORVANE_SKYPE_SIM),
                  {QStringLiteral("--scenario"), QStringLiteral("-"), QStringLiteral("--log"),
                   QString::fromStdString(dir.file("sim.log"))});
  ASSERT_TRUE(simulator.waitForStarted(10000));
  simulator.write(kScenario);
  simulator.closeWriteChannel();
  ASSERT_TRUE(waitUntil([] { return DBusSkypeAPI().isSkypeRunning(); }, 10000));

  static DBusSkypeAPI api;
  ProcessSetup::wireLink(api);
  DesktopApplication program;
  program.show();
  MainWindowController& controller = program.controller();
  RecordListModel& model = *program.list().model();
  EXPECT_TRUE(model.isEmptyLibrary());

  EXPECT_TRUE(waitUntil([&] { return controller.myHandleText()->text() == "Orvane Tester"; }, 20000))
      << controller.myHandleText()->text().toStdString();
  EXPECT_TRUE(waitUntil([&] { return controller.callStatusText()->text() == "Recording..."; }, 20000));
  EXPECT_EQ(MainWindowController::imageName(controller.toolbarRecord()), "record2.png");

  // While the call is recorded: its card on top, with the partner the client tells and a running
  // duration.
  auto liveRow = [&] { return model.index(0); };
  ASSERT_TRUE(waitUntil([&] { return liveRow().data(RecordListModel::IsLiveRole).toBool(); }, 10000));
  CardsAtPaint paints(program.list().tableView());
  EXPECT_TRUE(waitUntil(
      [&] { return liveRow().data(RecordListModel::PartnerRole).toString() == "carol.smith"; }, 10000));
  EXPECT_TRUE(waitUntil(
      [&] { return liveRow().data(RecordListModel::DurationSecondsRole).toLongLong() >= 1; }, 10000));
  EXPECT_EQ(model.rowCount(), 1);

  ASSERT_TRUE(waitUntil([&] { return program.list().library().count() == 1; }, 30000));
  EXPECT_EQ(model.rowCount(), 1) << "the saved recording took the place of the card in progress";
  EXPECT_FALSE(liveRow().data(RecordListModel::IsLiveRole).toBool());
  ASSERT_FALSE(paints.counts.empty());
  EXPECT_EQ(*std::min_element(paints.counts.begin(), paints.counts.end()), 1);
  EXPECT_EQ(*std::max_element(paints.counts.begin(), paints.counts.end()), 1);
  const RecordPtr record = program.list().library().recordAt(0);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->partnerId(), "carol.smith");
  EXPECT_TRUE(std::filesystem::exists(record->fileName())) << record->fileName();
  EXPECT_EQ(std::filesystem::path(record->fileName()).parent_path().string() + "/", config.recordPath());
  EXPECT_TRUE(waitUntil([&] { return controller.callStatusText()->text().isEmpty(); }, 10000));
  EXPECT_EQ(MainWindowController::imageName(controller.toolbarRecord()), "record1.png");

  simulator.terminate();
  simulator.waitForFinished(5000);
}

} // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
