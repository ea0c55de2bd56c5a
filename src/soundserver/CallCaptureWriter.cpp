#include "soundserver/CallCaptureWriter.h"

#include "audio/SampleMath.h"
#include "audio/WavLayout.h"
#include "audio/WavMixer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

constexpr double kRate = WavLayout::kCaptureSampleRate;
constexpr auto kBytes = static_cast<std::int64_t>(WavLayout::kBytesPerSample);

std::int64_t samplesOf(double seconds) {
  return static_cast<std::int64_t>(std::llround(seconds * kRate));
}

// The header of a capture holding dataBytes of 16 kHz 16-bit mono samples: the client's own.
std::vector<std::uint8_t> captureHeader(std::uint64_t dataBytes) {
  std::vector<std::uint8_t> header(WavLayout::kHeaderSize);
  WavMixer::putHeader(header.data(), 1, dataBytes);
  return header;
}

std::string systemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

CallCaptureWriter::CallCaptureWriter(std::string localPath, std::string farPath, Clock clock)
    : m_clock(std::move(clock)) {
  if (!m_clock) {
    m_clock = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  }
  m_sides[0].path = std::move(localPath);
  m_sides[1].path = std::move(farPath);
}

CallCaptureWriter::~CallCaptureWriter() {
  bool open = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    open = m_open && !m_closed;
  }
  if (open)
    close(nullptr);
}

bool CallCaptureWriter::open(std::string* error) {
  std::lock_guard<std::mutex> disk(m_diskMutex);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_open) {
    // A second open is a caller's slip; the captures being written go on.
    if (error)
      *error = "the captures are already open";
    return false;
  }
  auto fail = [&](const std::string& reason) {
    m_error = reason;
    if (error)
      *error = reason;
    return false;
  };
  const std::vector<std::uint8_t> header = captureHeader(0);
  for (std::size_t i = 0; i < 2; ++i) {
    Side& side = m_sides[i];
    side.file = FileHandle::createExclusive(side.path);
    std::string reason;
    if (!side.file.isOpen())
      reason = systemError("Cannot create the capture", side.path);
    else if (!side.file.writeAll(header.data(), header.size()))
      reason = systemError("Cannot write the capture", side.path);
    if (!reason.empty()) {
      // Files this writer created and cannot use would be found as interrupted recordings.
      for (std::size_t j = 0; j <= i; ++j) {
        if (m_sides[j].file.isOpen()) {
          m_sides[j].file.close();
          ::unlink(m_sides[j].path.c_str());
        }
      }
      return fail(reason);
    }
  }
  m_start = m_clock();
  m_open = true;
  return true;
}

std::int64_t CallCaptureWriter::nowSamples() {
  const double seconds = m_clock() - m_start;
  // A clock that jumps back or answers nonsense never moves the timeline backwards.
  if (std::isfinite(seconds) && seconds * kRate < 9.0e18)
    m_lastNow = std::max(m_lastNow, samplesOf(seconds));
  return m_lastNow;
}

void CallCaptureWriter::failLocked(const std::string& reason) {
  if (m_error.empty())
    m_error = reason;
}

// Resync rule: an input's samples run on from where its previous ones ended. Each delivery is
// compared with the clock: how far its end lies ahead of (or behind) the time it arrives. Single
// deliveries come early or late by the server's scheduling (a sink renders ahead, a thread is busy),
// so the comparison is smoothed over about kSmoothingSeconds of the input's sound, and only the
// smoothed offset moves the input (a plain mean over the first deliveries after a placement): once it
// is further ahead than kResyncToleranceSeconds, the offset's worth of the delivery's oldest samples
// is dropped; once it is further behind, the offset's worth of silence is left before the delivery. A device
// whose clock runs fast or slow is so kept within the tolerance (plus the smoothing's lag) of the clock
// however long the call, and jitter costs no sound. A delivery more than kJumpSeconds off is no jitter: after
// a pause (corked, underrun, a silent far side) the input goes straight back on the clock with silence for
// the time it missed, and sound far ahead of the clock is dropped to end at it.
void CallCaptureWriter::write(CallSide side, int input, const std::int16_t* samples, std::size_t count) {
  if (samples == nullptr || count == 0)
    return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_open || m_closed || !m_error.empty())
    return;
  const std::int64_t now = nowSamples();
  Side& target = m_sides[side == CallSide::Local ? 0 : 1];
  if (now - target.committed > samplesOf(kMaxBufferedSeconds)) {
    failLocked("The captures fell more than " + std::to_string(static_cast<int>(kMaxBufferedSeconds)) +
               " seconds behind the call: the disk does not keep up");
    return;
  }
  const std::int64_t tolerance = samplesOf(kResyncToleranceSeconds);
  // A delivery longer than the time not yet on the disk keeps only its newest samples.
  const std::int64_t room = now + tolerance - target.committed;
  if (room <= 0)
    return;
  std::int64_t length = static_cast<std::uint64_t>(room) < count ? room : static_cast<std::int64_t>(count);
  const std::int16_t* first = samples + (count - static_cast<std::size_t>(length));

  const std::int64_t jump = samplesOf(kJumpSeconds);
  auto found = target.inputs.find(input);
  std::int64_t next = 0;
  double offset = 0.0;
  if (found == target.inputs.end()) {
    next = now - length;
  } else {
    next = found->second.next;
    offset = found->second.offset;
    const std::int64_t ahead = next + length - now;
    if (ahead > jump) {
      const std::int64_t dropped = std::min(ahead, length);
      first += dropped;
      length -= dropped;
      offset = 0.0;
      found->second.deliveries = 0;
    } else if (ahead < -jump) {
      next = now - length;
      offset = 0.0;
      found->second.deliveries = 0;
    } else {
      // A placement's own error is its first delivery's jitter: the plain mean finds it at once.
      const int deliveries = ++found->second.deliveries;
      const double weight = std::max(
          1.0 / deliveries, std::min(1.0, static_cast<double>(length) / (kSmoothingSeconds * kRate)));
      offset += weight * (static_cast<double>(ahead) - offset);
      if (offset > static_cast<double>(tolerance)) {
        const std::int64_t dropped = std::min(static_cast<std::int64_t>(std::llround(offset)), length);
        first += dropped;
        length -= dropped;
        offset -= static_cast<double>(dropped);
      } else if (offset < -static_cast<double>(tolerance)) {
        const auto silence = static_cast<std::int64_t>(std::llround(-offset));
        next += silence;
        offset += static_cast<double>(silence);
      }
    }
  }
  // Samples for time already handed to the disk are too late to place.
  if (next < target.committed) {
    const std::int64_t late = std::min(target.committed - next, length);
    first += late;
    length -= late;
    next += late;
  }
  Input& state = target.inputs[input];
  state.next = next + length;
  state.offset = offset;
  if (length <= 0)
    return;

  const auto at = static_cast<std::size_t>((next - target.committed) * kBytes);
  const auto bytes = static_cast<std::size_t>(length * kBytes);
  if (target.pending.size() < at + bytes)
    target.pending.resize(at + bytes, 0);
  m_incoming.resize(bytes);
  for (std::int64_t i = 0; i < length; ++i) {
    const auto value = static_cast<std::uint16_t>(first[i]);
    m_incoming[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(value & 0xFF);
    m_incoming[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(value >> 8);
  }
  m_mixed.resize(bytes);
  SampleMath::mixSaturating(target.pending.data() + at, m_incoming.data(), m_mixed.data(),
                            static_cast<std::size_t>(length));
  std::memcpy(target.pending.data() + at, m_mixed.data(), bytes);
}

void CallCaptureWriter::endInput(CallSide side, int input) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sides[side == CallSide::Local ? 0 : 1].inputs.erase(input);
}

void CallCaptureWriter::takeLocked(std::int64_t target) {
  for (Side& side : m_sides) {
    if (target <= side.committed)
      continue;
    const auto bytes = static_cast<std::size_t>((target - side.committed) * kBytes);
    if (side.pending.size() < bytes)
      side.pending.resize(bytes, 0);
    side.chunk.insert(side.chunk.end(), side.pending.begin(),
                      side.pending.begin() + static_cast<std::ptrdiff_t>(bytes));
    side.pending.erase(side.pending.begin(), side.pending.begin() + static_cast<std::ptrdiff_t>(bytes));
    side.committed = target;
  }
}

bool CallCaptureWriter::flushChunks(bool forceHeaders, std::string* error) {
  for (Side& side : m_sides) {
    if (side.chunk.empty())
      continue;
    if (!side.file.writeAll(side.chunk.data(), side.chunk.size())) {
      *error = systemError("Cannot write the capture", side.path);
      side.chunk.clear();
      return false;
    }
    side.writtenBytes += side.chunk.size();
    side.chunk.clear();
  }
  for (Side& side : m_sides) {
    // Data first, then the sizes that tell it: a capture left at any moment is a valid WAV.
    if (side.headerBytes == side.writtenBytes && !forceHeaders)
      continue;
    const std::vector<std::uint8_t> header = captureHeader(side.writtenBytes);
    if (!side.file.pwriteAll(header.data(), header.size(), 0)) {
      *error = systemError("Cannot update the header of the capture", side.path);
      return false;
    }
    side.headerBytes = side.writtenBytes;
  }
  return true;
}

void CallCaptureWriter::tick() {
  std::lock_guard<std::mutex> disk(m_diskMutex);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open || m_closed || !m_error.empty())
      return;
    takeLocked(nowSamples() - samplesOf(kHoldBackSeconds));
  }
  std::string reason;
  if (!flushChunks(false, &reason)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    failLocked(reason);
  }
}

bool CallCaptureWriter::close(std::string* error) {
  std::lock_guard<std::mutex> disk(m_diskMutex);
  bool hadFailed = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_open || m_closed) {
      if (error)
        *error = m_open ? "the captures are already closed" : "the captures were never opened";
      return false;
    }
    m_closed = true;
    hadFailed = !m_error.empty();
    if (!hadFailed) {
      std::int64_t end = nowSamples();
      for (const Side& side : m_sides)
        end = std::max(end, side.committed + static_cast<std::int64_t>(side.pending.size()) / kBytes);
      takeLocked(end);
    }
  }
  std::string reason;
  bool ok = hadFailed ? true : flushChunks(true, &reason);
  if (hadFailed) {
    // What reached the disk stays a valid capture: its header tells what was written.
    std::string ignored;
    flushChunks(true, &ignored);
  }
  for (Side& side : m_sides) {
    if (ok && !side.file.sync()) {
      reason = systemError("Cannot flush the capture", side.path);
      ok = false;
    }
    if (!side.file.close() && ok) {
      reason = systemError("Cannot close the capture", side.path);
      ok = false;
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!ok)
    failLocked(reason);
  if (!m_error.empty()) {
    if (error)
      *error = m_error;
    return false;
  }
  return true;
}

bool CallCaptureWriter::failed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_error.empty();
}

std::string CallCaptureWriter::error() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_error;
}
