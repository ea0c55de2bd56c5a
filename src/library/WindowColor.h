#pragma once

#include <QColor>

// The list's window colour from the settings: each component clamped to 0.0-1.0, fully opaque.
// Read again at every use, so a colour change shows at the next drawing.
class WindowColor {
public:
  static QColor current();
  static QColor fromComponents(double red, double green, double blue);
};
