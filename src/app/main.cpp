#include "app/DesktopApplication.h"
#include "app/HeadlessRecorder.h"
#include "app/ProcessSetup.h"
#include "app/RecoveryService.h"
#include "app/RunningInstance.h"
#include "platform/DBusSkypeAPI.h"
#include "util/InstanceLock.h"
#include "util/Log.h"

#include <QApplication>

#include <memory>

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
  const bool headless = HeadlessRecorder::requested(argc, argv);
  const bool hidden = DesktopApplication::startHiddenRequested(argc, argv);
  // Without a window no display is needed, so no GUI application object is made.
  std::unique_ptr<QCoreApplication> app;
  if (headless)
    app = std::make_unique<QCoreApplication>(argc, argv);
  else
    app = std::make_unique<QApplication>(argc, argv);
  RunningInstance instance;
  if (!headless && instance.claim() == RunningInstance::Claim::OtherRunning) {
    // The session's autostart of a recorder that already runs leaves its window as it is.
    if (hidden) {
      logLine("Orvane Recorder is already running");
      return 0;
    }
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
  if (headless)
    return runHeadlessRecorder(*app, api);
  return runDesktopApplication(static_cast<QApplication&>(*app), &instance, hidden);
}
