#pragma once

#include <cstddef>

// The capture and recording WAV header: 46 bytes, little-endian, samples from byte 46 on.
namespace WavLayout {
inline constexpr std::size_t kHeaderSize = 46;
inline constexpr std::size_t kRiffSizeOffset = 4;    // data bytes + 38 (trailer not counted)
inline constexpr std::size_t kChannelsOffset = 22;   // 16-bit
inline constexpr std::size_t kSampleRateOffset = 24; // 32-bit
inline constexpr std::size_t kByteRateOffset = 28;   // 32-bit
inline constexpr std::size_t kBlockAlignOffset = 32; // 16-bit
inline constexpr std::size_t kDataSizeOffset = 42;   // 32-bit
inline constexpr std::size_t kRiffSizeOverData = 38; // header bytes after the RIFF size field
inline constexpr std::size_t kBytesPerSample = 2;    // signed 16-bit
// Streaming buffer for the input samples: large enough that a one-hour mix is a few thousand
// system calls, small enough that memory stays flat.
inline constexpr std::size_t kStreamBufferBytes = 256 * 1024;
// The captures' true sample rate.
inline constexpr int kCaptureSampleRate = 16000;
} // namespace WavLayout
