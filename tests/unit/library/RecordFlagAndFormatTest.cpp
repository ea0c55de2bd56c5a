#include "library/RecordFlag.h"
#include "library/RecordFormat.h"

#include <gtest/gtest.h>

TEST(RecordFlag, ValuesKeysImagesAndColoursMatchTheFlagTable) {
  struct Case {
    std::uint64_t flag;
    const char* key;
    const char* image;
    const char* color;
  };
  const Case cases[] = {
      {0, "flag_gray", "flag_mark_gray.png", "gray"},
      {1, "flag_green", "flag_mark_green.png", "green"},
      {2, "flag_blue", "flag_mark_blue.png", "blue"},
      {3, "flag_violet", "flag_mark_violet.png", "purple"},
      {4, "flag_yellow", "flag_mark_yellow.png", "yellow"},
      {5, "flag_red", "flag_mark_red.png", "red"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    EXPECT_EQ(RecordFlag::menuKey(c.flag), c.key);
    EXPECT_EQ(RecordFlag::fromMenuKey(c.key), c.flag);
    EXPECT_EQ(RecordFlag::imageName(c.flag), c.image);
    EXPECT_EQ(RecordFlag::colorName(c.flag), c.color);
  }
}

TEST(RecordFlag, ValuesOutsideTheTableLookGrayAndUnknownKeysMeanNoFlag) {
  for (std::uint64_t flag : {std::uint64_t{6}, std::uint64_t{7}, ~std::uint64_t{0}}) {
    EXPECT_EQ(RecordFlag::imageName(flag), "flag_mark_gray.png");
    EXPECT_EQ(RecordFlag::colorName(flag), "gray");
  }
  EXPECT_EQ(RecordFlag::fromMenuKey("flag_orange"), 0u);
  EXPECT_EQ(RecordFlag::fromMenuKey(""), 0u);
}

TEST(RecordFlag, MenuListsRedPurpleBlueGreenYellowGray) {
  const auto& order = RecordFlag::menuOrder();
  std::vector<std::string> keys;
  for (auto flag : order)
    keys.push_back(RecordFlag::menuKey(flag));
  EXPECT_EQ(keys, (std::vector<std::string>{"flag_red", "flag_violet", "flag_blue", "flag_green",
                                            "flag_yellow", "flag_gray"}));
}

TEST(RecordFormat, DurationCountsHoursPastADay) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00:00:00"},
      {59, "00:00:59"},
      {3725, "01:02:05"},
      {86399, "23:59:59"},
      {86400, "24:00:00"},
      {90003, "25:00:03"},
      {90061, "25:01:01"},
      {INT32_MAX, "596523:14:07"},
      {INT64_MAX, "2562047788015215:30:07"},
      {-1, "00:00:00"},
      {INT64_MIN, "00:00:00"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(RecordFormat::formatDurationTime(seconds), text) << seconds;
}
