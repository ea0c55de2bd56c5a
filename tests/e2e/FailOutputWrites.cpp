// Preloaded into the recorder by the full-disk checks: while the file named by
// ORVANE_TEST_DISK_FULL exists, every write to a save's output under its temporary name fails as
// on a full disk (ENOSPC); captures, journals and everything else are written as usual.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool diskIsFull() {
  const char* flag = std::getenv("ORVANE_TEST_DISK_FULL");
  struct stat st {};
  return flag && ::stat(flag, &st) == 0;
}

bool isTemporaryOutput(int fd) {
  char link[64];
  char path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  constexpr std::size_t kEndLength = 5; // ".part"
  if (n <= static_cast<ssize_t>(kEndLength))
    return false;
  path[n] = '\0';
  return std::strcmp(path + n - kEndLength, ".part") == 0;
}

bool refused(int fd) {
  if (!diskIsFull() || !isTemporaryOutput(fd))
    return false;
  errno = ENOSPC;
  return true;
}

template <typename Function> Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  using Real = ssize_t (*)(int, const void*, size_t);
  static const Real next = real<Real>("write");
  return refused(fd) ? -1 : next(fd, buffer, count);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  using Real = ssize_t (*)(int, const void*, size_t, off_t);
  static const Real next = real<Real>("pwrite");
  return refused(fd) ? -1 : next(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  using Real = ssize_t (*)(int, const void*, size_t, off_t);
  static const Real next = real<Real>("pwrite64");
  return refused(fd) ? -1 : next(fd, buffer, count, offset);
}
