#pragma once

#include <string>

// Folders that hold recordings, captures and journals: created readable by their owner only (0700),
// whatever the umask. Folders that already exist keep their mode; the user may have chosen it.
namespace PrivateFolder {
// Creates path and any missing parents. True when path is a folder afterwards; otherwise error (if
// given) says why.
bool create(const std::string& path, std::string* error = nullptr);
} // namespace PrivateFolder
