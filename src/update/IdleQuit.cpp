#include "update/IdleQuit.h"

#include <utility>

IdleQuit::IdleQuit(std::function<bool()> busy, std::function<void()> quit)
    : m_busy(std::move(busy)), m_quit(std::move(quit)) {}

void IdleQuit::request() {
  m_pending = true;
  poll();
}

bool IdleQuit::poll() {
  if (!m_pending || m_busy())
    return false;
  m_pending = false;
  m_quit();
  return true;
}
