#pragma once

#include <cstdint>
#include <string>

// Texts of a record that need no locale.
class RecordFormat {
public:
  // "HH:mm:ss" of a duration; hours go on past 24 ("25:00:03"), a negative duration shows as none.
  static std::string formatDurationTime(std::int64_t seconds);
};
