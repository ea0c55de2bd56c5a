#pragma once

#include <functional>

// Runs work on the main thread, later and asynchronously (the main queue of the platform).
class MainQueue {
public:
  virtual ~MainQueue() = default;
  virtual void dispatchAsync(std::function<void()> work) = 0;
};

// Runs the work at once on the calling thread: for tools and tests without an event loop.
class ImmediateMainQueue : public MainQueue {
public:
  void dispatchAsync(std::function<void()> work) override { work(); }
};
