#include "library/ReadableColor.h"

#include <cmath>

namespace {
double linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor mix(const QColor& from, const QColor& to, double amount) {
  const auto blend = [amount](double a, double b) { return a + (b - a) * amount; };
  return QColor::fromRgbF(static_cast<float>(blend(from.redF(), to.redF())),
                          static_cast<float>(blend(from.greenF(), to.greenF())),
                          static_cast<float>(blend(from.blueF(), to.blueF())));
}

// Steps of the search for the lightest mix: fine enough that the result stays close to the flag.
constexpr int kMixSteps = 64;
// Secondary texts are dimmed to half-way between the background and full contrast, never below
// the text ratio.
constexpr double kSecondaryMix = 0.35;
} // namespace

double ReadableColor::luminance(const QColor& color) {
  const QColor rgb = color.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ReadableColor::contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool ReadableColor::isLight(const QColor& background) {
  return contrast(background, Qt::black) >= contrast(background, Qt::white);
}

QColor ReadableColor::readableOn(const QColor& color, const QColor& background, double ratio) {
  if (contrast(color, background) >= ratio)
    return color.toRgb();
  const QColor extreme = isLight(background) ? QColor(Qt::black) : QColor(Qt::white);
  for (int step = 1; step <= kMixSteps; ++step) {
    const QColor candidate = mix(color, extreme, static_cast<double>(step) / kMixSteps);
    if (contrast(candidate, background) >= ratio)
      return candidate;
  }
  return extreme;
}

QColor ReadableColor::primaryTextOn(const QColor& background) {
  return isLight(background) ? QColor(Qt::black) : QColor(Qt::white);
}

QColor ReadableColor::secondaryTextOn(const QColor& background) {
  return readableOn(mix(primaryTextOn(background), background, kSecondaryMix), background);
}
