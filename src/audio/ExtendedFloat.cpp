#include "audio/ExtendedFloat.h"

#include <climits>
#include <cstring>
#include <limits>
#include <utility>

static_assert(std::numeric_limits<double>::is_iec559, "doubles must be IEEE 754 binary64");

namespace {

constexpr std::uint16_t kSignBit = 0x8000;
constexpr std::uint16_t kExponentMask = 0x7FFF;
constexpr int kExponentBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr std::uint64_t kIntegerBit = 0x8000000000000000ULL;
constexpr std::uint64_t kFractionMask = 0x7FFFFFFFFFFFFFFFULL;
constexpr std::uint64_t kDoubleFractionMask = (1ULL << 52) - 1;

std::uint64_t doubleBits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double fromDoubleBits(std::uint64_t bits) {
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

int highestBit(std::uint64_t v) {
  int bit = -1;
  while (v) {
    v >>= 1;
    ++bit;
  }
  return bit;
}

// Magnitude of a finite value as (exponent, significand with its top bit set), comparable
// lexicographically; pseudo-denormals and unnormals are normalised first. Zero gives (INT_MIN, 0).
std::pair<int, std::uint64_t> normalisedMagnitude(std::uint64_t significand, int biasedExponent) {
  if (significand == 0)
    return {INT_MIN, 0};
  int exponent = biasedExponent == 0 ? 1 : biasedExponent;
  const int shift = 63 - highestBit(significand);
  return {exponent - shift, significand << shift};
}

// Rounds keep + rem/2^shift to nearest, ties to even.
std::uint64_t roundShifted(std::uint64_t value, int shift) {
  if (shift <= 0)
    return value;
  if (shift > 64)
    return 0;
  const std::uint64_t keep = shift == 64 ? 0 : value >> shift;
  const std::uint64_t rem = shift == 64 ? value : value & ((1ULL << shift) - 1);
  const std::uint64_t half = 1ULL << (shift - 1);
  if (rem > half || (rem == half && (keep & 1)))
    return keep + 1;
  return keep;
}

} // namespace

ExtendedFloat ExtendedFloat::fromBytes(const Bytes& bytes) {
  std::uint64_t significand = 0;
  for (int i = 7; i >= 0; --i)
    significand = (significand << 8) | bytes[static_cast<std::size_t>(i)];
  const auto signExponent = static_cast<std::uint16_t>(bytes[8] | (bytes[9] << 8));
  return ExtendedFloat(significand, signExponent);
}

ExtendedFloat::Bytes ExtendedFloat::bytes() const {
  Bytes out{};
  for (std::size_t i = 0; i < 8; ++i)
    out[i] = static_cast<std::uint8_t>(m_significand >> (8 * i));
  out[8] = static_cast<std::uint8_t>(m_signExponent & 0xFF);
  out[9] = static_cast<std::uint8_t>(m_signExponent >> 8);
  return out;
}

ExtendedFloat ExtendedFloat::fromDouble(double value) {
  const std::uint64_t bits = doubleBits(value);
  const std::uint16_t sign = (bits >> 63) ? kSignBit : 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & kDoubleFractionMask;

  if (exponent == 0x7FF) // infinity or NaN, payload kept in the top fraction bits
    return ExtendedFloat(kIntegerBit | (fraction << 11), static_cast<std::uint16_t>(sign | kExponentMask));
  if (exponent == 0) {
    if (fraction == 0)
      return ExtendedFloat(0, sign);
    // Subnormal doubles are normal numbers in the wider exponent range.
    const int top = highestBit(fraction);
    const int biased = top - 1074 + kExponentBias;
    return ExtendedFloat(fraction << (63 - top), static_cast<std::uint16_t>(sign | biased));
  }
  const int biased = exponent - kDoubleBias + kExponentBias;
  return ExtendedFloat(kIntegerBit | (fraction << 11), static_cast<std::uint16_t>(sign | biased));
}

bool ExtendedFloat::isNaN() const {
  return (m_signExponent & kExponentMask) == kExponentMask && (m_significand & kFractionMask) != 0;
}

double ExtendedFloat::toDouble() const {
  const std::uint64_t sign = (m_signExponent & kSignBit) ? (1ULL << 63) : 0;
  const int biased = m_signExponent & kExponentMask;
  if (biased == kExponentMask) {
    if ((m_significand & kFractionMask) == 0)
      return fromDoubleBits(sign | (0x7FFULL << 52));
    // NaN: keep what of the payload fits and make sure it stays a NaN.
    std::uint64_t payload = (m_significand & kFractionMask) >> 11;
    if (payload == 0)
      payload = 1ULL << 51;
    return fromDoubleBits(sign | (0x7FFULL << 52) | payload);
  }
  const auto [normExponent, significand] = normalisedMagnitude(m_significand, biased);
  if (significand == 0)
    return fromDoubleBits(sign);
  int exponent = normExponent - kExponentBias; // value = 1.f * 2^exponent

  if (exponent >= -1022) {
    std::uint64_t mantissa = roundShifted(significand, 11); // 53 bits, maybe carried to 2^53
    if (mantissa == (1ULL << 53)) {
      mantissa >>= 1;
      ++exponent;
    }
    if (exponent > 1023)
      return fromDoubleBits(sign | (0x7FFULL << 52));
    return fromDoubleBits(sign | (static_cast<std::uint64_t>(exponent + kDoubleBias) << 52) |
                          (mantissa & kDoubleFractionMask));
  }
  // Subnormal result in units of 2^-1074; a carry into bit 52 gives the smallest normal, as encoded.
  const int shift = 11 + (-1022 - exponent);
  return fromDoubleBits(sign | roundShifted(significand, shift));
}

bool operator==(const ExtendedFloat& a, const ExtendedFloat& b) {
  if (a.isNaN() || b.isNaN())
    return false;
  return !(a < b) && !(b < a);
}

bool operator<(const ExtendedFloat& a, const ExtendedFloat& b) {
  if (a.isNaN() || b.isNaN())
    return false;
  const auto magnitude = [](const ExtendedFloat& x) {
    const int biased = x.m_signExponent & kExponentMask;
    if (biased == kExponentMask) // infinity: above every finite magnitude
      return std::pair<int, std::uint64_t>{INT_MAX, 0};
    return normalisedMagnitude(x.m_significand, biased);
  };
  const auto ma = magnitude(a);
  const auto mb = magnitude(b);
  const bool aZero = ma.second == 0 && ma.first == INT_MIN;
  const bool bZero = mb.second == 0 && mb.first == INT_MIN;
  const bool aNegative = (a.m_signExponent & kSignBit) && !aZero;
  const bool bNegative = (b.m_signExponent & kSignBit) && !bZero;
  if (aNegative != bNegative)
    return aNegative;
  return aNegative ? mb < ma : ma < mb;
}
