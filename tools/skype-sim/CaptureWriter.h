#pragma once

#include "SampleSource.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// One capture file as the client writes it during a call: the 46-byte WAV header of a 16 kHz,
// 16-bit mono recording, then samples appended as the call goes on, the header's size fields
// following them. An optional copy receives the same bytes, so a test can
// compare finished recordings with exactly what the recorder was given.
class CaptureWriter {
public:
  static constexpr std::uint32_t kSampleRate = 16000;
  static constexpr std::size_t kHeaderSize = 46;

  CaptureWriter(std::string path, std::unique_ptr<SampleSource> source, std::string copyPath = {});
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  // Creates the file (and the copy) with its header; false with a reason on failure.
  bool open(std::string& error);
  // Appends samples: from the source, or silence while the call is on hold.
  void append(std::size_t count, bool silent);
  // Cuts the file (and the copy) back to an empty capture's header and goes on from there.
  bool restart();
  // Writes the final sizes into the header and closes; false when a write failed.
  bool close();

  const std::string& path() const { return m_path; }
  std::uint64_t samplesWritten() const { return m_samples; }

private:
  bool writeBoth(const void* data, std::size_t bytes);

  std::string m_path;
  std::string m_copyPath;
  std::unique_ptr<SampleSource> m_source;
  std::FILE* m_file = nullptr;
  std::FILE* m_copy = nullptr;
  std::uint64_t m_samples = 0;
  bool m_failed = false;
};
