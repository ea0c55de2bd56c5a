#pragma once

class SystemInfo;
class Workspace;
class MainQueue;

// The process's platform services, wired once at start (main, or a test). Until then each answers
// with a standard-library fallback, so core code and tools work without a desktop.
namespace Platform {
SystemInfo& systemInfo();
Workspace& workspace();
MainQueue& mainQueue();

// Not owned; pass nullptr to go back to the fallback.
void setSystemInfo(SystemInfo* info);
void setWorkspace(Workspace* workspace);
void setMainQueue(MainQueue* queue);
} // namespace Platform
