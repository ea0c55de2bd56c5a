#pragma once

#include <string>

// Opens files and web addresses with the user's default applications and shows files in the file
// manager. Results tell whether the request could be handed on, not whether anything opened.
class Workspace {
public:
  virtual ~Workspace() = default;
  virtual bool openUrl(const std::string& url) = 0;
  virtual bool openFile(const std::string& path) = 0;
  virtual bool selectFile(const std::string& path) = 0;
};

// For programs without a desktop: logs what it was asked to open.
class LoggingWorkspace : public Workspace {
public:
  bool openUrl(const std::string& url) override;
  bool openFile(const std::string& path) override;
  bool selectFile(const std::string& path) override;
};
