#include "FuzzTempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

FuzzTempDir::FuzzTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    std::abort();
  m_path = pattern;
}

FuzzTempDir::~FuzzTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string FuzzTempDir::file(const std::string& name) const {
  return m_path + "/" + name;
}

bool FuzzTempDir::write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

long long FuzzTempDir::fileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}
