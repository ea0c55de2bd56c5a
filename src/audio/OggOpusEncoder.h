#pragma once

#include "audio/TrailerLayout.h"

#include <string>

// Opus recordings in an Ogg stream through libopusenc, beside the MP3 encoder and made the same way:
// the output appears under its path only when complete (see OutputFile); placedPath, when given,
// receives where it went. A failed encode leaves no output. Readers of Ogg skip what follows the last
// page, so the trailer ending the file is never played.
class OggOpusEncoder {
public:
  // Target bit rates of the variable-rate stream: enough for clear speech at the captures' 16 kHz.
  static constexpr int kMonoBitRate = 24000;
  static constexpr int kStereoBitRate = 32000;
  // The encoder's effort, 0 to 10: at 5 a one-hour call takes about half the time it takes at 10,
  // for files of the same size.
  static constexpr int kComplexity = 5;

  // Encodes the WAV's samples (from byte 46 to the end, or to the trailer that ends it) as Opus and
  // ends the file with the trailer. Layout kind 1: one 16 kHz channel; kind 2: interleaved 16 kHz
  // stereo frames. Any other kind is refused. Opus always decodes at 48 kHz; the stream's header
  // names 16 kHz as the rate of the input.
  static bool audio_PCMtoOpus(const std::string& wavPath, const std::string& opusPath,
                              const TrailerBytes& trailer, int layoutKind, std::string* placedPath = nullptr);
};
