#include "audio/FileHandle.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Recordings, captures and journals hold private conversations: only their owner reads them,
// whatever the umask.
constexpr mode_t kCreateMode = 0600;

int openRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens an existing file only when it is a regular file. O_NONBLOCK keeps the open of a FIFO (or a
// link to one) from waiting for a writer; the check after opening sees what was really opened, so a
// file swapped between a check and the open cannot slip through.
int openRegular(const std::string& path, int flags) {
  const int fd = openRetrying(path, flags | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
} // namespace

FileHandle::~FileHandle() {
  close();
}

FileHandle::FileHandle(FileHandle&& other) noexcept : m_fd(other.m_fd) {
  other.m_fd = -1;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

FileHandle FileHandle::openRead(const std::string& path) {
  return FileHandle(openRegular(path, O_RDONLY));
}

FileHandle FileHandle::openReadWrite(const std::string& path) {
  return FileHandle(openRegular(path, O_RDWR));
}

FileHandle FileHandle::createTruncate(const std::string& path) {
  return FileHandle(openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC));
}

FileHandle FileHandle::createExclusive(const std::string& path) {
  return FileHandle(openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW));
}

FileHandle FileHandle::openAppend(const std::string& path) {
  return FileHandle(openRetrying(path, O_WRONLY | O_CREAT | O_APPEND));
}

namespace {
// Repeats a partial read or write until count bytes moved, the end of the file, or an error; EINTR is
// retried. Answers the bytes moved, or -1 on an error.
template <typename Transfer> ssize_t transferFull(std::size_t count, Transfer transfer) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = transfer(done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}
} // namespace

ssize_t FileHandle::readFull(void* buffer, std::size_t count) {
  auto* out = static_cast<char*>(buffer);
  return transferFull(count, [&](std::size_t done) { return ::read(m_fd, out + done, count - done); });
}

ssize_t FileHandle::preadFull(void* buffer, std::size_t count, off_t offset) {
  auto* out = static_cast<char*>(buffer);
  return transferFull(count, [&](std::size_t done) {
    return ::pread(m_fd, out + done, count - done, offset + static_cast<off_t>(done));
  });
}

// A write that moves nothing cannot make progress: it counts as a failure, like an error.
bool FileHandle::writeAll(const void* buffer, std::size_t count) {
  const auto* in = static_cast<const char*>(buffer);
  return transferFull(count, [&](std::size_t done) { return ::write(m_fd, in + done, count - done); }) ==
         static_cast<ssize_t>(count);
}

bool FileHandle::pwriteAll(const void* buffer, std::size_t count, off_t offset) {
  const auto* in = static_cast<const char*>(buffer);
  return transferFull(count, [&](std::size_t done) {
           return ::pwrite(m_fd, in + done, count - done, offset + static_cast<off_t>(done));
         }) == static_cast<ssize_t>(count);
}

bool FileHandle::seek(off_t offset) {
  return ::lseek(m_fd, offset, SEEK_SET) == offset;
}

off_t FileHandle::size() const {
  struct stat st {};
  if (::fstat(m_fd, &st) != 0)
    return -1;
  return st.st_size;
}

bool FileHandle::truncate(off_t length) {
  return ::ftruncate(m_fd, length) == 0;
}

bool FileHandle::sync() {
  return ::fdatasync(m_fd) == 0;
}

bool FileHandle::close() {
  if (m_fd < 0)
    return true;
  const int fd = m_fd;
  m_fd = -1;
  // Linux releases the descriptor even when close fails; retrying could close someone else's.
  return ::close(fd) == 0;
}
