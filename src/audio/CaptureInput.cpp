#include "audio/CaptureInput.h"

#include "audio/RecordTrailer.h"
#include "audio/TrailerLayout.h"
#include "audio/WavLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {
// Enough samples that two recordings of sound never share them by chance.
constexpr std::size_t kWitnessBytes = 256;

std::uint32_t le32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint16_t le16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

void putSample(std::uint8_t* out, std::size_t index, int sample) {
  const auto value = static_cast<std::uint16_t>(sample);
  out[2 * index] = static_cast<std::uint8_t>(value & 0xFF);
  out[2 * index + 1] = static_cast<std::uint8_t>(value >> 8);
}

int valueAt(const std::uint8_t* frame, unsigned channel, unsigned bytesPerValue) {
  if (bytesPerValue == 1)
    return (frame[channel] - 128) * 256; // 8-bit samples are unsigned around 128
  return static_cast<std::int16_t>(le16(frame + 2 * channel));
}
} // namespace

CaptureInput::CaptureInput(const std::string& path) : m_path(path) {
  using namespace WavLayout;
  m_file = FileHandle::openRead(path);
  if (!m_file.isOpen()) {
    m_state = errno == ENOENT ? State::Missing : State::Unreadable;
    return;
  }
  const off_t size = m_file.size();
  std::uint8_t header[kHeaderSize] = {};
  const ssize_t got = m_file.readFull(header, kHeaderSize);
  if (size < 0 || got < 0) {
    m_state = State::Unreadable;
    return;
  }
  m_state = State::Open;
  if (static_cast<std::size_t>(got) < kHeaderSize)
    return; // no samples at all: silence of length zero
  m_header.assign(header, header + kHeaderSize);
  if (!readHeader(header)) {
    m_state = State::Unsupported;
    return;
  }
  // A recording given as input ends with its trailer, which is not audio.
  auto dataEnd = static_cast<std::uint64_t>(size);
  const auto trailerSize = static_cast<off_t>(TrailerLayout::kSize);
  if (size - trailerSize >= static_cast<off_t>(kHeaderSize)) {
    TrailerBytes last{};
    if (m_file.preadFull(last.data(), last.size(), size - trailerSize) == trailerSize &&
        RecordTrailer::isValid(last))
      dataEnd -= TrailerLayout::kSize;
  }
  m_known = frameBytesBefore(dataEnd);
  m_remaining = m_known;
}

std::uint64_t CaptureInput::frameBytesBefore(std::uint64_t dataEnd) const {
  using WavLayout::kHeaderSize;
  const std::uint64_t frameBytes = m_channels * m_bytesPerValue;
  return dataEnd <= kHeaderSize ? 0 : (dataEnd - kHeaderSize) / frameBytes * frameBytes;
}

std::uint64_t CaptureInput::samplesLeft() const {
  return m_remaining / (m_channels * m_bytesPerValue);
}

bool CaptureInput::follow(bool atEnd, std::string* reason) {
  using namespace WavLayout;
  const auto fail = [reason](const std::string& why) {
    if (reason)
      *reason = why;
    return false;
  };
  if (m_state != State::Open)
    return fail(problem());
  if (m_header.empty())
    return fail("the capture had no header when it was opened");
  struct stat opened {};
  struct stat named {};
  if (::fstat(m_file.fd(), &opened) != 0)
    return fail(std::string("cannot read the capture: ") + std::strerror(errno));
  if (::stat(m_path.c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
    return fail("the capture was replaced by another file");
  auto size = static_cast<std::uint64_t>(opened.st_size);
  // The size fields of the header change as the capture grows; the format must not.
  std::uint8_t header[kHeaderSize] = {};
  if (m_file.preadFull(header, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize))
    return fail("the capture shrank below its header");
  for (std::size_t i = 0; i < kHeaderSize; ++i) {
    const bool sizeField = (i >= kRiffSizeOffset && i < kRiffSizeOffset + 4) ||
                           (i >= kDataSizeOffset && i < kDataSizeOffset + 4);
    if (!sizeField && header[i] != m_header[i])
      return fail("the capture's header was rewritten with another format");
  }
  if (atEnd) {
    const auto trailerSize = static_cast<off_t>(TrailerLayout::kSize);
    const auto end = static_cast<off_t>(size);
    TrailerBytes last{};
    if (end - trailerSize >= static_cast<off_t>(kHeaderSize) &&
        m_file.preadFull(last.data(), last.size(), end - trailerSize) == trailerSize &&
        RecordTrailer::isValid(last))
      size -= TrailerLayout::kSize;
  }
  const std::uint64_t known = frameBytesBefore(size);
  const std::uint64_t consumed = m_known - m_remaining;
  if (known < consumed)
    return fail("the capture shrank below what was already read");
  if (!stillHoldsWhatWasRead(consumed))
    return fail("the capture was written over from its start");
  m_known = known;
  m_remaining = known - consumed;
  return true;
}

void CaptureInput::noteRead(const std::uint8_t* bytes, std::size_t count) {
  if (m_firstRead.size() < kWitnessBytes) {
    const std::size_t take = std::min(count, kWitnessBytes - m_firstRead.size());
    m_firstRead.insert(m_firstRead.end(), bytes, bytes + take);
  }
  if (count >= kWitnessBytes) {
    m_lastRead.assign(bytes + count - kWitnessBytes, bytes + count);
    return;
  }
  m_lastRead.insert(m_lastRead.end(), bytes, bytes + count);
  if (m_lastRead.size() > kWitnessBytes)
    m_lastRead.erase(m_lastRead.begin(),
                     m_lastRead.begin() + static_cast<std::ptrdiff_t>(m_lastRead.size() - kWitnessBytes));
}

bool CaptureInput::stillHoldsWhatWasRead(std::uint64_t consumed) {
  using WavLayout::kHeaderSize;
  const auto holds = [this](const std::vector<std::uint8_t>& noted, std::uint64_t at) {
    if (noted.empty())
      return true;
    std::vector<std::uint8_t> now(noted.size());
    return m_file.preadFull(now.data(), now.size(), static_cast<off_t>(at)) ==
               static_cast<ssize_t>(now.size()) &&
           now == noted;
  };
  return holds(m_firstRead, kHeaderSize) && holds(m_lastRead, kHeaderSize + consumed - m_lastRead.size());
}

// A header that is not a RIFF WAVE one at all is taken for the format the client was asked to write;
// one that names its format is believed.
bool CaptureInput::readHeader(const std::uint8_t* header) {
  using namespace WavLayout;
  if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0 ||
      std::memcmp(header + 12, "fmt ", 4) != 0)
    return true;
  const unsigned encoding = le16(header + 20);
  const unsigned channels = le16(header + kChannelsOffset);
  const std::uint32_t rate = le32(header + kSampleRateOffset);
  const unsigned bits = le16(header + 34);
  if (encoding == 1 && rate == static_cast<std::uint32_t>(kCaptureSampleRate) &&
      (channels == 1 || channels == 2) && (bits == 8 || bits == 16)) {
    m_channels = channels;
    m_bytesPerValue = bits / 8;
    return true;
  }
  m_format = "encoding " + std::to_string(encoding) + ", " + std::to_string(channels) + " channel(s), " +
             std::to_string(rate) + " Hz, " + std::to_string(bits) + " bits";
  return false;
}

std::string CaptureInput::problem() const {
  switch (m_state) {
  case State::Open:
    return {};
  case State::Missing:
    return "no such file";
  case State::Unreadable:
    return "not a readable regular file";
  case State::Unsupported:
    return "unsupported format (" + m_format + "), expected 16000 Hz 16-bit PCM";
  }
  return {};
}

ssize_t CaptureInput::read(std::uint8_t* out, std::size_t count) {
  using WavLayout::kBytesPerSample;
  if (m_state != State::Open)
    return -1;
  const std::size_t frameBytes = m_channels * m_bytesPerValue;
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, std::uint64_t{count} * frameBytes));
  if (m_channels == 1 && m_bytesPerValue == kBytesPerSample) {
    const ssize_t got = m_file.readFull(out, want);
    if (got < 0)
      return -1;
    m_remaining -= static_cast<std::uint64_t>(got);
    noteRead(out, static_cast<std::size_t>(got));
    return got / static_cast<ssize_t>(kBytesPerSample);
  }
  m_frames.resize(want);
  const ssize_t got = m_file.readFull(m_frames.data(), want);
  if (got < 0)
    return -1;
  m_remaining -= static_cast<std::uint64_t>(got);
  noteRead(m_frames.data(), static_cast<std::size_t>(got));
  const std::size_t frames = static_cast<std::size_t>(got) / frameBytes;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint8_t* frame = m_frames.data() + i * frameBytes;
    int sample = valueAt(frame, 0, m_bytesPerValue);
    if (m_channels == 2)
      sample = (sample + valueAt(frame, 1, m_bytesPerValue)) / 2;
    putSample(out, i, sample);
  }
  return static_cast<ssize_t>(frames);
}
