#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

// Keeps the update check's retry threads: they pause here between attempts, and stopping ends every
// pause at once and lets the process wait for the threads before it exits.
class UpdateRetryControl {
public:
  // The process's control, stopped by the application when it quits.
  static std::shared_ptr<UpdateRetryControl> shared();

  // Waits the given seconds; returns early, with false, once stopped.
  bool pause(unsigned seconds);
  bool stopped() const;
  // Ends every pause and keeps new retries from starting; waits up to timeoutMs for running threads.
  void stop(int timeoutMs);

  // Bookkeeping of live retry threads; threadStarted answers false once stopped.
  bool threadStarted();
  void threadEnded();
  std::size_t runningThreads() const;

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopped = false;
  std::size_t m_running = 0;
};
