#pragma once

#include "recording/SaveRequest.h"

#include <cstddef>

// Runs the save of every stopped recording on a thread of its own and keeps track of them, so the
// process can wait for running saves before it exits.
class RecordSaver {
public:
  // Starts a new save thread for the request and returns at once.
  static void startSave(SaveRequest request);
  // Blocks until every save started so far has finished.
  static void waitForAll();
  static std::size_t runningCount();
};
