#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The amplitude (0..32768) of a sine of `hertz` in 16 kHz samples (the Goertzel filter): tells which
// test tones a capture holds, whatever else it holds.
double toneLevel(const std::int16_t* samples, std::size_t count, double hertz);
double toneLevel(const std::vector<std::int16_t>& samples, double hertz);
