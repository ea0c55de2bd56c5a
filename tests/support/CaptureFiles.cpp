#include "support/CaptureFiles.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace CaptureFiles {
namespace {
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
} // namespace

std::vector<std::uint8_t> header(std::uint32_t sampleRate, std::uint32_t dataBytes) {
  std::vector<std::uint8_t> h(46, 0);
  const std::string tags[] = {"RIFF", "WAVE", "fmt ", "data"};
  const std::size_t at[] = {0, 8, 12, 38};
  for (int i = 0; i < 4; ++i)
    std::copy(tags[i].begin(), tags[i].end(), h.begin() + static_cast<std::ptrdiff_t>(at[i]));
  put32(h, 4, dataBytes + 38);
  put32(h, 16, 18);
  put16(h, 20, 1);
  put16(h, 22, 1);
  put32(h, 24, sampleRate);
  put32(h, 28, sampleRate * 2);
  put16(h, 32, 2);
  put16(h, 34, 16);
  put32(h, 42, dataBytes);
  return h;
}

std::vector<std::uint8_t> wav(const std::vector<std::int16_t>& samples, std::uint32_t sampleRate) {
  std::vector<std::uint8_t> out = header(sampleRate, static_cast<std::uint32_t>(samples.size() * 2));
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::vector<std::int16_t> speechLike(std::size_t count, int seed) {
  std::vector<std::int16_t> out(count);
  const double pi = 3.14159265358979323846;
  const double f0 = 140.0 + 40.0 * seed;
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double envelope = 0.55 + 0.45 * std::sin(2 * pi * 3.0 * t + seed);
    double v = 0;
    for (int h = 1; h <= 12; ++h)
      v += std::sin(2 * pi * f0 * h * t + h * seed) / h;
    out[i] = static_cast<std::int16_t>(6000.0 * envelope * v);
  }
  return out;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}
} // namespace CaptureFiles
