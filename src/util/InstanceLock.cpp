#include "util/InstanceLock.h"

#include "util/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr const char* kLockName = "orvane-recorder.lock";
} // namespace

InstanceLock::~InstanceLock() {
  if (m_fd >= 0)
    ::close(m_fd);
}

InstanceLock::State InstanceLock::acquire(const std::string& path) {
  if (m_fd >= 0)
    return State::Held;
  // No links: in a shared folder another user could point the name at a file of ours.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    logLine("Cannot open the lock file " + path + ": " + std::strerror(errno) + "; running without it");
    return State::Held;
  }
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return State::HeldByOther;
    logLine("Cannot lock " + path + ": " + std::strerror(error) + "; running without it");
    return State::Held;
  }
  m_fd = fd;
  return State::Held;
}

std::string InstanceLock::defaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    return std::string(runtime) + "/" + kLockName;
  return "/tmp/orvane-recorder-" + std::to_string(::getuid()) + ".lock";
}
