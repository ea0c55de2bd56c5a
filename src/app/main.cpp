#include "app/DesktopApplication.h"
#include "app/HeadlessRecorder.h"
#include "app/ProcessSetup.h"
#include "app/RecoveryService.h"
#include "app/RunningInstance.h"
#include "platform/DBusSkypeAPI.h"
#include "util/InstanceLock.h"
#include "util/Log.h"

#include <QApplication>

namespace {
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
    ProcessSetup::wireDesktop(api);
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
  ProcessSetup::wireDesktop(api);
  // What an earlier run left unsaved, before the link attaches.
  RecoveryService recovery;
  recovery.start();
  return runDesktopApplication(app, &instance);
}
