#include "library/RecordFormat.h"

#include <cinttypes>
#include <cstdio>

std::string RecordFormat::formatDurationTime(std::int64_t seconds) {
  // A negative duration only comes from a damaged trailer; it lasted nothing.
  if (seconds < 0)
    seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02d:%02d", seconds / 3600,
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}
