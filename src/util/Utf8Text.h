#pragma once

#include <cstddef>
#include <optional>
#include <string>

// UTF-8 helpers for the trailer's text fields and the names of folders.
class Utf8Text {
public:
  static bool isValid(const std::string& text);
  // The longest prefix of at most maxBytes bytes that ends at a character boundary.
  static std::string cutToBytes(const std::string& text, std::size_t maxBytes);
  // The longest prefix of at most maxUnits UTF-16 code units that splits no character (a character
  // outside the basic plane counts two units and is kept whole or not at all); nothing for text
  // that is not valid UTF-8.
  static std::optional<std::string> cutToUtf16Units(const std::string& text, std::size_t maxUnits);

private:
  // Length of the valid sequence starting at text[pos], 0 when it is not valid.
  static std::size_t sequenceLength(const std::string& text, std::size_t pos);
};
