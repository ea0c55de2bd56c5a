#pragma once

#include "audio/FileHandle.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The two sides of an application's call.
enum class CallSide { Local, Far };

// Writes both sides of one application call into capture WAVs like the client's (46-byte header,
// 16 kHz 16-bit mono), aligned to one clock: both start at open(), time in which no input delivers
// becomes silence, and the sides always reach the disk with the same length.
//
// write() may come from the sound server's thread and only touches memory; tick() and close() do
// the disk work, so the server's thread never waits on the disk.
class CallCaptureWriter {
public:
  // Monotonic seconds; empty means std::chrono::steady_clock.
  using Clock = std::function<double()>;

  // How far an input may run ahead of or behind the clock, on average, before it is put back on it.
  static constexpr double kResyncToleranceSeconds = 0.008;
  // How much of an input's sound its offset from the clock is averaged over.
  static constexpr double kSmoothingSeconds = 0.25;
  // A delivery further than this from the clock is a gap (or a leap ahead), not jitter.
  static constexpr double kJumpSeconds = 0.06;
  // How long samples stay in memory before they go to the disk, so that inputs delivering late
  // still mix in and a late chunk is not cut.
  static constexpr double kHoldBackSeconds = 0.3;
  // How far the disk may fall behind the clock before the writer gives up.
  static constexpr double kMaxBufferedSeconds = 10.0;

  CallCaptureWriter(std::string localPath, std::string farPath, Clock clock = {});
  ~CallCaptureWriter();
  CallCaptureWriter(const CallCaptureWriter&) = delete;
  CallCaptureWriter& operator=(const CallCaptureWriter&) = delete;

  // Creates both captures (exclusively, 0600) with their header; the clock's now is time 0. On
  // failure neither file is left behind.
  bool open(std::string* error);
  // 16 kHz 16-bit mono samples of one input of a side, from any thread. The inputs of a side are
  // mixed; an input's first samples are placed to end at the time they arrive.
  void write(CallSide side, int input, const std::int16_t* samples, std::size_t count);
  // The input is gone (its stream closed or moved); the side goes on in silence.
  void endInput(CallSide side, int input);
  // Call at least every 100 ms: writes what is held back past kHoldBackSeconds (silence where no
  // input delivered), then refreshes the header sizes to tell it.
  void tick();
  // Writes everything, both sides to the same length, final headers, fsync. Answers false (with the
  // reason) when anything failed during the call or now; the files stay with what was captured.
  bool close(std::string* error);

  bool failed() const;
  std::string error() const;

private:
  struct Input {
    std::int64_t next = 0; // timeline index of its next sample
    double offset = 0.0;   // smoothed samples its deliveries end ahead of the clock
    int deliveries = 0;    // since it was last placed on the clock
  };
  struct Side {
    std::string path;
    FileHandle file;
    // Samples from the timeline index `committed` on, little-endian, mixed from every input.
    std::vector<std::uint8_t> pending;
    std::map<int, Input> inputs;
    std::int64_t committed = 0;      // timeline samples handed to the disk
    std::uint64_t writtenBytes = 0;  // data bytes in the file (disk lock)
    std::uint64_t headerBytes = 0;   // data bytes the header last told (disk lock)
    std::vector<std::uint8_t> chunk; // taken from pending, on its way to the disk (disk lock)
  };

  std::int64_t nowSamples();
  void failLocked(const std::string& reason);
  // Moves each side's samples before target (silence where nothing was mixed) into its chunk.
  void takeLocked(std::int64_t target);
  // Writes the sides' chunks, then their headers where the size changed (always when forced); under
  // the disk lock only.
  bool flushChunks(bool forceHeaders, std::string* error);

  Clock m_clock;
  double m_start = 0.0;

  mutable std::mutex m_mutex; // the sides' timelines and the state below
  Side m_sides[2];
  std::int64_t m_lastNow = 0;
  bool m_open = false;
  bool m_closed = false;
  std::string m_error;
  std::vector<std::uint8_t> m_incoming; // one write's samples as little-endian bytes
  std::vector<std::uint8_t> m_mixed;

  std::mutex m_diskMutex; // the files, their chunks and header bookkeeping
};
