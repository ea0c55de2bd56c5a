#include "platform/UnixSignalWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_sockets[2] = {-1, -1};

void onSignal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const auto written = ::write(g_sockets[1], &byte, 1);
  errno = saved;
}
} // namespace

UnixSignalWatcher& UnixSignalWatcher::instance() {
  // Lives to the end of the process: a signal may arrive at any time.
  static auto* watcher = new UnixSignalWatcher;
  return *watcher;
}

UnixSignalWatcher::UnixSignalWatcher() : QObject(nullptr) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_sockets) != 0)
    return;
  // A burst of signals must never block the handler.
  ::fcntl(g_sockets[1], F_SETFL, ::fcntl(g_sockets[1], F_GETFL) | O_NONBLOCK);
  m_notifier = new QSocketNotifier(g_sockets[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::readPending);
}

void UnixSignalWatcher::watch(std::initializer_list<int> numbers) {
  if (!m_notifier)
    return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : numbers)
    ::sigaction(number, &action, nullptr);
}

void UnixSignalWatcher::restoreDefault(std::initializer_list<int> numbers) {
  for (int number : numbers)
    std::signal(number, SIG_DFL);
}

void UnixSignalWatcher::readPending() {
  char number = 0;
  if (::read(g_sockets[0], &number, 1) == 1)
    emit received(number);
}
