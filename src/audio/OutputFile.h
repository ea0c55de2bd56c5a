#pragma once

#include "audio/FileHandle.h"

#include <string>

// A finished file that appears under its name only when complete and never through anything already
// there: it is written under a new temporary name in the same folder (no link followed, private to
// its owner) and then moved to its name without replacing what may have appeared there meanwhile.
// Unless placed, the temporary file is removed again.
class OutputFile {
public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return m_file.isOpen(); }
  FileHandle& file() { return m_file; }

  // Closes the file and moves it to its path or, when that name is taken, to the first free
  // "name-N.ext", so that a finished recording is never lost for its name. Answers the final path;
  // empty on failure, with nothing left behind.
  std::string place();

private:
  std::string m_path;
  std::string m_temporary;
  FileHandle m_file;
};
