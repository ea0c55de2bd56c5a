#include "audio/RecordTrailer.h"

#include "util/Utf8Text.h"

#include <algorithm>
#include <cstring>
#include <limits>

using namespace TrailerLayout;

TrailerBytes RecordTrailer::build(const std::string& ownHandle, const std::string& partnerHandle,
                                  std::int64_t durationSeconds, double startSeconds) {
  TrailerBytes trailer{};
  std::memcpy(trailer.data() + kMagicOffset, kMagic, kMagicLength);
  trailer[kMarker1Offset] = 1;
  trailer[kMarker2Offset] = 1;
  writeText(trailer, kOwnHandleOffset, kOwnHandleSize, ownHandle);
  writeText(trailer, kPartnerHandleOffset, kPartnerHandleSize, partnerHandle);
  const std::int64_t duration = std::clamp<std::int64_t>(
      durationSeconds, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  writeUInt64(trailer, kDurationOffset, static_cast<std::uint64_t>(duration));
  const ExtendedFloat::Bytes start = ExtendedFloat::fromDouble(startSeconds).bytes();
  std::copy(start.begin(), start.end(), trailer.begin() + kStartTimeOffset);
  return trailer;
}

bool RecordTrailer::isValid(const TrailerBytes& trailer) {
  return std::memcmp(trailer.data() + kMagicOffset, kMagic, kMagicLength) == 0 &&
         trailer[kMagicOffset + kMagicLength] == 0;
}

std::optional<RecordInfo> RecordTrailer::toRecord(const TrailerBytes& trailer, const std::string& path) {
  if (!isValid(trailer))
    return std::nullopt;
  std::optional<RecordInfo> record(std::in_place);
  record->setFileName(path);
  record->setCallduration(readInt64(trailer, kDurationOffset));
  record->setCalldate(readStartTime(trailer));
  record->setRemark(readText(trailer, kRemarkOffset, kRemarkSize));
  record->setPartnerId(readText(trailer, kPartnerHandleOffset, kPartnerHandleSize));
  record->setSkypeid(readText(trailer, kOwnHandleOffset, kOwnHandleSize).value_or(std::string()));
  record->setFlag(readUInt64(trailer, kFlagOffset));
  return record;
}

std::optional<std::string> RecordTrailer::readText(const TrailerBytes& trailer, std::size_t offset,
                                                   std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(trailer.data() + offset);
  const auto* end = std::find(begin, begin + size, '\0');
  std::string text(begin, end);
  if (!Utf8Text::isValid(text))
    return std::nullopt;
  return text;
}

void RecordTrailer::writeText(TrailerBytes& trailer, std::size_t offset, std::size_t size,
                              const std::string& text) {
  std::fill_n(trailer.begin() + static_cast<std::ptrdiff_t>(offset), size, std::uint8_t{0});
  const std::string cut = Utf8Text::cutToBytes(text, size - 1);
  std::memcpy(trailer.data() + offset, cut.data(), cut.size());
}

std::uint64_t RecordTrailer::readUInt64(const TrailerBytes& trailer, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 8; i-- > 0;)
    value = (value << 8) | trailer[offset + i];
  return value;
}

std::int64_t RecordTrailer::readInt64(const TrailerBytes& trailer, std::size_t offset) {
  const std::uint64_t bits = readUInt64(trailer, offset);
  std::int64_t value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void RecordTrailer::writeUInt64(TrailerBytes& trailer, std::size_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i)
    trailer[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

ExtendedFloat RecordTrailer::readStartTime(const TrailerBytes& trailer) {
  ExtendedFloat::Bytes bytes{};
  std::copy_n(trailer.begin() + kStartTimeOffset, kStartTimeSize, bytes.begin());
  return ExtendedFloat::fromBytes(bytes);
}
