#include "util/UtilsObject.h"

#include "util/Platform.h"
#include "util/SystemInfo.h"
#include "util/Workspace.h"

#include <cstdlib>

namespace {
constexpr const char* kAppVersion = "1.0";
constexpr const char* kHelpPath = "/mac/help.html";
constexpr const char* kHomePath = "/mac";
} // namespace

std::string UtilsObject::getPreferredLanguage() {
  const auto languages = Platform::systemInfo().preferredLanguages();
  return languages.empty() ? std::string() : languages.front();
}

std::string UtilsObject::getAppVersion() {
  return kAppVersion;
}

std::string UtilsObject::osVersion() {
  return Platform::systemInfo().osProductVersion();
}

std::string UtilsObject::webHost() {
  const char* host = std::getenv("ORVANE_WEB_HOST");
  std::string result = host && *host ? host : ORVANE_WEB_HOST;
  while (!result.empty() && result.back() == '/')
    result.pop_back();
  return result;
}

std::string UtilsObject::helpURL() {
  return webHost() + kHelpPath;
}

std::string UtilsObject::homeURL() {
  return webHost() + kHomePath;
}

void UtilsObject::openHelpURL() {
  Platform::workspace().openUrl(helpURL());
}

void UtilsObject::openHomeURL() {
  Platform::workspace().openUrl(homeURL());
}
