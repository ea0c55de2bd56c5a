#pragma once

#include "recording/SaveRequest.h"

#include <cstddef>

class ConfigObject;
class EventCenter;

// Runs the save of every stopped recording on a thread of its own and keeps track of them, so the
// process can wait for running saves before it exits.
class RecordSaver {
public:
  // Starts a new save thread for the request and returns at once. The settings are read, and the
  // result events posted, through the process's settings and event centre.
  static void startSave(SaveRequest request);
  // The same with the settings and event centre given (both must outlive the save).
  static void startSave(SaveRequest request, ConfigObject& config, EventCenter& events);
  // Blocks until every save started so far has finished.
  static void waitForAll();
  static std::size_t runningCount();
};
