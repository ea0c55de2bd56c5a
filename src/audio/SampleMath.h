#pragma once

#include <cstddef>
#include <cstdint>

// The mixing arithmetic on buffers of little-endian signed 16-bit samples, whatever the host's byte
// order. Outputs must not overlap the inputs.
class SampleMath {
public:
  // out[i] = first[i] + second[i], saturated to the 16-bit range.
  static void mixSaturating(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                            std::size_t samples);
  // Frames of two channels: out = first[0], second[0], first[1], second[1], ...
  static void interleave(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                         std::size_t samples);
  // The samples as the host's integers, for an encoder that takes them so.
  static void toNative(const std::uint8_t* bytes, std::int16_t* out, std::size_t samples);
};
