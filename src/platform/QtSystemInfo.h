#pragma once

#include "util/SystemInfo.h"

// The user's languages from the environment, else from Qt's UI languages; the documents folder from
// QStandardPaths (which follows the XDG user directories).
class QtSystemInfo : public SystemInfo {
public:
  std::vector<std::string> preferredLanguages() const override;
  std::string osProductVersion() const override;
  std::string documentsDirectory() const override;
};
