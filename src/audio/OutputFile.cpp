#include "audio/OutputFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {
constexpr int kNameAttempts = 1000;

// Moves from to to, failing with EEXIST when anything (a file, a dangling link) is at to.
bool moveWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return false;
  // A file system without the flag: a hard link refuses an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0)
    return false;
  ::unlink(from.c_str());
  return true;
}

std::string numbered(const std::string& path, int n) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string suffix = "-" + std::to_string(n);
  return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}
} // namespace

OutputFile::OutputFile(const std::string& path) : OutputFile(path, std::string()) {}

OutputFile::OutputFile(const std::string& path, const std::string& temporaryFolder) : m_path(path) {
  static std::atomic<unsigned> counter{0};
  const auto slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  if (!temporaryFolder.empty())
    folder = temporaryFolder.back() == '/' ? temporaryFolder : temporaryFolder + "/";
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto seed =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // Hidden and without the audio extension, so no list takes it for a recording meanwhile.
    char tag[48];
    std::snprintf(tag, sizeof tag, ".%d-%u-%llx.part", static_cast<int>(::getpid()), counter++,
                  seed % 0xFFFFFF);
    m_temporary = folder + "." + name + tag;
    m_file = FileHandle::createExclusive(m_temporary);
    if (m_file.isOpen() || errno != EEXIST)
      break;
  }
  if (!m_file.isOpen())
    m_temporary.clear();
}

std::optional<pid_t> OutputFile::temporaryOwner(const std::string& name) {
  // "." name "." pid "-" counter "-" hex ".part"
  constexpr const char* kEnd = ".part";
  const std::size_t endLength = std::char_traits<char>::length(kEnd);
  if (name.size() <= endLength + 1 || name[0] != '.' ||
      name.compare(name.size() - endLength, endLength, kEnd) != 0)
    return std::nullopt;
  const std::string tag = name.substr(0, name.size() - endLength);
  const std::size_t lastDash = tag.rfind('-');
  const std::size_t firstDash =
      lastDash == std::string::npos || lastDash == 0 ? std::string::npos : tag.rfind('-', lastDash - 1);
  const std::size_t dot = firstDash == std::string::npos ? std::string::npos : tag.rfind('.', firstDash);
  if (dot == std::string::npos || dot == 0)
    return std::nullopt;
  const std::string pid = tag.substr(dot + 1, firstDash - dot - 1);
  const std::string counter = tag.substr(firstDash + 1, lastDash - firstDash - 1);
  const std::string seed = tag.substr(lastDash + 1);
  auto all = [](const std::string& text, int (*test)(int)) {
    return !text.empty() && text.size() <= 10 && std::all_of(text.begin(), text.end(), [test](char c) {
      return test(static_cast<unsigned char>(c)) != 0;
    });
  };
  if (!all(pid, ::isdigit) || !all(counter, ::isdigit) || !all(seed, ::isxdigit))
    return std::nullopt;
  const long long value = std::stoll(pid);
  if (value <= 0 || value > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  return static_cast<pid_t>(value);
}

OutputFile::~OutputFile() {
  if (m_temporary.empty())
    return;
  m_file.close();
  ::unlink(m_temporary.c_str());
}

std::string OutputFile::place() {
  // Flushed before it takes its name: a name never stands for data that is not on disk yet.
  if (m_temporary.empty() || !m_file.sync() || !m_file.close())
    return {};
  for (int n = 0; n < kNameAttempts; ++n) {
    const std::string target = n == 0 ? m_path : numbered(m_path, n);
    if (moveWithoutReplacing(m_temporary, target)) {
      m_temporary.clear();
      return target;
    }
    if (errno != EEXIST)
      return {};
  }
  return {};
}

bool OutputFile::place(std::string* placedPath) {
  const std::string placed = place();
  if (placedPath)
    *placedPath = placed;
  return !placed.empty();
}
