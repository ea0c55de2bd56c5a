#include "util/Workspace.h"

#include "util/Log.h"

bool LoggingWorkspace::openUrl(const std::string& url) {
  logLine("open " + url);
  return false;
}

bool LoggingWorkspace::openFile(const std::string& path) {
  logLine("open " + path);
  return false;
}

bool LoggingWorkspace::selectFile(const std::string& path) {
  logLine("show " + path);
  return false;
}
