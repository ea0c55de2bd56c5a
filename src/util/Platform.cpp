#include "util/Platform.h"

#include "util/MainQueue.h"
#include "util/SystemInfo.h"
#include "util/Workspace.h"

#include <atomic>

namespace {
std::atomic<SystemInfo*> g_systemInfo{nullptr};
std::atomic<Workspace*> g_workspace{nullptr};
std::atomic<MainQueue*> g_mainQueue{nullptr};
} // namespace

SystemInfo& Platform::systemInfo() {
  static StdSystemInfo fallback;
  SystemInfo* info = g_systemInfo.load();
  return info ? *info : fallback;
}

Workspace& Platform::workspace() {
  static LoggingWorkspace fallback;
  Workspace* workspace = g_workspace.load();
  return workspace ? *workspace : fallback;
}

MainQueue& Platform::mainQueue() {
  static ImmediateMainQueue fallback;
  MainQueue* queue = g_mainQueue.load();
  return queue ? *queue : fallback;
}

void Platform::setSystemInfo(SystemInfo* info) {
  g_systemInfo = info;
}
void Platform::setWorkspace(Workspace* workspace) {
  g_workspace = workspace;
}
void Platform::setMainQueue(MainQueue* queue) {
  g_mainQueue = queue;
}
