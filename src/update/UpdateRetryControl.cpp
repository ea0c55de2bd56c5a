#include "update/UpdateRetryControl.h"

#include <chrono>

std::shared_ptr<UpdateRetryControl> UpdateRetryControl::shared() {
  static const std::shared_ptr<UpdateRetryControl> control = std::make_shared<UpdateRetryControl>();
  return control;
}

bool UpdateRetryControl::pause(unsigned seconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_stopped; });
  return !m_stopped;
}

bool UpdateRetryControl::stopped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopped;
}

void UpdateRetryControl::stop(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_stopped = true;
  m_changed.notify_all();
  m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_running == 0; });
}

bool UpdateRetryControl::threadStarted() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopped)
    return false;
  ++m_running;
  return true;
}

void UpdateRetryControl::threadEnded() {
  std::lock_guard<std::mutex> lock(m_mutex);
  --m_running;
  m_changed.notify_all();
}

std::size_t UpdateRetryControl::runningThreads() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}
