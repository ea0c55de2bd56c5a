#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Byte layout of the metadata block that ends every finished recording. All numbers are
// little-endian; every byte not named here is zero.
namespace TrailerLayout {
inline constexpr std::size_t kSize = 813;      // the last kSize bytes of a recording
inline constexpr std::size_t kMagicOffset = 0; // "OV10" followed by a zero byte
inline constexpr std::size_t kMagicLength = 4;
inline constexpr const char* kMagic = "OV10";
inline constexpr std::size_t kMarker1Offset = 139;   // 1
inline constexpr std::size_t kMarker2Offset = 140;   // 1
inline constexpr std::size_t kOwnHandleOffset = 141; // UTF-8, zero-terminated
inline constexpr std::size_t kOwnHandleSize = 64;
inline constexpr std::size_t kPartnerHandleOffset = 205; // UTF-8, zero-terminated
inline constexpr std::size_t kPartnerHandleSize = 64;
inline constexpr std::size_t kDurationOffset = 269;  // signed 64-bit seconds
inline constexpr std::size_t kFlagOffset = 277;      // unsigned 64-bit colour flag
inline constexpr std::size_t kStartTimeOffset = 285; // x87 80-bit extended, seconds since 1970 UTC
inline constexpr std::size_t kStartTimeSize = 10;
inline constexpr std::size_t kRemarkOffset = 557; // UTF-8, zero-terminated
inline constexpr std::size_t kRemarkSize = 256;
// A remark keeps at most this many UTF-16 code units.
inline constexpr std::size_t kRemarkMaxUtf16Units = 60;
} // namespace TrailerLayout

// One trailer as it is stored.
using TrailerBytes = std::array<std::uint8_t, TrailerLayout::kSize>;
