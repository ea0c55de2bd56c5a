#pragma once

#include "audio/RecordInfo.h"
#include "audio/TrailerLayout.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Building and reading the metadata trailer of a recording.
class RecordTrailer {
public:
  // A new recording's trailer: magic, markers, both handles (cut to 63 bytes at a character
  // boundary), duration clamped to the signed 32-bit range, start time as 80-bit extended; flag
  // and remark zero.
  static TrailerBytes build(const std::string& ownHandle, const std::string& partnerHandle,
                            std::int64_t durationSeconds, double startSeconds);

  // "OV10" followed by a zero byte at the start.
  static bool isValid(const TrailerBytes& trailer);

  // The record a valid trailer describes, for the file at path; nothing for an invalid trailer.
  static std::optional<RecordInfo> toRecord(const TrailerBytes& trailer, const std::string& path);

  // Text up to the first zero byte (or the field's end); nothing when it is not valid UTF-8.
  static std::optional<std::string> readText(const TrailerBytes& trailer, std::size_t offset,
                                             std::size_t size);
  // Clears the whole field, then stores at most size - 1 bytes of text cut at a character boundary.
  static void writeText(TrailerBytes& trailer, std::size_t offset, std::size_t size, const std::string& text);

  static std::int64_t readInt64(const TrailerBytes& trailer, std::size_t offset);
  static std::uint64_t readUInt64(const TrailerBytes& trailer, std::size_t offset);
  static void writeUInt64(TrailerBytes& trailer, std::size_t offset, std::uint64_t value);
  static ExtendedFloat readStartTime(const TrailerBytes& trailer);
};
