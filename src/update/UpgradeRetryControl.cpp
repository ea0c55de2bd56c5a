#include "update/UpgradeRetryControl.h"

#include <chrono>

std::shared_ptr<UpgradeRetryControl> UpgradeRetryControl::shared() {
  static const std::shared_ptr<UpgradeRetryControl> control = std::make_shared<UpgradeRetryControl>();
  return control;
}

bool UpgradeRetryControl::pause(unsigned seconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_stopped; });
  return !m_stopped;
}

bool UpgradeRetryControl::stopped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopped;
}

void UpgradeRetryControl::stop(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_stopped = true;
  m_changed.notify_all();
  m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_running == 0; });
}

bool UpgradeRetryControl::threadStarted() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stopped)
    return false;
  ++m_running;
  return true;
}

void UpgradeRetryControl::threadEnded() {
  std::lock_guard<std::mutex> lock(m_mutex);
  --m_running;
  m_changed.notify_all();
}

std::size_t UpgradeRetryControl::runningThreads() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}
