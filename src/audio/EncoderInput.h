#pragma once

#include "audio/CaptureInput.h"
#include "audio/FileHandle.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The samples an encoder takes from a WAV made by a save, as the host's 16-bit integers. One channel
// comes from a capture or a mono mix, read and converted as any capture is; two from the interleaved
// two-channel mix, whose trailer (when it ends the file) is metadata, not audio.
class EncoderInput {
public:
  // Frames (one sample per channel) of one read: a one-hour call is a few thousand reads.
  static constexpr std::size_t kFramesPerRead = 64 * 1024;

  EncoderInput(const std::string& wavPath, int channels);

  bool isOpen() const { return m_open; }
  int channels() const { return m_channels; }
  // Reads up to kFramesPerRead frames into samples(); answers the frames read, fewer only at the end,
  // or -1 on a read error.
  ssize_t read();
  const std::int16_t* samples() const { return m_samples.data(); }

private:
  int m_channels;
  bool m_open = false;
  std::optional<CaptureInput> m_capture;
  FileHandle m_file;
  std::uint64_t m_remaining = 0; // bytes of a two-channel mix still to read
  std::vector<std::uint8_t> m_bytes;
  std::vector<std::int16_t> m_samples;
};
