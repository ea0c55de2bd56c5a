#include "app/AppDelegate.h"

#include "app/MainWindow.h"
#include "app/QuitProgressWindow.h"
#include "config/ConfigObject.h"
#include "events/EventNames.h"
#include "library/NamedImage.h"
#include "platform/QueuedWork.h"
#include "platform/UnixSignalWatcher.h"
#include "preferences/PreferencesWindowController.h"
#include "recording/CallManager.h"
#include "recording/RecordSaver.h"
#include "recording/SkypeCallObject.h"
#include "update/IdleQuit.h"
#include "update/UpdateRetryControl.h"
#include "util/Log.h"
#include "util/Platform.h"
#include "util/UtilsObject.h"
#include "util/Workspace.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

const std::vector<LocalizedText> kTexts = {
    {"mi_root", "Orvane Recorder", "Orvane Recorder"},
    {"mi_about", "About", "关于"},
    {"mi_openinfinder", "Show records in File Manager", "在文件管理器中显示录音"},
    {"mi_preference", "Preferences", "首选项"},
    {"mi_quit", "Quit Orvane Recorder", "退出"},
    {"mi_help", "Help", "帮助"},
    {"mi_help_help", "Web home", "访问网站"},
    // The tray icon's tool tip while a call is recorded.
    {"tray_recording", "Orvane Recorder - Recording...", "Orvane Recorder - 正在录音中..."},
    {"quit_while_recording", "Stop recording and quit?", "停止录音并退出？"},
    {"quit_while_recording_detail", "The call's recording is saved before the program ends.",
     "程序退出前会先保存本次通话的录音。"},
    {"quit_stop_and_quit", "Stop and Quit", "停止并退出"},
    {"quit_cancel", "Cancel", "取消"},
    {"tray_show", "Show Window", "显示窗口"},
    {"tray_record", "Record", "录音"},
    {"tray_stop", "Stop Recording", "停止录音"},
    {"tray_still_running",
     "Orvane Recorder keeps running in the system tray and records your calls. Quit it from the tray's menu.",
     "Orvane Recorder 会继续在系统托盘中运行并为您的通话录音。可以从托盘菜单中退出。"},
};

constexpr const char* kDockMenuTitle = "DockMenu";
constexpr const char* kDockMenuKeyEquivalent = "DockMenu_openRecod";
// Idle must not look like recording: the red record images are kept for the record button.
constexpr const char* kTrayIdle = "tray_idle.png";
constexpr const char* kTrayRecording = "record2.png";
// Set once the user has been told that closing the window leaves the program in the tray.
constexpr const char* kTrayNoticeKey = "MainWindow/trayNoticeShown";
// Retry threads of update checks get this long to end when the application quits.
constexpr int kRetryStopMs = 2000;
// How often a quit the update service asked for looks whether the recorder has become idle.
constexpr int kIdleQuitPollMs = 250;

} // namespace

AppDelegate::AppDelegate(Environment environment) : QObject(nullptr), m_env(std::move(environment)) {
  if (!m_env.config)
    m_env.config = &ConfigObject::shareObj();
  if (!m_env.calls)
    m_env.calls = &CallManager::SingleCallManager();
  if (!m_env.center)
    m_env.center = &EventCenter::defaultCenter();
  if (!m_env.runningSaves)
    m_env.runningSaves = [] { return RecordSaver::runningCount(); };
  if (!m_env.quit)
    m_env.quit = [] { QCoreApplication::quit(); };
  if (!m_env.showPreferences) {
    ConfigObject* config = m_env.config;
    EventCenter* center = m_env.center;
    MainWindow* window = m_env.window;
    m_env.showPreferences = [config, center, window](int page) {
      PreferencesWindowController::openModal(page, *config, *center, window);
    };
  }
}

AppDelegate::~AppDelegate() {
  m_observers.clear();
}

QuitProgressWindow* AppDelegate::quitProgressWindow() const {
  return m_quitWindow;
}

void AppDelegate::applicationDidFinishLaunching() {
  applyTexts();
  buildMenus();
  applyMenuTitle();

  m_appDockMenu = std::make_unique<QMenu>(QString::fromUtf8(kDockMenuTitle));
  m_appDockMenu->setObjectName(QString::fromUtf8(kDockMenuTitle));
  QAction* openFolder = m_appDockMenu->addAction(QString::fromStdString(m_lang.text("mi_openinfinder")));
  openFolder->setObjectName(QString::fromUtf8(kDockMenuKeyEquivalent));
  openFolder->setData(QString::fromUtf8(kDockMenuKeyEquivalent));
  connect(openFolder, &QAction::triggered, this, [this] { dockMenuOpenRecordFolder(); });

  buildTray();
}

void AppDelegate::applyTexts() {
  m_lang.applyTexts(kTexts, m_env.config->applang());
}

void AppDelegate::buildMenus() {
  QMenuBar* bar = m_env.window->menuBar();
  QMenu* root = bar->addMenu(QString());
  root->setObjectName(QStringLiteral("miRoot"));
  m_miRoot = root->menuAction();
  m_miRoot_about = root->addAction(QString());
  m_miRoot_showRecordInFinder = root->addAction(QString());
  root->addSeparator();
  m_miRoot_Preference = root->addAction(QString());
  m_miRoot_Preference->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  root->addSeparator();
  m_miRoot_quit = root->addAction(QString());
  m_miRoot_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  m_miRoot_quit->setMenuRole(QAction::QuitRole);

  QMenu* help = bar->addMenu(QString());
  help->setObjectName(QStringLiteral("miHelp"));
  m_miHelp = help->menuAction();
  m_miHelp_help = help->addAction(QString());

  connect(m_miRoot_about, &QAction::triggered, this, [this] { menuShowAbout(); });
  connect(m_miRoot_showRecordInFinder, &QAction::triggered, this, [this] { menuShowRecordInFileManager(); });
  connect(m_miRoot_Preference, &QAction::triggered, this, [this] { menuShowPreferences(); });
  connect(m_miRoot_quit, &QAction::triggered, this, [this] { menuQuit(); });
  connect(m_miHelp_help, &QAction::triggered, this, [this] { menuShowHelp(); });
}

void AppDelegate::applyMenuTitle() {
  auto set = [this](QAction* item, const char* key) {
    item->setText(QString::fromStdString(m_lang.text(key)));
  };
  set(m_miRoot, "mi_root");
  set(m_miRoot_about, "mi_about");
  set(m_miRoot_showRecordInFinder, "mi_openinfinder");
  set(m_miRoot_Preference, "mi_preference");
  set(m_miRoot_quit, "mi_quit");
  set(m_miHelp, "mi_help");
  set(m_miHelp_help, "mi_help_help");
}

void AppDelegate::buildTray() {
  const bool trayAvailable = m_env.useTray && QSystemTrayIcon::isSystemTrayAvailable();
  // Without a tray nothing could bring a hidden window back, so closing then minimises.
  m_env.window->setCanHide(trayAvailable);
  connect(m_env.window, &MainWindow::hiddenToTray, this, [this] { noteKeptInTray(); });

  m_trayMenu = std::make_unique<QMenu>();
  m_trayShow = m_trayMenu->addAction(QString::fromStdString(m_lang.text("tray_show")));
  connect(m_trayShow, &QAction::triggered, this, [this] { applicationShouldHandleReopen(false); });
  m_trayRecord = m_trayMenu->addAction(QString());
  connect(m_trayRecord, &QAction::triggered, this,
          [this] { m_env.calls->toggleRecordingOfUnfinishedCall(); });
  connect(m_trayMenu.get(), &QMenu::aboutToShow, this, [this] { updateTrayRecordAction(); });
  updateTrayRecordAction();
  m_trayMenu->addSeparator();
  m_trayMenu->addActions(m_appDockMenu->actions());
  m_trayMenu->addSeparator();
  m_trayQuit = m_trayMenu->addAction(QString::fromStdString(m_lang.text("mi_quit")));
  connect(m_trayQuit, &QAction::triggered, this, [this] { menuQuit(); });
  if (!trayAvailable)
    return;

  m_tray = new QSystemTrayIcon(this);
  m_tray->setContextMenu(m_trayMenu.get());
  showRecordingInTray(m_env.calls->haveRecording());
  connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
      applicationShouldHandleReopen(m_env.window->isVisible() && !m_env.window->isMinimized());
  });
  auto follow = [this](bool recording) {
    return [this, recording](const EventPayload&) {
      QueuedWork::later(this, [this, recording] { showRecordingInTray(recording); });
    };
  };
  m_observers.add(m_env.center->addObserver(EventName::StartRecord, follow(true)));
  m_observers.add(m_env.center->addObserver(EventName::StopRecord, follow(false)));
  m_tray->show();
}

void AppDelegate::updateTrayRecordAction() {
  const bool recording = m_env.calls->haveRecording();
  m_trayRecord->setText(QString::fromStdString(m_lang.text(recording ? "tray_stop" : "tray_record")));
  m_trayRecord->setEnabled(recording || m_env.calls->canToggleRecording());
}

void AppDelegate::noteKeptInTray() {
  QSettings defaultState;
  QSettings& state = m_env.state ? *m_env.state : defaultState;
  if (state.value(QString::fromUtf8(kTrayNoticeKey)).toBool())
    return;
  state.setValue(QString::fromUtf8(kTrayNoticeKey), true);
  auto* box = new QMessageBox(QMessageBox::Information, QString::fromStdString(m_lang.text("mi_root")),
                              QString::fromStdString(m_lang.text("tray_still_running")), QMessageBox::Ok);
  box->setObjectName(QStringLiteral("keptInTray"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
}

void AppDelegate::showRecordingInTray(bool recording) {
  if (m_trayRecord)
    updateTrayRecordAction();
  if (!m_tray)
    return;
  m_tray->setIcon(NamedImage::icon(recording ? kTrayRecording : kTrayIdle));
  m_tray->setToolTip(recording ? QString::fromStdString(m_lang.text("tray_recording"))
                               : QString::fromStdString(m_lang.text("mi_root")));
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (hasVisibleWindows)
    return false;
  MainWindow* window = m_env.window;
  window->showNormal();
  window->raise();
  window->activateWindow();
  return true;
}

void AppDelegate::dockMenuOpenRecordFolder() {
  Platform::workspace().openFile(m_env.config->recordPath());
}

void AppDelegate::menuShowPreferences() {
  m_env.showPreferences(PreferencesWindowController::kRecordingPage);
}

void AppDelegate::menuShowAbout() {
  m_env.showPreferences(PreferencesWindowController::kAboutPage);
}

void AppDelegate::menuShowHelp() {
  UtilsObject::openHelpURL();
}

void AppDelegate::menuQuit() {
  if (!m_env.calls->haveRecording()) {
    terminate();
    return;
  }
  if (m_quitQuestion) {
    m_quitQuestion->raise();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, QString::fromStdString(m_lang.text("mi_root")),
                              QString::fromStdString(m_lang.text("quit_while_recording")),
                              QMessageBox::NoButton, m_env.window);
  box->setObjectName(QStringLiteral("quitWhileRecording"));
  box->setInformativeText(QString::fromStdString(m_lang.text("quit_while_recording_detail")));
  QPushButton* stop =
      box->addButton(QString::fromStdString(m_lang.text("quit_stop_and_quit")), QMessageBox::AcceptRole);
  QPushButton* cancel =
      box->addButton(QString::fromStdString(m_lang.text("quit_cancel")), QMessageBox::RejectRole);
  // Going on recording is the safe answer to a stray Enter.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box, stop] {
    if (box->clickedButton() == stop)
      terminate();
  });
  m_quitQuestion = box;
  box->open();
}

void AppDelegate::terminate() {
  if (m_quitting)
    return;
  m_quitting = true;
  UpdateRetryControl::shared()->stop(0);
  // A recording cut off here would leave its captures unsaved: stop it so its save starts now.
  if (auto call = m_env.calls->getRecordingObject())
    call->stopRecord();
  m_env.calls->stopOtherRecording();
  if (m_env.runningSaves() == 0) {
    finishQuit();
    return;
  }
  m_quitWindow = new QuitProgressWindow(
      m_env.config->applang(), m_env.runningSaves, [this] { finishQuit(); }, m_env.window);
  m_quitWindow->setWindowModality(Qt::ApplicationModal);
  m_quitWindow->show();
}

void AppDelegate::quitWhenIdle() {
  if (!m_idleQuit) {
    CallManager* calls = m_env.calls;
    auto runningSaves = m_env.runningSaves;
    m_idleQuit = std::make_unique<IdleQuit>(
        [calls, runningSaves] { return calls->haveRecording() || runningSaves() > 0; },
        [this] { terminate(); });
  }
  if (m_idleQuit->pending())
    return;
  m_idleQuit->request();
  if (!m_idleQuit->pending())
    return;
  logLine("Update service asked to quit: waiting until no call is recorded and no save runs");
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this, timer] {
    if (m_idleQuit->poll())
      timer->deleteLater();
  });
  timer->start(kIdleQuitPollMs);
}

void AppDelegate::finishQuit() {
  UpdateRetryControl::shared()->stop(kRetryStopMs);
  if (m_tray)
    m_tray->hide();
  // Qt asks every window to close before it quits; the close-to-tray rule must let this one go.
  m_env.window->setQuitting(true);
  m_env.quit();
}

void AppDelegate::installSignalHandlers() {
  if (m_signalsInstalled)
    return;
  m_signalsInstalled = true;
  UnixSignalWatcher& watcher = UnixSignalWatcher::instance();
  connect(&watcher, &UnixSignalWatcher::received, this, [this](int) { terminate(); });
  watcher.watch({SIGTERM, SIGINT, SIGHUP});
  // The session manager ends the session: recordings are stopped and saved like on SIGTERM.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { terminate(); });
}
