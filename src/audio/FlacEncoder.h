#pragma once

#include "audio/TrailerLayout.h"

#include <string>

// Lossless FLAC recordings through libFLAC, beside the MP3 encoder and made the same way: the output
// appears under its path only when complete (see OutputFile); placedPath, when given, receives where
// it went. A failed encode leaves no output. The stream's information block holds the exact sample
// count, so players know the duration without reading to the end, where the trailer lies.
class FlacEncoder {
public:
  // libFLAC's default level: nearly the smallest files at a small part of the time of the highest.
  static constexpr unsigned kCompressionLevel = 5;

  // Encodes the WAV's samples (from byte 46 to the end, or to the trailer that ends it) as FLAC and
  // ends the file with the trailer. Layout kind 1: one 16 kHz channel; kind 2: interleaved 16 kHz
  // stereo frames. Any other kind is refused.
  static bool audio_PCMtoFLAC(const std::string& wavPath, const std::string& flacPath,
                              const TrailerBytes& trailer, int layoutKind, std::string* placedPath = nullptr);
};
