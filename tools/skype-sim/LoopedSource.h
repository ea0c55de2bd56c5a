#pragma once

#include "SampleSource.h"

#include <memory>
#include <vector>

// Plays the first stretch of another source and then repeats it: a call played many times faster
// than real time needs its samples faster than the synthetic voice can make them.
class LoopedSource : public SampleSource {
public:
  LoopedSource(std::unique_ptr<SampleSource> source, std::size_t loopSamples);
  void fill(std::int16_t* out, std::size_t count) override;

private:
  std::unique_ptr<SampleSource> m_source;
  std::vector<std::int16_t> m_loop; // filled from the source on the first pass
  std::size_t m_loopSamples;
  std::size_t m_position = 0;
};
