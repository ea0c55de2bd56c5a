#include "audio/ChunkPairReader.h"

#include "audio/WavLayout.h"

#include <algorithm>
#include <system_error>

using WavLayout::kBytesPerSample;

ChunkPairReader::ChunkPairReader(CaptureInput& first, CaptureInput& second, std::size_t samplesPerChunk,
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
  const ssize_t got = m_first.read(slot.first.data(), m_samplesPerChunk);
  const ssize_t otherGot = got < 0 ? -1 : m_second.read(slot.second.data(), m_samplesPerChunk);
  if (otherGot < 0) {
    slot.failed = true;
    return;
  }
  // A side that ended early contributes silence.
  const auto firstSamples = static_cast<std::size_t>(got);
  const auto secondSamples = static_cast<std::size_t>(otherGot);
  const std::size_t samples = std::max(firstSamples, secondSamples);
  const auto silence = [samples](std::vector<std::uint8_t>& buffer, std::size_t from) {
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(from * kBytesPerSample),
              buffer.begin() + static_cast<std::ptrdiff_t>(samples * kBytesPerSample), 0);
  };
  silence(slot.first, firstSamples);
  silence(slot.second, secondSamples);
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
