#pragma once

#include "util/Workspace.h"

// Opens with the desktop's default applications; shows a file through the freedesktop file manager
// interface on the session bus, falling back to opening its folder.
class QtWorkspace : public Workspace {
public:
  bool openUrl(const std::string& url) override;
  bool openFile(const std::string& path) override;
  bool selectFile(const std::string& path) override;
};
