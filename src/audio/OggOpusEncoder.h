#pragma once

#include "audio/TrailerLayout.h"

#include <string>

// Opus recordings in an Ogg stream (RFC 7845), encoded by libopus at the captures' 16 kHz and put
// into pages by libogg, beside the MP3 encoder and made the same way: the output appears under its
// path only when complete (see OutputFile); placedPath, when given, receives where it went. A failed
// encode leaves no output. Readers of Ogg skip what follows the last page, so the trailer ending the
// file is never played.
class OggOpusEncoder {
public:
  // Target bit rates of the variable-rate stream (unconstrained: a file has no channel to fit): enough
  // for clear speech at the captures' 16 kHz.
  static constexpr int kMonoBitRate = 24000;
  static constexpr int kStereoBitRate = 32000;
  // The encoder's effort, 0 to 10: the highest at which a one-hour call takes no longer than its MP3
  // (bench/formats.sh); from 5 on, CELT's pitch filter makes it about 1.6 times slower.
  static constexpr int kComplexity = 4;
  // 20 ms of input per packet.
  static constexpr int kFrameSamples = 320;
  // Packets per Ogg page: a second of sound, so a player seeks to within a second by pages alone.
  static constexpr int kPacketsPerPage = 50;

  // Encodes the WAV's samples (from byte 46 to the end, or to the trailer that ends it) as Opus and
  // ends the file with the trailer. Layout kind 1: one 16 kHz channel; kind 2: interleaved 16 kHz
  // stereo frames. Any other kind is refused. Opus always decodes at 48 kHz; the stream's header
  // names 16 kHz as the rate of the input, and its granule positions make a player's decode exactly
  // as long as the input.
  static bool audio_PCMtoOpus(const std::string& wavPath, const std::string& opusPath,
                              const TrailerBytes& trailer, int layoutKind, std::string* placedPath = nullptr);
};
