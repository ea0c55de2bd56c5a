#pragma once

#include <cstddef>
#include <cstdint>

// Endless 16 kHz, 16-bit mono audio for one side of a simulated call.
class SampleSource {
public:
  virtual ~SampleSource() = default;
  virtual void fill(std::int16_t* out, std::size_t count) = 0;
};
