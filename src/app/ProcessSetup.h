#pragma once

#include <memory>

class ConfigObject;
class PreferencesStore;
class SkypeAPI;
class SystemInfo;
class Workspace;

// What a recorder process wires before anything uses it. The program, the screenshot tool and the
// desktop end-to-end test all go through here, so they run on the same wiring.
class ProcessSetup {
public:
  // The program: the organisation and application names that place the settings file, the
  // desktop's system information and workspace, the settings in that file, and the link over api.
  static ConfigObject& wireDesktop(SkypeAPI& api);
  // The platform services, the Qt event loop as the main queue, and the shared settings over
  // store. Returns the shared settings. The services must outlive the process's threads.
  static ConfigObject& wireServices(SystemInfo& systemInfo, Workspace& workspace,
                                    std::shared_ptr<PreferencesStore> store);
  // The shared link over api; the call registry takes what it reports about calls.
  static void wireLink(SkypeAPI& api);
};
