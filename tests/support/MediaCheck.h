#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a common player sees in a recording, asked of the ffmpeg tools (Debian "ffmpeg", installed by
// scripts/install-deps.sh). Both fail loudly when the tools are missing.
namespace MediaCheck {
struct Stream {
  std::string codec; // ffprobe's codec_name: "opus", "flac", "mp3", "pcm_s16le"
  int sampleRate = 0;
  int channels = 0;
  double duration = 0; // seconds, as the container tells it
};

// The file's first audio stream; nothing when ffprobe does not recognise the file.
std::optional<Stream> probe(const std::string& path);

struct Decoded {
  int status = -1;                   // ffmpeg's exit status
  std::string errors;                // what ffmpeg printed at the level asked (nothing for a clean file)
  std::vector<std::int16_t> samples; // interleaved, at the stream's own rate and channels
};

// Decodes the whole file to 16-bit samples, as a player does, keeping what ffmpeg reports at level
// ("error", or "warning" for the damage it mends quietly).
Decoded decode(const std::string& path, const std::string& level = "error");

// Whether ffmpeg and ffprobe can be run.
bool available();
} // namespace MediaCheck
