#pragma once

#include "audio/TrailerLayout.h"

#include <string>

// MP3 recordings through LAME. The output is made beside its path and placed only when complete
// (see OutputFile); placedPath, when given, receives where it went. A failed encode leaves no output.
class Mp3Encoder {
public:
  // Encodes the WAV's samples (from byte 46 to the end, or to the trailer that ends it) as MP3 and
  // ends the file with the trailer. Layout kind 1: one 16 kHz channel, resampled by the encoder to
  // an 8 kHz mono stream; kind 2: interleaved 16 kHz stereo frames. Any other kind is refused.
  static bool audio_PCMtoMP3(const std::string& wavPath, const std::string& mp3Path,
                             const TrailerBytes& trailer, int layoutKind, std::string* placedPath = nullptr);
};
