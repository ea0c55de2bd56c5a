#include "audio/SampleMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes littleEndian(const std::vector<int>& samples) {
  Bytes bytes;
  for (int s : samples) {
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

// Samples that reach both ends of the range often, so that sums overflow in both directions in
// every lane of a vector step and in the scalar rest.
std::vector<int> samplesFor(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::uniform_int_distribution<int> pick(0, 3);
  std::vector<int> out(count);
  for (auto& s : out) {
    switch (pick(random)) {
    case 0:
      s = 32767 - std::abs(any(random) % 100);
      break;
    case 1:
      s = -32768 + std::abs(any(random) % 100);
      break;
    default:
      s = any(random);
    }
  }
  return out;
}

// Lengths around the vector width, so both the vector steps and every size of rest are covered.
const std::size_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 1000, 1003};

TEST(SampleMath, MixSaturatesEverySampleLikeIntegerArithmetic) {
  for (std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    const std::vector<int> a = samplesFor(n, 1);
    const std::vector<int> b = samplesFor(n, 2);
    std::vector<int> expected(n);
    for (std::size_t i = 0; i < n; ++i)
      expected[i] = std::clamp(a[i] + b[i], -32768, 32767);
    const Bytes first = littleEndian(a);
    const Bytes second = littleEndian(b);
    Bytes out(2 * n + 2, 0xEE); // one guard sample past the end
    SampleMath::mixSaturating(first.data(), second.data(), out.data(), n);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * n)), littleEndian(expected));
    EXPECT_EQ(out[2 * n], 0xEE);
    EXPECT_EQ(out[2 * n + 1], 0xEE);
  }
}

TEST(SampleMath, InterleaveAlternatesTheTwoSides) {
  for (std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    const std::vector<int> a = samplesFor(n, 3);
    const std::vector<int> b = samplesFor(n, 4);
    std::vector<int> expected;
    for (std::size_t i = 0; i < n; ++i) {
      expected.push_back(a[i]);
      expected.push_back(b[i]);
    }
    const Bytes first = littleEndian(a);
    const Bytes second = littleEndian(b);
    Bytes out(4 * n + 2, 0xEE);
    SampleMath::interleave(first.data(), second.data(), out.data(), n);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(4 * n)), littleEndian(expected));
    EXPECT_EQ(out[4 * n], 0xEE);
  }
}

TEST(SampleMath, ToNativeReadsLittleEndianSamples) {
  const std::vector<int> values = {0, 1, -1, 256, -256, 32767, -32768, 0x1234};
  const Bytes bytes = littleEndian(values);
  std::vector<std::int16_t> out(values.size());
  SampleMath::toNative(bytes.data(), out.data(), values.size());
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()), values);
}

} // namespace
