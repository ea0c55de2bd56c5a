#include "LoopedSource.h"

#include <algorithm>

LoopedSource::LoopedSource(std::unique_ptr<SampleSource> source, std::size_t loopSamples)
    : m_source(std::move(source)), m_loopSamples(std::max<std::size_t>(loopSamples, 1)) {
  m_loop.reserve(m_loopSamples);
}

void LoopedSource::fill(std::int16_t* out, std::size_t count) {
  while (count > 0) {
    if (m_loop.size() < m_loopSamples) {
      const std::size_t n = std::min(count, m_loopSamples - m_loop.size());
      m_source->fill(out, n);
      m_loop.insert(m_loop.end(), out, out + n);
      out += n;
      count -= n;
      continue;
    }
    const std::size_t n = std::min(count, m_loopSamples - m_position);
    std::copy_n(m_loop.begin() + static_cast<std::ptrdiff_t>(m_position), n, out);
    m_position = (m_position + n) % m_loopSamples;
    out += n;
    count -= n;
  }
}
