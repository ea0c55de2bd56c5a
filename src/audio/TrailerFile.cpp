#include "audio/TrailerFile.h"

#include "audio/FileHandle.h"
#include "audio/RecordTrailer.h"
#include "util/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace TrailerLayout;

namespace {
constexpr auto kTrailerSize = static_cast<off_t>(kSize);

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}
} // namespace

bool TrailerFile::addRecordHeader(const std::string& path, const TrailerBytes& trailer) {
  const bool existed = fileExists(path);
  FileHandle file = FileHandle::openAppend(path);
  if (!file.isOpen())
    return false;
  const off_t before = file.size();
  if (before >= 0 && file.writeAll(trailer.data(), trailer.size()) && file.close())
    return true;
  // Leave the file as it was: without a half trailer that a reader could take for a record.
  if (!existed) {
    file.close();
    ::unlink(path.c_str());
  } else if (before >= 0) {
    if (!file.isOpen())
      file = FileHandle::openReadWrite(path);
    if (file.isOpen())
      file.truncate(before);
  }
  return false;
}

std::optional<TrailerBytes> TrailerFile::readTrailer(const std::string& path) {
  FileHandle file = FileHandle::openRead(path);
  if (!file.isOpen())
    return std::nullopt;
  const off_t size = file.size();
  if (size < kTrailerSize)
    return std::nullopt;
  TrailerBytes trailer{};
  if (file.preadFull(trailer.data(), trailer.size(), size - kTrailerSize) != kTrailerSize)
    return std::nullopt;
  if (!RecordTrailer::isValid(trailer))
    return std::nullopt;
  return trailer;
}

std::optional<RecordInfo> TrailerFile::readRecordFile(const std::string& path) {
  const std::optional<TrailerBytes> trailer = readTrailer(path);
  if (!trailer)
    return std::nullopt;
  return RecordTrailer::toRecord(*trailer, path);
}

bool TrailerFile::rewriteTrailer(const std::string& path, const std::function<void(TrailerBytes&)>& change) {
  FileHandle file = FileHandle::openReadWrite(path);
  if (!file.isOpen())
    return false;
  const off_t size = file.size();
  if (size < kTrailerSize)
    return false;
  const off_t offset = size - kTrailerSize;
  TrailerBytes trailer{};
  if (file.preadFull(trailer.data(), trailer.size(), offset) != kTrailerSize)
    return false;
  // Only a recording's own trailer is rewritten: 813 bytes over the end of any other file would
  // corrupt it.
  if (!RecordTrailer::isValid(trailer))
    return false;
  change(trailer);
  if (!file.pwriteAll(trailer.data(), trailer.size(), offset))
    return false;
  return file.close();
}

bool TrailerFile::modifyRecordHeader_remark(const std::string& path, const std::string& remark) {
  const std::optional<std::string> kept = Utf8Text::cutToUtf16Units(remark, kRemarkMaxUtf16Units);
  if (!kept)
    return false;
  return rewriteTrailer(path, [&](TrailerBytes& trailer) {
    // The whole field is cleared first, so a shorter remark leaves none of the old one readable.
    RecordTrailer::writeText(trailer, kRemarkOffset, kRemarkSize, *kept);
  });
}

bool TrailerFile::modifyRecordHeader_flag(const std::string& path, std::uint64_t flag) {
  return rewriteTrailer(
      path, [&](TrailerBytes& trailer) { RecordTrailer::writeUInt64(trailer, kFlagOffset, flag); });
}
