// Runs the desktop program against the client simulator on the current session bus, plays a few
// calls, and saves the main window (with recordings, while recording with its card in progress on
// top, and playing a recording in its player) and both preferences pages.
// Usage: orvane-desktop-shots OUTPUT_DIR SUFFIX   (the language follows LANGUAGE / LANG)
#include "app/DesktopApplication.h"
#include "app/MainWindow.h"
#include "app/MainWindowController.h"
#include "app/ProcessSetup.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "events/EventCenter.h"
#include "library/LibraryView.h"
#include "library/PlaybackBar.h"
#include "library/RecordListModel.h"
#include "library/WaveformSeekBar.h"
#include "platform/DBusSkypeAPI.h"
#include "platform/QtSystemInfo.h"
#include "platform/QtWorkspace.h"
#include "preferences/PreferencesWindow.h"
#include "preferences/PreferencesWindowController.h"

#include "testsupport-ui/EventLoopWait.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTime>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace {

// Calls and the library's load take a while under Xvfb.
constexpr int kWaitMs = 30000;

bool save(QWidget& widget, const QString& file) {
  spinEventLoop(300);
  const bool ok = widget.grab().save(file);
  std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
  return ok;
}

// Three finished calls, then a fourth that stays in progress until standard input closes.
const char* const kScenario = "timeout 30\n"
                              "wait-attach\n"
                              "user-status ONLINE\n"
                              "incoming 11 carol.smith\nanswer 11\nwait-capture 11 2\ntalk 11 2\nfinish 11\n"
                              "outgoing 12 dmitri.k\nanswer 12\nwait-capture 12 2\ntalk 12 1\nfinish 12\n"
                              "incoming 13 li.wei\nanswer 13\nwait-capture 13 2\ntalk 13 3\nfinish 13\n"
                              "sleep 2\n"
                              "incoming 14 sam.berg\nanswer 14\nwait-capture 14 2\ntalk 14 3\n";

// A PulseAudio server of the tool's own with one null sink, so the player plays where the machine
// has no sound output. Started before the program, which follows the sound server from its start.
bool startSoundServer(QProcess& server, const QTemporaryDir& home) {
  const QString socket = home.filePath(QStringLiteral("pulse-native"));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "PULSE_RUNTIME_PATH", "XDG_CONFIG_HOME"})
    environment.insert(QString::fromLatin1(name), home.path());
  server.setProcessEnvironment(environment);
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  server.start(QStringLiteral("pulseaudio"),
               {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                QStringLiteral("--disable-shm"), QStringLiteral("--log-level=error"), QStringLiteral("-L"),
                QStringLiteral("module-null-sink"), QStringLiteral("-L"),
                QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
  if (!server.waitForStarted(5000) || !waitUntil([&] { return QFileInfo::exists(socket); }, 10000))
    return false;
  qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
  return true;
}

} // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR SUFFIX\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString suffix = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(out);
  QTemporaryDir home;

  static QtSystemInfo systemInfo;
  static QtWorkspace workspace;
  ConfigObject& config =
      ProcessSetup::wireServices(systemInfo, workspace, std::make_shared<MemoryPreferencesStore>());
  config.setRecordPath(home.filePath(QStringLiteral("orvanerecord")).toStdString());
  // Opus: the player shows a format the media framework reads through the program's device.
  config.setAudioFormat(AudioFormat::Opus);

  QProcess soundServer;
  if (!startSoundServer(soundServer, home))
    std::fprintf(stderr, "pulseaudio did not start: the player will have no sound output\n");

  QProcess simulator;
  simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  simulator.start(QStringLiteral(ORVANE_SKYPE_SIM),
                  {QStringLiteral("--scenario"), QStringLiteral("-"), QStringLiteral("--full-name"),
                   QStringLiteral("Ann Example"), QStringLiteral("--log"),
                   home.filePath(QStringLiteral("sim.log"))});
  if (!simulator.waitForStarted(10000))
    return 1;
  simulator.write(kScenario);
  waitUntil([] { return DBusSkypeAPI().isSkypeRunning(); }, 10000);

  static DBusSkypeAPI api;
  ProcessSetup::wireLink(api);
  DesktopApplication program;
  MainWindow& window = program.window();
  window.resize(900, 720);
  program.show();
  MainWindowController& controller = program.controller();
  RecordListModel& model = *program.list().model();
  int failures = 0;

  if (!waitUntil(
          [&] {
            return controller.callStatusText()->text().isEmpty() && model.rowCount() == 3 &&
                   !model.isEmptyLibrary();
          },
          60000)) {
    std::fprintf(stderr, "the three calls did not end as recordings\n");
    ++failures;
  }
  if (!waitUntil([&] { return MainWindowController::imageName(controller.toolbarRecord()) == "record2.png"; },
                 kWaitMs)) {
    std::fprintf(stderr, "the fourth call did not start recording\n");
    ++failures;
  }
  failures += !save(window, out + QStringLiteral("/main-recording-%1.png").arg(suffix));
  // The call in progress as the list's top card, once the client has told its partner and its
  // duration has run a little.
  if (!waitUntil(
          [&] {
            const QModelIndex top = model.index(0);
            return top.data(RecordListModel::IsLiveRole).toBool() &&
                   top.data(RecordListModel::PartnerRole).toString() == QStringLiteral("sam.berg") &&
                   top.data(RecordListModel::DurationSecondsRole).toLongLong() >= 2;
          },
          kWaitMs)) {
    std::fprintf(stderr, "the fourth call has no card in progress\n");
    ++failures;
  }
  failures += !save(window, out + QStringLiteral("/live-recording-%1.png").arg(suffix));

  simulator.write("finish 14\n");
  simulator.closeWriteChannel();
  if (!waitUntil([&] { return model.rowCount() == 4 && controller.callStatusText()->text().isEmpty(); },
                 kWaitMs)) {
    std::fprintf(stderr, "the fourth call did not end as a recording\n");
    ++failures;
  }
  failures += !save(window, out + QStringLiteral("/main-idle-%1.png").arg(suffix));

  // The longest call, playing, a second in.
  LibraryView& list = program.list();
  QString longest;
  qint64 longestSeconds = -1;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row);
    const qint64 seconds = QTime(0, 0).secsTo(
        QTime::fromString(index.data(RecordListModel::DurationTextRole).toString(), "HH:mm:ss"));
    if (seconds > longestSeconds) {
      longestSeconds = seconds;
      longest = index.data(RecordListModel::FileNameRole).toString();
    }
  }
  list.showRecording(longest);
  list.playRecording(longest);
  PlaybackBar& bar = *list.playbackBar();
  if (!waitUntil(
          [&] {
            return !bar.seekBar()->waveform().peaks.empty() && bar.player() &&
                   bar.player()->position() > 1000;
          },
          kWaitMs) ||
      !bar.message().isEmpty()) {
    std::fprintf(stderr, "the recording did not play: %s\n", qPrintable(bar.message()));
    ++failures;
  }
  failures += !save(window, out + QStringLiteral("/playing-%1.png").arg(suffix));
  bar.stop();

  for (int page : {PreferencesWindowController::kRecordingPage, PreferencesWindowController::kAboutPage}) {
    PreferencesWindowController preferences(config, EventCenter::defaultCenter(), &window);
    preferences.showPreferencesPages(page);
    preferences.window()->show();
    const char* name = page == PreferencesWindowController::kAboutPage ? "about" : "preferences";
    failures += !save(*preferences.window(),
                      out + QStringLiteral("/%1-%2.png").arg(QString::fromLatin1(name), suffix));
  }

  simulator.terminate();
  simulator.waitForFinished(5000);
  soundServer.terminate();
  soundServer.waitForFinished(5000);
  return failures == 0 ? 0 : 1;
}
