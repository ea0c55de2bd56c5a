// Recording files come from the user's folder, and anything may lie there. Reading a trailer from
// arbitrary bytes must never crash, must agree with the layout's rules, and the in-place rewrites of
// flag and remark must keep the file's length and every other field.
#include "FuzzTempDir.h"
#include "audio/RecordTrailer.h"
#include "audio/TrailerFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition) {
  if (!condition)
    std::abort();
}

bool isShortAscii(const std::string& text, std::size_t limit) {
  if (text.size() > limit)
    return false;
  for (const char c : text) {
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80)
      return false;
  }
  return true;
}

bool sameExceptFlagAndRemark(const RecordInfo& a, const RecordInfo& b) {
  return a.partnerId() == b.partnerId() && a.callduration() == b.callduration() &&
         a.calldate().bytes() == b.calldate().bytes();
}

std::uint64_t readLE64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | p[i];
  return value;
}

// The builder's own round trip with handles, duration and start time taken from the input.
void checkBuilder(const std::uint8_t* data, std::size_t size) {
  if (size < 16)
    return;
  double start;
  std::memcpy(&start, data, sizeof start);
  const auto duration = static_cast<std::int64_t>(readLE64(data + 8));
  const std::string rest(reinterpret_cast<const char*>(data + 16), size - 16);
  const std::string own = rest.substr(0, rest.size() / 2);
  const std::string partner = rest.substr(rest.size() / 2);

  const TrailerBytes trailer = RecordTrailer::build(own, partner, duration, start);
  check(RecordTrailer::isValid(trailer));
  const auto record = RecordTrailer::toRecord(trailer, "/x.wav");
  check(record.has_value());
  const std::int64_t clamped = duration > INT32_MAX ? INT32_MAX : duration < INT32_MIN ? INT32_MIN : duration;
  check(record->callduration() == clamped);
  check(record->flag() == 0);
  check(record->remark() == std::string());
  const double back = record->calldate().toDouble();
  check(std::isnan(start) ? std::isnan(back) : std::memcmp(&back, &start, sizeof back) == 0);
  // Handle fields always end with a zero byte inside the field.
  check(trailer[TrailerLayout::kOwnHandleOffset + TrailerLayout::kOwnHandleSize - 1] == 0);
  check(trailer[TrailerLayout::kPartnerHandleOffset + TrailerLayout::kPartnerHandleSize - 1] == 0);
  if (isShortAscii(partner, TrailerLayout::kPartnerHandleSize - 1))
    check(record->partnerId() == partner);
  if (record->partnerId())
    check(partner.compare(0, record->partnerId()->size(), *record->partnerId()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzTempDir dir;
  const std::string path = dir.file("recording.wav");
  if (!FuzzTempDir::write(path, data, size))
    return 0;

  const auto record = TrailerFile::readRecordFile(path);
  const bool hasTrailer =
      size >= TrailerLayout::kSize && std::memcmp(data + size - TrailerLayout::kSize, "OV10", 5) == 0;
  check(record.has_value() == hasTrailer);
  if (size >= TrailerLayout::kSize) {
    TrailerBytes trailer;
    std::memcpy(trailer.data(), data + size - TrailerLayout::kSize, TrailerLayout::kSize);
    check(RecordTrailer::isValid(trailer) == hasTrailer);
    ExtendedFloat::Bytes startBytes;
    std::memcpy(startBytes.data(), trailer.data() + TrailerLayout::kStartTimeOffset, startBytes.size());
    check(ExtendedFloat::fromBytes(startBytes).bytes() == startBytes);
    (void)ExtendedFloat::fromBytes(startBytes).toDouble();
  }

  const std::uint64_t flag = size >= 8 ? readLE64(data) : size;
  const std::string remark(reinterpret_cast<const char*>(data), size < 200 ? size : 200);
  const bool flagDone = TrailerFile::modifyRecordHeader_flag(path, flag);
  check(FuzzTempDir::fileSize(path) == static_cast<long long>(size));
  const bool remarkDone = TrailerFile::modifyRecordHeader_remark(path, remark);
  check(FuzzTempDir::fileSize(path) == static_cast<long long>(size));
  if (!record) {
    check(!flagDone && !remarkDone);
  } else {
    check(flagDone);
    const auto after = TrailerFile::readRecordFile(path);
    check(after.has_value());
    check(sameExceptFlagAndRemark(*record, *after));
    check(after->flag() == flag);
    if (remarkDone && isShortAscii(remark, TrailerLayout::kRemarkMaxUtf16Units))
      check(after->remark() == remark);
    if (!remarkDone)
      check(after->remark() == record->remark());
  }

  checkBuilder(data, size);
  return 0;
}
