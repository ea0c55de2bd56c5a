#include "WavFileSource.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {
constexpr std::size_t kMaxFileBytes = 256u * 1024u * 1024u;

std::uint32_t read32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t read16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
} // namespace

bool WavFileSource::load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<unsigned char> bytes;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(in.tellg());
  if (size > kMaxFileBytes) {
    error = path + " is too large";
    return false;
  }
  in.seekg(0);
  bytes.resize(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (size < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    error = path + " is not a WAV file";
    return false;
  }
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const unsigned char* data = nullptr;
  std::size_t dataBytes = 0;
  for (std::size_t pos = 12; pos + 8 <= size;) {
    const unsigned char* chunk = bytes.data() + pos;
    const std::size_t length = read32(chunk + 4);
    const std::size_t available = std::min(length, size - pos - 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
      format = read16(chunk + 8);
      channels = read16(chunk + 10);
      rate = read32(chunk + 12);
      bits = read16(chunk + 22);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = chunk + 8;
      dataBytes = available;
      break;
    }
    pos += 8 + length + (length & 1u);
  }
  if (format != 1 || bits != 16 || channels == 0 || rate == 0 || !data) {
    error = path + " is not 16-bit PCM WAV";
    return false;
  }
  const std::size_t frames = dataBytes / (2u * channels);
  if (frames == 0) {
    error = path + " holds no samples";
    return false;
  }
  // Nearest-sample rate conversion is enough for a test voice.
  const std::size_t outFrames = static_cast<std::size_t>(static_cast<double>(frames) * 16000.0 / rate);
  m_samples.clear();
  m_samples.reserve(outFrames);
  for (std::size_t i = 0; i < outFrames; ++i) {
    const std::size_t frame =
        std::min(frames - 1, static_cast<std::size_t>(static_cast<double>(i) * rate / 16000.0));
    m_samples.push_back(static_cast<std::int16_t>(read16(data + frame * 2u * channels)));
  }
  m_position = 0;
  if (m_samples.empty()) {
    error = path + " is too short for 16 kHz";
    return false;
  }
  return true;
}

void WavFileSource::fill(std::int16_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = m_samples[m_position];
    if (++m_position == m_samples.size())
      m_position = 0;
  }
}
