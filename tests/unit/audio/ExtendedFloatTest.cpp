#include "audio/ExtendedFloat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Bytes = ExtendedFloat::Bytes;

std::uint64_t bitsOf(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

ExtendedFloat make(std::uint64_t significand, std::uint16_t signExponent) {
  Bytes bytes{};
  for (std::size_t i = 0; i < 8; ++i)
    bytes[i] = static_cast<std::uint8_t>(significand >> (8 * i));
  bytes[8] = static_cast<std::uint8_t>(signExponent);
  bytes[9] = static_cast<std::uint8_t>(signExponent >> 8);
  return ExtendedFloat::fromBytes(bytes);
}

struct KnownValue {
  double value;
  Bytes bytes;
};

TEST(ExtendedFloat, KnownValuesHaveTheirStoredBytes) {
  const KnownValue cases[] = {
      {1.0, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {1420070400.0, {0, 0, 0, 0, 0, 0x1C, 0x49, 0xA9, 0x1D, 0x40}}, // 2015-01-01 00:00:00 UTC
      {-2.5, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // The smallest subnormal double is a normal extended number: 2^-1074.
      {std::numeric_limits<double>::denorm_min(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}},
      {std::numeric_limits<double>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ExtendedFloat::fromDouble(c.value).bytes(), c.bytes);
    EXPECT_EQ(bitsOf(ExtendedFloat::fromBytes(c.bytes).toDouble()), bitsOf(c.value));
  }
}

TEST(ExtendedFloat, EveryDoubleSurvivesTheRoundTripBitForBit) {
  const double values[] = {-0.0,
                           0.1,
                           -1e-310, // subnormal
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::nextafter(1.0, 2.0),
                           1718099999.123456,
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::denorm_min() * 12345};
  for (double v : values) {
    SCOPED_TRACE(v);
    EXPECT_EQ(bitsOf(ExtendedFloat::fromDouble(v).toDouble()), bitsOf(v));
  }
  EXPECT_TRUE(std::isnan(ExtendedFloat::fromDouble(std::nan("")).toDouble()));
  EXPECT_TRUE(ExtendedFloat::fromDouble(std::nan("")).isNaN());
}

TEST(ExtendedFloat, WiderValuesRoundToNearestEven) {
  struct Case {
    std::uint64_t significand;
    std::uint16_t signExponent;
    double expected;
  };
  const double ulp = std::ldexp(1.0, -52);
  const Case cases[] = {
      {0x8000000000000400ULL, 0x3FFF, 1.0},           // exactly half an ulp: stays even
      {0x8000000000000401ULL, 0x3FFF, 1.0 + ulp},     // just above half
      {0x8000000000000C00ULL, 0x3FFF, 1.0 + 2 * ulp}, // half, odd neighbour: up to even
      {0xFFFFFFFFFFFFFFFFULL, 0x3FFF, 2.0},           // carry into the exponent
      {0x8000000000000000ULL, 0x7FFE, std::numeric_limits<double>::infinity()}, // beyond double
      {0x8000000000000000ULL, 0x3BCC, 0.0}, // 2^-1075: half of the smallest, to even
      {0xC000000000000000ULL, 0x3BCC, std::numeric_limits<double>::denorm_min()}, // 1.5 * 2^-1075
      {0x4000000000000000ULL, 0x4001, 2.0}, // unnormal: no leading bit, same value as 2.0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.significand);
    EXPECT_EQ(bitsOf(make(c.significand, c.signExponent).toDouble()), bitsOf(c.expected));
  }
}

TEST(ExtendedFloat, ComparesAtFullPrecision) {
  const ExtendedFloat one = ExtendedFloat::fromDouble(1.0);
  const ExtendedFloat slightlyMore = make(0x8000000000000001ULL, 0x3FFF); // same double as 1.0
  EXPECT_EQ(slightlyMore.toDouble(), 1.0);
  EXPECT_TRUE(one < slightlyMore);
  EXPECT_TRUE(slightlyMore > one);
  EXPECT_FALSE(one == slightlyMore);

  EXPECT_TRUE(ExtendedFloat::fromDouble(-3.0) < ExtendedFloat::fromDouble(-2.0));
  EXPECT_TRUE(ExtendedFloat::fromDouble(-1.0) < ExtendedFloat::fromDouble(0.5));
  EXPECT_TRUE(ExtendedFloat::fromDouble(0.0) == ExtendedFloat::fromDouble(-0.0));
  EXPECT_TRUE(make(0x4000000000000000ULL, 0x4001) == ExtendedFloat::fromDouble(2.0));
  EXPECT_TRUE(ExtendedFloat::fromDouble(1e300) <
              ExtendedFloat::fromDouble(std::numeric_limits<double>::infinity()));

  const ExtendedFloat nan = ExtendedFloat::fromDouble(std::nan(""));
  EXPECT_FALSE(nan < one);
  EXPECT_FALSE(nan > one);
  EXPECT_FALSE(nan == nan);
}

} // namespace
