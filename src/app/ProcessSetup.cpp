#include "app/ProcessSetup.h"

#include "config/ConfigObject.h"
#include "platform/AppIdentity.h"
#include "platform/QSettingsPreferencesStore.h"
#include "platform/QtMainQueue.h"
#include "platform/QtSystemInfo.h"
#include "platform/QtWorkspace.h"
#include "recording/CallManager.h"
#include "skype/SkypeObject.h"
#include "util/Platform.h"

#include <QCoreApplication>

ConfigObject& ProcessSetup::wireDesktop(SkypeAPI& api) {
  // Before the store is made: the names place the settings file.
  QCoreApplication::setOrganizationName(AppIdentity::kOrganization);
  QCoreApplication::setApplicationName(AppIdentity::kApplication);
  static QtSystemInfo systemInfo;
  static QtWorkspace workspace;
  ConfigObject& config = wireServices(systemInfo, workspace, std::make_shared<QSettingsPreferencesStore>());
  wireLink(api);
  return config;
}

ConfigObject& ProcessSetup::wireServices(SystemInfo& systemInfo, Workspace& workspace,
                                         std::shared_ptr<PreferencesStore> store) {
  static QtMainQueue mainQueue;
  Platform::setSystemInfo(&systemInfo);
  Platform::setWorkspace(&workspace);
  Platform::setMainQueue(&mainQueue);
  ConfigObject::setSharedStore(std::move(store));
  return ConfigObject::shareObj();
}

void ProcessSetup::wireLink(SkypeAPI& api) {
  SkypeObject::setSharedAPI(&api);
  SkypeObject::setSharedCallReports(&CallManager::SingleCallManager());
}
