#pragma once

#include "audio/FileHandle.h"

#include <optional>
#include <string>
#include <sys/types.h>

// A finished file that appears under its name only when complete and never through anything already
// there: it is written under a new temporary name in the same folder (no link followed, private to
// its owner) and then moved to its name without replacing what may have appeared there meanwhile.
// Unless placed, the temporary file is removed again.
class OutputFile {
public:
  explicit OutputFile(const std::string& path);
  // The temporary file in temporaryFolder instead, on the same file system as path (a folder inside
  // the recordings folder), so one rename still places it.
  OutputFile(const std::string& path, const std::string& temporaryFolder);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return m_file.isOpen(); }
  FileHandle& file() { return m_file; }

  // Flushes and closes the file and moves it to its path or, when that name is taken, to the first free
  // "name-N.ext", so that a finished recording is never lost for its name. Answers the final path;
  // empty on failure, with nothing left behind.
  std::string place();
  // place(), reporting where the file went through placedPath (when given); true when placed.
  bool place(std::string* placedPath);

  // The process that writes the temporary file of this name (a file name without its folder);
  // nothing when the name is not one of these temporary names.
  static std::optional<pid_t> temporaryOwner(const std::string& name);

private:
  std::string m_path;
  std::string m_temporary;
  FileHandle m_file;
};
