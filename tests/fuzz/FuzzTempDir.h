#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A private folder for the files one fuzzer process writes, removed when the process ends.
class FuzzTempDir {
public:
  FuzzTempDir();
  ~FuzzTempDir();
  FuzzTempDir(const FuzzTempDir&) = delete;
  FuzzTempDir& operator=(const FuzzTempDir&) = delete;

  // path + "/" + name
  std::string file(const std::string& name) const;
  // Replaces the file with the bytes; false when it cannot be written.
  static bool write(const std::string& path, const std::uint8_t* data, std::size_t size);
  // Size in bytes, or -1 when the file does not exist.
  static long long fileSize(const std::string& path);

private:
  std::string m_path;
};
