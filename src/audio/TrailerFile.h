#pragma once

#include "audio/RecordInfo.h"
#include "audio/TrailerLayout.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The trailer at the end of a recording file: appended once, read, and its remark and flag rewritten
// in place. Every read, write and close is checked; a failed change leaves the file as it was.
class TrailerFile {
public:
  // Appends the trailer to the end of the file (created when missing). On failure the file is cut
  // back to its former length (removed if this call created it).
  static bool addRecordHeader(const std::string& path, const TrailerBytes& trailer);
  // Rewrites the remark of the file's trailer in place, keeping at most 60 UTF-16 units and
  // clearing the rest of the field. False, with the file unchanged, when the file has no valid
  // trailer or the remark is not valid UTF-8.
  static bool modifyRecordHeader_remark(const std::string& path, const std::string& remark);
  // Rewrites the flag of the file's trailer in place; false, file unchanged, without a valid trailer.
  static bool modifyRecordHeader_flag(const std::string& path, std::uint64_t flag);

  // The last 813 bytes of the file when they are a valid trailer (one open, one read).
  static std::optional<TrailerBytes> readTrailer(const std::string& path);
  // The record of a recording file, or nothing when the file has no valid trailer.
  static std::optional<RecordInfo> readRecordFile(const std::string& path);

private:
  // Reads the file's trailer, lets change edit it, writes it back in place.
  static bool rewriteTrailer(const std::string& path, const std::function<void(TrailerBytes&)>& change);
};
