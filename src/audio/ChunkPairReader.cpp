#include "audio/ChunkPairReader.h"

#include "audio/WavLayout.h"

#include <algorithm>
#include <system_error>

using WavLayout::kBytesPerSample;

ChunkPairReader::ChunkPairReader(FileHandle& first, FileHandle& second, std::size_t samplesPerChunk,
                                 bool readAhead)
    : m_first(first), m_second(second), m_samplesPerChunk(samplesPerChunk) {
  for (Slot& slot : m_slots) {
    slot.first.resize(samplesPerChunk * kBytesPerSample);
    slot.second.resize(samplesPerChunk * kBytesPerSample);
  }
  if (!readAhead)
    return;
  try {
    m_thread = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without a thread the same chunks are read on demand: slower, never wrong.
  }
}

ChunkPairReader::~ChunkPairReader() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable())
    m_thread.join();
}

bool ChunkPairReader::isFinal(const Slot& slot) const {
  return slot.failed || slot.samples < m_samplesPerChunk;
}

void ChunkPairReader::fill(Slot& slot) {
  slot.samples = 0;
  slot.failed = false;
  const ssize_t got = m_first.readFull(slot.first.data(), slot.first.size());
  if (got < 0) {
    slot.failed = true;
    return;
  }
  const std::size_t samples = static_cast<std::size_t>(got) / kBytesPerSample; // odd byte dropped
  const ssize_t otherGot = samples > 0 ? m_second.readFull(slot.second.data(), samples * kBytesPerSample) : 0;
  if (otherGot < 0) {
    slot.failed = true;
    return;
  }
  // A far side that ended early contributes silence, a partial last sample included.
  const std::size_t otherSamples = static_cast<std::size_t>(otherGot) / kBytesPerSample;
  std::fill(slot.second.begin() + static_cast<std::ptrdiff_t>(otherSamples * kBytesPerSample),
            slot.second.begin() + static_cast<std::ptrdiff_t>(samples * kBytesPerSample), 0);
  slot.samples = samples;
}

void ChunkPairReader::run() {
  for (std::size_t index = 0;; index = (index + 1) % kSlots) {
    Slot& slot = m_slots[index];
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_changed.wait(lock, [&] { return m_stop || !slot.ready; });
      if (m_stop)
        return;
    }
    fill(slot); // the consumer does not touch a slot that is not ready
    bool final = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      slot.ready = true;
      final = isFinal(slot);
    }
    m_changed.notify_all();
    if (final)
      return;
  }
}

ChunkPairReader::Chunk ChunkPairReader::next() {
  if (m_finished)
    return {};
  release();
  Slot& slot = m_slots[m_handedOut % kSlots];
  if (m_thread.joinable()) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return slot.ready; });
  } else {
    fill(slot);
    slot.ready = true;
  }
  ++m_handedOut;
  m_holding = true;
  m_finished = isFinal(slot);
  return Chunk{slot.first.data(), slot.second.data(), slot.samples, slot.failed};
}

void ChunkPairReader::release() {
  if (!m_holding)
    return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots[(m_handedOut - 1) % kSlots].ready = false;
  }
  m_changed.notify_all();
  m_holding = false;
}
