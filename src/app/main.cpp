#include "app/DesktopApplication.h"
#include "app/HeadlessRecorder.h"
#include "app/RecoveryService.h"
#include "config/ConfigObject.h"
#include "platform/AppIdentity.h"
#include "platform/DBusSkypeAPI.h"
#include "platform/QSettingsPreferencesStore.h"
#include "platform/QtMainQueue.h"
#include "platform/QtSystemInfo.h"
#include "platform/QtWorkspace.h"
#include "skype/SkypeObject.h"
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
}
} // namespace

int main(int argc, char* argv[]) {
  // Without a window no display is needed, so no GUI application object is made.
  if (HeadlessRecorder::requested(argc, argv)) {
    QCoreApplication app(argc, argv);
    DBusSkypeAPI api;
    wireProcess(api);
    RecoveryService recovery;
    recovery.start();
    return runHeadlessRecorder(app, api);
  }
  QApplication app(argc, argv);
  DBusSkypeAPI api;
  wireProcess(api);
  // What an earlier run left unsaved, before the link attaches.
  RecoveryService recovery;
  recovery.start();
  return runDesktopApplication(app);
}
