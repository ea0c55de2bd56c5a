#pragma once

#include <QColor>

// Text colours that stay readable on a background: the contrast ratio of the web content
// accessibility guidelines, and a colour moved towards black or white until it reaches a ratio.
class ReadableColor {
public:
  // The ratio normal-sized text needs.
  static constexpr double kTextContrast = 4.5;

  // Relative luminance of an sRGB colour, 0 (black) to 1 (white).
  static double luminance(const QColor& color);
  // (lighter + 0.05) / (darker + 0.05), from 1 (same) to 21 (black on white).
  static double contrast(const QColor& a, const QColor& b);
  // Whether black text shows better than white text on the background.
  static bool isLight(const QColor& background);
  // The colour itself when it reaches the ratio on the background, else the nearest mix of it with
  // black (on light backgrounds) or white (on dark ones) that does.
  static QColor readableOn(const QColor& color, const QColor& background, double ratio = kTextContrast);
  // Black or white, whichever shows on the background; dimmed for secondary texts as far as the
  // ratio allows.
  static QColor primaryTextOn(const QColor& background);
  static QColor secondaryTextOn(const QColor& background);
};
