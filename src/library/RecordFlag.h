#pragma once

#include <array>
#include <cstdint>
#include <string>

// The colour flags of a recording: the value stored in its trailer, the menu key of its flag menu
// item, the flag image and the text colour of its card. Values other than 1-5 look like 0 (gray).
class RecordFlag {
public:
  static constexpr std::uint64_t kNone = 0;
  static constexpr std::uint64_t kGreen = 1;
  static constexpr std::uint64_t kBlue = 2;
  static constexpr std::uint64_t kPurple = 3;
  static constexpr std::uint64_t kYellow = 4;
  static constexpr std::uint64_t kRed = 5;

  // The six flag menu items, top to bottom.
  static const std::array<std::uint64_t, 6>& menuOrder();

  // "flag_red", "flag_violet", "flag_blue", "flag_green", "flag_yellow", "flag_gray".
  static std::string menuKey(std::uint64_t flag);
  // A key outside the table gives 0.
  static std::uint64_t fromMenuKey(const std::string& key);
  // "flag_mark_green.png" ... "flag_mark_gray.png".
  static std::string imageName(std::uint64_t flag);
  // Standard colour names: "green", "blue", "purple", "yellow", "red", "gray".
  static std::string colorName(std::uint64_t flag);
};
