#include "util/AutostartEntry.h"

#include "util/PrivateFolder.h"
#include "util/Utf8Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Entries are read by the session, not only by their owner.
constexpr mode_t kEntryMode = 0644;
// An entry is a few hundred bytes; a longer file is read only this far.
constexpr std::streamsize kMaxEntryBytes = 64 * 1024;

// Characters that make an Exec argument need quotes in a desktop entry's Exec key.
bool needsQuotes(const std::string& argument) {
  return argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
}

bool hasControlCharacter(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
      return true;
  }
  return false;
}

// A value of type string: backslashes are escaped (control characters are refused before).
std::string escapeValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\')
      escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// One Exec argument: quoted where needed, with '%' doubled so it is not taken for a field code.
std::string execArgument(const std::string& argument) {
  std::string quoted;
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return needsQuotes(argument) ? "\"" + quoted + "\"" : quoted;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Whether the desktop switched the entry off: Hidden=true (how a desktop entry is marked deleted)
// or GNOME's X-GNOME-Autostart-enabled=false, in the [Desktop Entry] group.
bool switchedOff(std::istream& in) {
  bool inMainGroup = false;
  std::string line;
  std::streamsize read = 0;
  while (read < kMaxEntryBytes && std::getline(in, line)) {
    read += static_cast<std::streamsize>(line.size()) + 1;
    line = trim(line);
    if (line.empty() || line.front() == '#')
      continue;
    if (line.front() == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inMainGroup || equals == std::string::npos)
      continue;
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
      return true;
  }
  return false;
}

std::string parentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool fail(std::string* error, const std::string& text) {
  if (error)
    *error = text;
  return false;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR)
      continue;
    if (wrote <= 0)
      return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

} // namespace

AutostartEntry::AutostartEntry(std::string entryPath, std::string program)
    : m_path(std::move(entryPath)), m_program(std::move(program)) {}

std::string AutostartEntry::defaultPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config && config[0] == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home ? home : "") + "/.config";
  }
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder + "/autostart/" + kDesktopId + ".desktop";
}

AutostartEntry AutostartEntry::forThisProgram() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string program = length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
  // An updated package replaces the running file; the entry names the new one at the same path.
  const std::string replaced = " (deleted)";
  if (program.size() > replaced.size() &&
      program.compare(program.size() - replaced.size(), replaced.size(), replaced) == 0)
    program.resize(program.size() - replaced.size());
  return AutostartEntry(defaultPath(), program);
}

bool AutostartEntry::isEnabled() const {
  struct stat st {};
  if (::stat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  std::ifstream in(m_path);
  return !in || !switchedOff(in);
}

std::string AutostartEntry::text() const {
  // Entries are UTF-8 text lines.
  if (m_program.empty() || m_program.front() != '/' || hasControlCharacter(m_program) ||
      !Utf8Text::isValid(m_program))
    return {};
  return std::string("[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=Orvane Recorder\n"
                     "Comment=Records your calls as audio files\n"
                     "Comment[zh_CN]=把通话录制为音频文件\n") +
         "Exec=" + escapeValue(execArgument(m_program) + " " + kStartHiddenOption) + "\n" +
         "TryExec=" + escapeValue(m_program) + "\n" + "Icon=" + kDesktopId + "\n" +
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEntry::setEnabled(bool enabled, std::string* error) const {
  if (!enabled) {
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
      return fail(error, m_path + ": " + std::strerror(errno));
    return true;
  }
  const std::string text = this->text();
  if (text.empty())
    return fail(error, "the program's path cannot be written into a desktop entry: " + m_program);
  const std::string folder = parentFolder(m_path);
  std::string folderError;
  if (!PrivateFolder::create(folder, &folderError))
    return fail(error, folder + ": " + folderError);

  std::string temporary = folder + "/." + kDesktopId + ".desktop.XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    return fail(error, folder + ": " + std::strerror(errno));
  const bool written = writeAll(fd, text) && ::fchmod(fd, kEntryMode) == 0 && ::fsync(fd) == 0;
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    const int reason = written ? errno : writeErrno;
    ::unlink(temporary.c_str());
    return fail(error, m_path + ": " + std::strerror(reason));
  }
  if (::rename(temporary.c_str(), m_path.c_str()) != 0) {
    const int reason = errno;
    ::unlink(temporary.c_str());
    return fail(error, m_path + ": " + std::strerror(reason));
  }
  // The new name reaches the disk with the folder.
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return true;
}
