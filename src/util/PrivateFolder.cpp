#include "util/PrivateFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace PrivateFolder {

namespace {
constexpr mode_t kFolderMode = 0700;

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

bool create(const std::string& path, std::string* error) {
  if (path.empty()) {
    if (error)
      *error = "empty folder path";
    return false;
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  // Each missing component from the top down, so parents the program creates are private too.
  for (std::size_t end = trimmed.find('/', 1);; end = trimmed.find('/', end + 1)) {
    const std::string part = trimmed.substr(0, end);
    if (!isFolder(part)) {
      if (::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        if (error)
          *error = std::strerror(errno);
        return false;
      }
      if (::chmod(part.c_str(), kFolderMode) != 0 && !isFolder(part)) {
        if (error)
          *error = std::strerror(errno);
        return false;
      }
    }
    if (end == std::string::npos)
      break;
  }
  if (!isFolder(trimmed)) {
    if (error)
      *error = "not a folder";
    return false;
  }
  return true;
}

} // namespace PrivateFolder
