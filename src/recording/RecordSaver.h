#pragma once

#include "recording/SaveRequest.h"

#include <cstddef>
#include <functional>

class EventCenter;

// Runs the save of every stopped recording on a thread of its own and keeps track of them, so the
// process can wait for running saves before it exits.
class RecordSaver {
public:
  // Starts a new save thread for the request and returns at once; the result events go to the
  // process's event centre. finished, if given, runs on the save thread once the save is over.
  static void startSave(SaveRequest request, std::function<void()> finished = {});
  // The same with the event centre given (it must outlive the save).
  static void startSave(SaveRequest request, EventCenter& events, std::function<void()> finished = {});
  // Blocks until every save started so far has finished.
  static void waitForAll();
  static std::size_t runningCount();
};
