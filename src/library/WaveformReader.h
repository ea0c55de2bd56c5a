#pragma once

#include "library/Waveform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Reads the audio of finished recordings (WAV, MP3, Opus in Ogg and FLAC) for their waveform and their
// playback. The trailer that ends a recording is never taken for audio.
namespace WaveformReader {
// Slices of a waveform: more than a card's width in pixels, so it is only ever scaled down.
inline constexpr std::size_t kPeakCount = 800;

// Why a file gave no audio; the view says it in the user's language.
enum class Failure { CannotOpen, UnknownFormat, NoAudio };

// How the audio of a recording is stored, told from its first bytes whatever the file's name.
enum class Coding { Wav, Mp3, Opus, Flac };

// Where the audio of a recording lies in its file.
struct AudioSpan {
  std::uint64_t begin = 0; // first byte of the samples (WAV) or of the stream (the others)
  std::uint64_t end = 0;   // one past the last byte of audio: before the trailer
  Coding coding = Coding::Wav;
  int channels = 0;   // WAV only
  int sampleRate = 0; // WAV only
};

// Nothing, with failure set, when the file cannot be opened or is neither a 16-bit PCM WAV, MP3, Ogg
// Opus nor FLAC.
std::optional<AudioSpan> audioSpan(const std::string& path, Failure* failure = nullptr);

// Whether the start of the audio in span decodes, read from at most its first megabyte: a file that
// passes is handed to the media player, whose demuxers are less hardened against damaged streams.
// False, with failure set, when it does not.
bool beginsWithAudio(const std::string& path, const AudioSpan& span, Failure* failure = nullptr);

// The waveform of the recording at path in peakCount slices. Nothing, with failure set, when the
// file cannot be read or holds no audio this reader understands.
std::optional<Waveform> read(const std::string& path, Failure* failure = nullptr,
                             std::size_t peakCount = kPeakCount);
} // namespace WaveformReader
