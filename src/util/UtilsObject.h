#pragma once

#include <string>

// Stateless services shared by several subsystems.
class UtilsObject {
public:
  // The user's first preferred language ("zh-Hans", "en-US"); empty when the list is empty.
  static std::string getPreferredLanguage();
  static std::string getAppVersion();
  // The operating system's version with the version tool's line end, not trimmed.
  static std::string osVersion();
  static void openHelpURL();
  static void openHomeURL();

  // The maker's web site: ORVANE_WEB_HOST from the environment, else the build setting.
  static std::string webHost();
  static std::string helpURL();
  static std::string homeURL();
};
