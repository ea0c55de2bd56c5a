#pragma once

#include "util/MainQueue.h"

// Queues work into the Qt event loop of the application's thread.
class QtMainQueue : public MainQueue {
public:
  void dispatchAsync(std::function<void()> work) override;
};
