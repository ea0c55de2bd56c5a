#include "audio/SampleMath.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::int16_t sampleAt(const std::uint8_t* bytes, std::size_t index) {
  const auto value = static_cast<std::uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
  std::int16_t sample = 0;
  std::memcpy(&sample, &value, sizeof sample);
  return sample;
}

void putSample(std::uint8_t* bytes, std::size_t index, std::int32_t sample) {
  const auto value = static_cast<std::uint16_t>(sample);
  bytes[2 * index] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[2 * index + 1] = static_cast<std::uint8_t>(value >> 8);
}

#if defined(__SSE2__)
// x86 is little-endian, so the file's samples are the register's lanes as they stand. Eight samples
// per step: the mix of an hour-long call is otherwise bound by this loop rather than by the disk.
constexpr std::size_t kLanes = 8;

__m128i load(const std::uint8_t* bytes, std::size_t index) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * index));
}

void store(std::uint8_t* bytes, std::size_t index, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 2 * index), value);
}

std::size_t mixVector(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                      std::size_t samples) {
  std::size_t i = 0;
  for (; i + kLanes <= samples; i += kLanes)
    store(out, i, _mm_adds_epi16(load(first, i), load(second, i)));
  return i;
}

std::size_t interleaveVector(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                             std::size_t samples) {
  std::size_t i = 0;
  for (; i + kLanes <= samples; i += kLanes) {
    const __m128i a = load(first, i);
    const __m128i b = load(second, i);
    store(out, 2 * i, _mm_unpacklo_epi16(a, b));
    store(out, 2 * i + kLanes, _mm_unpackhi_epi16(a, b));
  }
  return i;
}
#else
std::size_t mixVector(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) {
  return 0;
}
std::size_t interleaveVector(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) {
  return 0;
}
#endif

} // namespace

void SampleMath::mixSaturating(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                               std::size_t samples) {
  for (std::size_t i = mixVector(first, second, out, samples); i < samples; ++i) {
    const std::int32_t sum = std::int32_t{sampleAt(first, i)} + sampleAt(second, i);
    putSample(out, i, std::clamp<std::int32_t>(sum, -32768, 32767));
  }
}

void SampleMath::interleave(const std::uint8_t* first, const std::uint8_t* second, std::uint8_t* out,
                            std::size_t samples) {
  for (std::size_t i = interleaveVector(first, second, out, samples); i < samples; ++i) {
    putSample(out, 2 * i, sampleAt(first, i));
    putSample(out, 2 * i + 1, sampleAt(second, i));
  }
}

void SampleMath::toNative(const std::uint8_t* bytes, std::int16_t* out, std::size_t samples) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, bytes, samples * sizeof(std::int16_t));
#else
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = sampleAt(bytes, i);
#endif
}
