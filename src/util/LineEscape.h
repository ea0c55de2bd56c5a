#pragma once

#include <optional>
#include <string>

// Backslash escapes that keep any text on one line and in one tab-separated column: backslash, line
// feed, carriage return and tab are written as \\, \n, \r and \t.
class LineEscape {
public:
  static std::string escape(const std::string& text);
  // The text that escape() was given; nothing for a lone backslash or an unknown escape.
  static std::optional<std::string> unescape(const std::string& text);
};
