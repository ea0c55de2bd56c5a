#include "app/DesktopApplication.h"
#include "app/HeadlessRecorder.h"
#include "app/RecoveryService.h"
#include "app/RunningInstance.h"
#include "config/ConfigObject.h"
#include "platform/AppIdentity.h"
#include "platform/DBusSkypeAPI.h"
#include "platform/QSettingsPreferencesStore.h"
#include "platform/QtMainQueue.h"
#include "platform/QtSystemInfo.h"
#include "platform/QtWorkspace.h"
#include "recording/CallManager.h"
#include "skype/SkypeObject.h"
#include "util/InstanceLock.h"
#include "util/Log.h"
#include "util/Platform.h"

#include <QApplication>

namespace {
// The platform services and the client link, wired once before anything uses them.
void wireProcess(SkypeAPI& api) {
  QCoreApplication::setOrganizationName(AppIdentity::kOrganization);
  QCoreApplication::setApplicationName(AppIdentity::kApplication);

  static QtSystemInfo systemInfo;
  static QtWorkspace workspace;
  static QtMainQueue mainQueue;
  Platform::setSystemInfo(&systemInfo);
  Platform::setWorkspace(&workspace);
  Platform::setMainQueue(&mainQueue);
  ConfigObject::setSharedStore(std::make_shared<QSettingsPreferencesStore>());
  ConfigObject::shareObj();
  SkypeObject::setSharedAPI(&api);
  SkypeObject::setSharedCallReports(&CallManager::SingleCallManager());
}

// A second recorder of the same user would take the first one's live captures for interrupted ones.
bool lockForThisUser(InstanceLock& lock) {
  if (lock.acquire(InstanceLock::defaultPath()) == InstanceLock::State::Held)
    return true;
  logLine("Another Orvane Recorder is already running for this user (" + InstanceLock::defaultPath() +
          "): not starting a second one");
  return false;
}
} // namespace

int main(int argc, char* argv[]) {
  // Without a window no display is needed, so no GUI application object is made.
  if (HeadlessRecorder::requested(argc, argv)) {
    QCoreApplication app(argc, argv);
    InstanceLock lock;
    if (!lockForThisUser(lock))
      return 1;
    DBusSkypeAPI api;
    wireProcess(api);
    RecoveryService recovery;
    recovery.start();
    return runHeadlessRecorder(app, api);
  }
  QApplication app(argc, argv);
  RunningInstance instance;
  if (instance.claim() == RunningInstance::Claim::OtherRunning) {
    const bool shown = RunningInstance::raiseRunning();
    logLine(shown ? "Orvane Recorder is already running: showed its window"
                  : "Orvane Recorder is already running");
    return 0;
  }
  InstanceLock lock;
  if (!lockForThisUser(lock))
    return 1;
  DBusSkypeAPI api;
  wireProcess(api);
  // What an earlier run left unsaved, before the link attaches.
  RecoveryService recovery;
  recovery.start();
  return runDesktopApplication(app, &instance);
}
