// Preloaded into the recorder by the kill-during-save check: the flush of a save's output, written
// under its temporary name, never returns, so the save is caught between writing its output and
// placing it, and the test kills the recorder there.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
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
} // namespace

extern "C" int fdatasync(int fd) {
  if (isTemporaryOutput(fd)) {
    for (;;)
      ::pause();
  }
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}
