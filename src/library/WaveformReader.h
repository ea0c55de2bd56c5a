#pragma once

#include "library/Waveform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Reads the audio of finished recordings (WAV and MP3) for their waveform and their playback. The
// trailer that ends a recording is never taken for audio.
namespace WaveformReader {
// Slices of a waveform: more than a card's width in pixels, so it is only ever scaled down.
inline constexpr std::size_t kPeakCount = 800;

// Why a file gave no audio; the view says it in the user's language.
enum class Failure { CannotOpen, UnknownFormat, NoAudio };

// Where the audio of a recording lies in its file.
struct AudioSpan {
  std::uint64_t begin = 0; // first byte of the samples (WAV) or of the stream (MP3)
  std::uint64_t end = 0;   // one past the last byte of audio: before the trailer
  bool isWav = false;
  int channels = 0;   // WAV only
  int sampleRate = 0; // WAV only
};

// Nothing, with failure set, when the file cannot be opened or is neither a 16-bit PCM WAV nor MP3.
std::optional<AudioSpan> audioSpan(const std::string& path, Failure* failure = nullptr);

// The waveform of the recording at path in peakCount slices. Nothing, with failure set, when the
// file cannot be read or holds no audio this reader understands.
std::optional<Waveform> read(const std::string& path, Failure* failure = nullptr,
                             std::size_t peakCount = kPeakCount);
} // namespace WaveformReader
