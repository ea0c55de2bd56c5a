#include "app/DesktopApplication.h"

#include "app/AppDelegate.h"
#include "app/ApplicationCallService.h"
#include "app/MainWindow.h"
#include "app/MainWindowController.h"
#include "app/OpenFailureMessage.h"
#include "app/RunningInstance.h"
#include "app/SaveNotifier.h"
#include "config/ConfigObject.h"
#include "events/EventCenter.h"
#include "library/LibraryView.h"
#include "library/NamedImage.h"
#include "platform/QtHttpClient.h"
#include "platform/QtWorkspace.h"
#include "preferences/PreferencesWindowController.h"
#include "recording/RecordSaver.h"
#include "update/UpdateCheck.h"
#include "update/UpdateRetryControl.h"
#include "util/AutostartEntry.h"
#include "util/Platform.h"

#include <QApplication>
#include <QSettings>

#include <cstring>

namespace {
// How long update retries may take to end once the loop has finished.
constexpr int kRetryStopMs = 2000;
} // namespace

DesktopApplication::DesktopApplication() : m_window(std::make_unique<MainWindow>()) {
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(NamedImage::icon("record1.png"));
  // Lets Wayland desktops match the window with the installed menu entry and its icon.
  QGuiApplication::setDesktopFileName(QString::fromUtf8(AutostartEntry::kDesktopId));
  UpdateCheck::setHttpClient(std::make_shared<QtHttpClient>());

  ConfigObject& config = ConfigObject::shareObj();
  EventCenter& center = EventCenter::defaultCenter();
  MainWindow* window = m_window.get();
  auto showPreferences = [&config, &center, window](int page) {
    PreferencesWindowController::openModal(page, config, center, window);
  };

  MainWindowController::Environment controllerEnvironment;
  controllerEnvironment.terminate = [this] {
    if (m_delegate)
      m_delegate->quitWhenIdle();
  };
  controllerEnvironment.showPreferences = showPreferences;
  m_controller = new MainWindowController(window, controllerEnvironment);
  // The list controller connects to the client as the last step of its set-up.
  m_list = new LibraryView(window);
  window->setCentralWidget(m_list);

  AppDelegate::Environment delegateEnvironment;
  delegateEnvironment.window = window;
  delegateEnvironment.showPreferences = showPreferences;
  m_delegate = std::make_unique<AppDelegate>(delegateEnvironment);
  m_delegate->applicationDidFinishLaunching();
  m_applications = std::make_unique<ApplicationCallService>();
  m_applications->start();

  SaveNotifier::Environment notifierEnvironment;
  notifierEnvironment.showRecording = [this](const QString& path) {
    bringToFront();
    if (!path.isEmpty())
      m_list->showRecording(path);
  };
  m_notifier = std::make_unique<SaveNotifier>(notifierEnvironment);

  if (auto* workspace = dynamic_cast<QtWorkspace*>(&Platform::workspace())) {
    QObject::connect(workspace, &QtWorkspace::openFailed, window, [window, &config](const QString& target) {
      OpenFailureMessage::show(window, target, config.applang());
    });
  }
}

DesktopApplication::~DesktopApplication() {
  m_notifier.reset();
  {
    QSettings settings;
    m_window->saveWindowState(settings);
  }
  // A recording still running is stopped and saved before the window goes.
  m_applications.reset();
  m_delegate.reset();
  m_window.reset();
  UpdateRetryControl::shared()->stop(kRetryStopMs);
  UpdateCheck::setHttpClient(nullptr);
}

bool DesktopApplication::startHiddenRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], AutostartEntry::kStartHiddenOption) == 0)
      return true;
  }
  return false;
}

void DesktopApplication::show() {
  const QSettings settings;
  m_window->restoreWindowState(settings);
  m_window->show();
}

void DesktopApplication::showHidden() {
  const QSettings settings;
  m_window->restoreWindowState(settings);
  m_window->showHiddenAtStart();
}

void DesktopApplication::bringToFront() {
  m_window->showNormal();
  m_window->raise();
  m_window->activateWindow();
}

int DesktopApplication::exec(QApplication& app) {
  m_delegate->installSignalHandlers();
  const int result = app.exec();
  // The loop also ends without the delegate (a session manager's quit): no save may be cut short.
  RecordSaver::waitForAll();
  return result;
}

int runDesktopApplication(QApplication& app, RunningInstance* instance, bool hidden) {
  DesktopApplication program;
  if (instance)
    QObject::connect(instance, &RunningInstance::raiseRequested, &app,
                     [&program] { program.bringToFront(); });
  if (hidden)
    program.showHidden();
  else
    program.show();
  return program.exec(app);
}
