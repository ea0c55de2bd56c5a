#pragma once

#include "SampleSource.h"

#include <cstdint>
#include <string>
#include <vector>

// Plays a PCM WAV file as one side of a call, from its start, again and again. Any channel count
// and sample rate of 16-bit PCM is accepted: the first channel is taken and brought to 16 kHz.
class WavFileSource : public SampleSource {
public:
  // Reads the whole file; false with a reason when it is not 16-bit PCM WAV or holds no samples.
  bool load(const std::string& path, std::string& error);
  void fill(std::int16_t* out, std::size_t count) override;

private:
  std::vector<std::int16_t> m_samples; // first channel, already at 16 kHz
  std::size_t m_position = 0;
};
