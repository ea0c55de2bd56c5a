#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// A file descriptor whose every read, write and close is checked. Writes loop until all bytes are
// out, so a short write (a full disk, a file-size limit) is reported as a failure, never ignored.
class FileHandle {
public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Both open regular files only (a FIFO, device or folder fails at once, without blocking).
  static FileHandle openRead(const std::string& path);
  static FileHandle openReadWrite(const std::string& path);
  // Created files are readable by their owner only (0600).
  // Creates or empties the file.
  static FileHandle createTruncate(const std::string& path);
  // Creates the file; fails when anything (a file, a link) exists at the path.
  static FileHandle createExclusive(const std::string& path);
  static FileHandle openAppend(const std::string& path);

  bool isOpen() const { return m_fd >= 0; }
  int fd() const { return m_fd; }

  // Reads until count bytes or the end of the file; -1 on error.
  ssize_t readFull(void* buffer, std::size_t count);
  ssize_t preadFull(void* buffer, std::size_t count, off_t offset);
  bool writeAll(const void* buffer, std::size_t count);
  bool pwriteAll(const void* buffer, std::size_t count, off_t offset);
  bool seek(off_t offset);
  // Size of the file, -1 on error.
  off_t size() const;
  bool truncate(off_t length);
  // Flushes the file's data to the storage device.
  bool sync();
  // Closes and reports whether the close succeeded; closing a closed handle is success.
  bool close();

private:
  explicit FileHandle(int fd) : m_fd(fd) {}
  int m_fd = -1;
};
