#pragma once

#include "util/SystemInfo.h"

// System information with fixed answers.
class FixedSystemInfo : public SystemInfo {
public:
  std::vector<std::string> languages{"en-US"};
  std::string osVersion = "12\n";
  std::string documents = "/tmp";

  std::vector<std::string> preferredLanguages() const override { return languages; }
  std::string osProductVersion() const override { return osVersion; }
  std::string documentsDirectory() const override { return documents; }
};
