/*
 * Checks that each image name the interface uses resolves through NamedImage to a square pixmap of
 * its expected size that is actually drawn, and that small images also carry a double-size
 * variant.
 */
#include "library/NamedImage.h"

#include <QImage>

#include <gtest/gtest.h>

TEST(NamedImage, EveryImageTheInterfaceNamesExistsAtItsSize) {
  // Name as the interface uses it, and the size it is drawn at.
  const std::pair<const char*, int> images[] = {
      {"play_16x16.png", 16},         {"folder_16x16.png", 16},   {"trash_16x16.png", 16},
      {"remark_16x16.png", 16},       {"Time_16x16.png", 16},     {"flag_mark_gray.png", 16},
      {"flag_mark_green.png", 16},    {"flag_mark_blue.png", 16}, {"flag_mark_violet.png", 16},
      {"flag_mark_yellow.png", 16},   {"flag_mark_red.png", 16},  {"trash_32x32.png", 32},
      {"documents-32.png", 32},       {"record1.png", 32},        {"record2.png", 32},
      {"PresenceOnline@2x", 32},      {"PresenceAway@2x", 32},    {"PresenceDoNotDisturb@2x.png", 32},
      {"PresenceOffline@2x.png", 32}, {"SkypeHome.png", 64},
  };
  for (const auto& [name, size] : images) {
    SCOPED_TRACE(name);
    // ASSERT, not EXPECT, because the size and pixel checks below mean nothing for a name that
    // does not resolve.
    ASSERT_TRUE(NamedImage::exists(name));
    const QPixmap pixmap = NamedImage::pixmap(name);
    EXPECT_EQ(pixmap.size(), QSize(size, size));
    // Drawn, not blank: some pixels are opaque and some are transparent or differ.
    const QImage image = pixmap.toImage();
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        opaque += qAlpha(image.pixel(x, y)) > 200;
    // For a 16 pixel image, more than 25 of its 256 pixels must have alpha above 200, and fewer
    // than all 256, so a blank or solid square fails.
    EXPECT_GT(opaque, size * size / 10);
    EXPECT_LT(opaque, size * size);
    EXPECT_FALSE(NamedImage::icon(name).isNull());
  }
  // Unknown and empty names must report absent.
  EXPECT_FALSE(NamedImage::exists("no_such_image.png"));
  EXPECT_FALSE(NamedImage::exists(""));
}

TEST(NamedImage, SmallImagesCarryASharpDoubleSizeVariant) {
  for (const char* name : {"play_16x16.png", "flag_mark_red.png", "trash_32x32.png"}) {
    const QIcon icon = NamedImage::icon(name);
    const QSize base = NamedImage::pixmap(name).size();
    // At device pixel ratio 2, a 16 by 16 base must yield a 32 by 32 pixmap.
    EXPECT_EQ(icon.pixmap(base, 2.0).size(), base * 2) << name;
  }
}
