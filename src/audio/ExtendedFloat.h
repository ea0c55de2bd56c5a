#pragma once

#include <array>
#include <cstdint>

// An x87 80-bit extended-precision value kept as its stored bytes: 64-bit significand with an
// explicit leading bit, then sign and 15-bit exponent (bias 16383), little-endian. Conversions and
// comparisons are done in integer arithmetic, so they are the same on every CPU whatever
// `long double` is there.
class ExtendedFloat {
public:
  using Bytes = std::array<std::uint8_t, 10>;

  ExtendedFloat() = default; // +0
  static ExtendedFloat fromBytes(const Bytes& bytes);
  // Exact: every double, subnormals, infinities and NaN payloads included, widens without loss.
  static ExtendedFloat fromDouble(double value);

  Bytes bytes() const;
  // Rounds to nearest, ties to even; values beyond the double range become infinities.
  double toDouble() const;

  bool isNaN() const;
  std::uint64_t significand() const { return m_significand; }
  std::uint16_t signAndExponent() const { return m_signExponent; }

  // Ordered comparison at full 80-bit precision; any comparison with a NaN is false, +0 == -0.
  friend bool operator<(const ExtendedFloat& a, const ExtendedFloat& b);
  friend bool operator>(const ExtendedFloat& a, const ExtendedFloat& b) { return b < a; }
  friend bool operator==(const ExtendedFloat& a, const ExtendedFloat& b);
  friend bool operator!=(const ExtendedFloat& a, const ExtendedFloat& b) { return !(a == b); }

private:
  ExtendedFloat(std::uint64_t significand, std::uint16_t signExponent)
      : m_significand(significand), m_signExponent(signExponent) {}

  std::uint64_t m_significand = 0;
  std::uint16_t m_signExponent = 0;
};
