#pragma once

#include "audio/TrailerLayout.h"

#include <cstdint>
#include <string>

// Finished recordings for library tests: some audio-like bytes followed by a trailer.
namespace RecordFiles {
struct Details {
  std::string partner = "echo123";
  std::int64_t duration = 65;
  double startSeconds = 1420070400.0; // 2015-01-01 00:00:00 UTC
  std::uint64_t flag = 0;
  std::string remark;
  std::size_t audioBytes = 1000;
};

TrailerBytes trailer(const Details& details);
// Writes audio bytes and the trailer of details; returns path.
std::string write(const std::string& path, const Details& details = {});
// Writes audio bytes followed by the given 813 bytes.
std::string writeWithTrailer(const std::string& path, const TrailerBytes& trailer,
                             std::size_t audioBytes = 1000);
// The file's last 813 bytes (zero bytes when the file is shorter).
TrailerBytes readTrailer(const std::string& path);
} // namespace RecordFiles
