#include "library/WindowColor.h"

#include "config/ConfigObject.h"

#include <algorithm>
#include <cmath>

namespace {
double clampComponent(double value) {
  // Not a number counts as 0, like any other value below the range.
  return std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}
} // namespace

QColor WindowColor::current() {
  ConfigObject& config = ConfigObject::shareObj();
  return fromComponents(config.bgColorR(), config.bgColorG(), config.bgColorB());
}

QColor WindowColor::fromComponents(double red, double green, double blue) {
  return QColor::fromRgbF(static_cast<float>(clampComponent(red)), static_cast<float>(clampComponent(green)),
                          static_cast<float>(clampComponent(blue)), 1.0f);
}
