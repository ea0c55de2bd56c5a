#pragma once

#include "audio/CaptureInput.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Reads the two sides of a call chunk by chunk, one chunk ahead of the consumer on a thread of its
// own, so that reading the inputs overlaps with mixing and writing the output: copying two inputs
// out of the page cache costs as much again as writing the result. Memory stays at two chunks per
// side whatever the length.
//
// The longer side decides the length; where the other ends early, its chunk holds silence.
class ChunkPairReader {
public:
  struct Chunk {
    const std::uint8_t* first = nullptr;
    const std::uint8_t* second = nullptr;
    std::size_t samples = 0; // fewer than a full chunk: the last one
    bool failed = false;     // a read error; nothing follows
  };

  // Both inputs must stay open, and unread, while the reader lives.
  // Without readAhead, or when no thread can be started, next() reads each chunk itself.
  ChunkPairReader(CaptureInput& first, CaptureInput& second, std::size_t samplesPerChunk,
                  bool readAhead = true);
  ~ChunkPairReader();
  ChunkPairReader(const ChunkPairReader&) = delete;
  ChunkPairReader& operator=(const ChunkPairReader&) = delete;

  // The next chunk; it stays valid until release() or the following call, which hand its buffers back. After
  // the last or a failed chunk, every further call returns an empty one.
  Chunk next();
  // Hands the chunk from next() back before the following call, so the reader can go on while the
  // consumer writes what it made of it.
  void release();

private:
  struct Slot {
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    std::size_t samples = 0;
    bool failed = false;
    bool ready = false; // filled and not yet handed back
  };
  static constexpr std::size_t kSlots = 2;

  void run();
  void fill(Slot& slot);
  bool isFinal(const Slot& slot) const;

  CaptureInput& m_first;
  CaptureInput& m_second;
  const std::size_t m_samplesPerChunk;
  Slot m_slots[kSlots];
  std::size_t m_handedOut = 0;
  bool m_holding = false;  // the consumer has the slot handed out last
  bool m_finished = false; // the final chunk was handed out
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  std::thread m_thread; // not running without read-ahead
};
