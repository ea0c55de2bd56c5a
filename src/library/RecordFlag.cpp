#include "library/RecordFlag.h"

namespace {
struct FlagLook {
  std::uint64_t value;
  const char* menuKey;
  const char* image;
  const char* color;
};

// Index 0 is the look of every value outside 1-5.
constexpr std::array<FlagLook, 6> kLooks{{
    {RecordFlag::kNone, "flag_gray", "flag_mark_gray.png", "gray"},
    {RecordFlag::kGreen, "flag_green", "flag_mark_green.png", "green"},
    {RecordFlag::kBlue, "flag_blue", "flag_mark_blue.png", "blue"},
    {RecordFlag::kPurple, "flag_violet", "flag_mark_violet.png", "purple"},
    {RecordFlag::kYellow, "flag_yellow", "flag_mark_yellow.png", "yellow"},
    {RecordFlag::kRed, "flag_red", "flag_mark_red.png", "red"},
}};

const FlagLook& lookOf(std::uint64_t flag) {
  return flag < kLooks.size() ? kLooks[flag] : kLooks[0];
}
} // namespace

const std::array<std::uint64_t, 6>& RecordFlag::menuOrder() {
  static const std::array<std::uint64_t, 6> order{kRed, kPurple, kBlue, kGreen, kYellow, kNone};
  return order;
}

std::string RecordFlag::menuKey(std::uint64_t flag) {
  return lookOf(flag).menuKey;
}

std::uint64_t RecordFlag::fromMenuKey(const std::string& key) {
  for (const auto& look : kLooks) {
    if (key == look.menuKey)
      return look.value;
  }
  return kNone;
}

std::string RecordFlag::imageName(std::uint64_t flag) {
  return lookOf(flag).image;
}

std::string RecordFlag::colorName(std::uint64_t flag) {
  return lookOf(flag).color;
}
