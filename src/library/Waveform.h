#pragma once

#include <cstdint>
#include <vector>

// The outline of a recording's audio: the loudest sample of each of a number of equal slices of it.
struct Waveform {
  std::vector<std::uint8_t> peaks; // 0 is silence, 255 full scale
  std::int64_t durationMs = 0;
};
