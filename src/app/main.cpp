#include "app/DesktopApplication.h"
#include "config/ConfigObject.h"
#include "platform/AppIdentity.h"
#include "platform/QSettingsPreferencesStore.h"
#include "platform/QtMainQueue.h"
#include "platform/QtSystemInfo.h"
#include "platform/QtWorkspace.h"
#include "util/Platform.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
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

  return runDesktopApplication(app);
}
