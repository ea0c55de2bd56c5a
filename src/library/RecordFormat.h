#pragma once

#include <cstdint>
#include <string>

// Texts of a record that need no locale.
class RecordFormat {
public:
  // "HH:mm:ss" of the moment that lies the given seconds after 1970-01-01 00:00:00 GMT: a duration
  // of a day or more shows only its part below 24 hours, as a clock would.
  static std::string formatDurationTime(std::int64_t seconds);
};
