#include "app/DesktopApplication.h"

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/ManWindowController.h"
#include "config/ConfigObject.h"
#include "library/NamedImage.h"
#include "library/ViewController.h"
#include "platform/QtHttpClient.h"
#include "preferences/ProferenceWindowController.h"
#include "recording/RecordSaver.h"
#include "skype/EventCenter.h"
#include "update/UpgradeObject.h"
#include "update/UpgradeRetryControl.h"

#include <QApplication>

namespace {
// How long update retries may take to end once the loop has finished.
constexpr int kRetryStopMs = 2000;
} // namespace

int runDesktopApplication(QApplication& app) {
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(NamedImage::icon("record1.png"));
  UpgradeObject::setHttpClient(std::make_shared<QtHttpClient>());

  ConfigObject& config = ConfigObject::shareObj();
  EventCenter& center = EventCenter::defaultCenter();
  MainWindow window;
  AppDelegate* delegate = nullptr;
  auto showPreferences = [&config, &center, &window](int page) {
    ProferenceWindowController::openModal(page, config, center, &window);
  };

  ManWindowController::Environment controllerEnvironment;
  controllerEnvironment.terminate = [&delegate] {
    if (delegate)
      delegate->terminate();
  };
  controllerEnvironment.showPreferences = showPreferences;
  new ManWindowController(&window, controllerEnvironment);
  // The list controller connects to the client as the last step of its set-up.
  window.setCentralWidget(new ViewController(&window));

  AppDelegate::Environment delegateEnvironment;
  delegateEnvironment.window = &window;
  delegateEnvironment.showPreferences = showPreferences;
  AppDelegate appDelegate(delegateEnvironment);
  delegate = &appDelegate;
  appDelegate.applicationDidFinishLaunching();
  appDelegate.installSignalHandlers();

  window.show();
  const int result = app.exec();

  // The loop also ends without the delegate (a session manager's quit): no save may be cut short.
  RecordSaver::waitForAll();
  UpgradeRetryControl::shared()->stop(kRetryStopMs);
  UpgradeObject::setHttpClient(nullptr);
  delegate = nullptr;
  return result;
}
