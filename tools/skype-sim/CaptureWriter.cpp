#include "CaptureWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {
constexpr std::size_t kBlockSamples = 4096;

void put16(unsigned char* p, std::uint32_t value) {
  p[0] = static_cast<unsigned char>(value & 0xffu);
  p[1] = static_cast<unsigned char>((value >> 8) & 0xffu);
}
void put32(unsigned char* p, std::uint32_t value) {
  put16(p, value & 0xffffu);
  put16(p + 2, value >> 16);
}

// The capture header: RIFF/WAVE, an 18-byte fmt chunk (PCM, mono, 16 kHz, 16 bits, no extra
// bytes), then the data chunk's tag and size.
std::array<unsigned char, CaptureWriter::kHeaderSize> header(std::uint32_t dataBytes) {
  std::array<unsigned char, CaptureWriter::kHeaderSize> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put32(h.data() + 4, dataBytes + 38);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h.data() + 16, 18);
  put16(h.data() + 20, 1);
  put16(h.data() + 22, 1);
  put32(h.data() + 24, CaptureWriter::kSampleRate);
  put32(h.data() + 28, CaptureWriter::kSampleRate * 2);
  put16(h.data() + 32, 2);
  put16(h.data() + 34, 16);
  put16(h.data() + 36, 0);
  std::memcpy(h.data() + 38, "data", 4);
  put32(h.data() + 42, dataBytes);
  return h;
}

bool finish(std::FILE*& file, const std::array<unsigned char, CaptureWriter::kHeaderSize>& h) {
  if (!file)
    return true;
  bool ok = std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0 &&
            std::fwrite(h.data(), 1, h.size(), file) == h.size();
  ok = std::fclose(file) == 0 && ok;
  file = nullptr;
  return ok;
}
} // namespace

CaptureWriter::CaptureWriter(std::string path, std::unique_ptr<SampleSource> source, std::string copyPath)
    : m_path(std::move(path)), m_copyPath(std::move(copyPath)), m_source(std::move(source)) {}

CaptureWriter::~CaptureWriter() {
  close();
}

bool CaptureWriter::open(std::string& error) {
  m_file = std::fopen(m_path.c_str(), "wb");
  if (!m_file) {
    error = "cannot create " + m_path + ": " + std::strerror(errno);
    return false;
  }
  if (!m_copyPath.empty()) {
    m_copy = std::fopen(m_copyPath.c_str(), "wb");
    if (!m_copy) {
      error = "cannot create " + m_copyPath + ": " + std::strerror(errno);
      std::fclose(m_file);
      m_file = nullptr;
      return false;
    }
  }
  const auto h = header(0);
  if (!writeBoth(h.data(), h.size())) {
    error = "cannot write " + m_path;
    return false;
  }
  // Readers must see the header at once, as they would of a real capture.
  std::fflush(m_file);
  return true;
}

bool CaptureWriter::writeBoth(const void* data, std::size_t bytes) {
  if (m_file && std::fwrite(data, 1, bytes, m_file) != bytes)
    m_failed = true;
  if (m_copy && std::fwrite(data, 1, bytes, m_copy) != bytes)
    m_failed = true;
  return !m_failed;
}

void CaptureWriter::append(std::size_t count, bool silent) {
  if (!m_file)
    return;
  std::vector<std::int16_t> block(kBlockSamples);
  std::vector<unsigned char> bytes(kBlockSamples * 2);
  while (count > 0) {
    const std::size_t n = std::min(count, kBlockSamples);
    if (silent)
      std::fill(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n), std::int16_t{0});
    else
      m_source->fill(block.data(), n);
    for (std::size_t i = 0; i < n; ++i)
      put16(bytes.data() + 2 * i, static_cast<std::uint16_t>(block[i]));
    writeBoth(bytes.data(), 2 * n);
    m_samples += n;
    count -= n;
  }
  // The sizes in the header follow the data, so the capture is a whole WAV file at every moment.
  const auto h = header(static_cast<std::uint32_t>(m_samples * 2));
  for (std::FILE* file : {m_file, m_copy}) {
    if (file && (std::fseek(file, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), file) != h.size() ||
                 std::fseek(file, 0, SEEK_END) != 0))
      m_failed = true;
  }
  std::fflush(m_file);
}

bool CaptureWriter::restart() {
  if (!m_file)
    return false;
  m_samples = 0;
  const auto h = header(0);
  for (std::FILE* file : {m_file, m_copy}) {
    if (file && (std::fflush(file) != 0 || ::ftruncate(::fileno(file), static_cast<off_t>(h.size())) != 0 ||
                 std::fseek(file, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), file) != h.size() ||
                 std::fflush(file) != 0))
      m_failed = true;
  }
  return !m_failed;
}

bool CaptureWriter::close() {
  if (!m_file)
    return !m_failed;
  const auto h = header(static_cast<std::uint32_t>(m_samples * 2));
  bool ok = finish(m_file, h);
  ok = finish(m_copy, h) && ok;
  return ok && !m_failed;
}
