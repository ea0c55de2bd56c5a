#include "library/RecordFormat.h"

#include <cstdio>

std::string RecordFormat::formatDurationTime(std::int64_t seconds) {
  constexpr std::int64_t kDay = 24 * 60 * 60;
  // Floor modulo: a negative duration is a moment before 1970, whose clock time is still 00-23.
  std::int64_t ofDay = seconds % kDay;
  if (ofDay < 0)
    ofDay += kDay;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(ofDay / 3600),
                static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60));
  return text;
}
