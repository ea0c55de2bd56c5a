/*
 * Matches library files to the recording in progress: ownsFile rules files out by stamp first,
 * then asks RecordingFiles for the stamp's recordings in the path's folder and looks for the path
 * among them, while stampOfCapture recovers the stamp from a capture file's name.
 */
#include "library/LiveRecording.h"

#include "recording/RecordingFiles.h"

#include <algorithm>
#include <vector>

namespace {
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Keeps the trailing slash: "a/b/x.wav" gives "a/b/"; a bare name with no slash gives an empty
// folder.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
} // namespace

bool LiveRecording::ownsFile(const std::string& path) const {
  // Called for every file of a folder: the stamp alone rules out the other recordings' files.
  if (stamp.empty() || path.find(stamp) == std::string::npos)
    return false;
  const std::vector<std::string> names = RecordingFiles::recordings(folderOf(path), stamp);
  return std::find(names.begin(), names.end(), path) != names.end();
}

std::string LiveRecording::stampOfCapture(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const char* suffix : {RecordingFiles::kLocalCaptureSuffix, RecordingFiles::kFarCaptureSuffix}) {
    const std::string end(suffix);
    // The size check refuses a name that is only the suffix, which would give an empty stamp.
    if (endsWith(name, end) && name.size() > end.size())
      return name.substr(0, name.size() - end.size());
  }
  return std::string();
}
