#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string>

// The application's named images ("play_16x16.png", "PresenceOnline@2x", ...), looked up by the
// names the interface uses. A name without extension finds its ".png" file. Icons carry the "@2x"
// variant of an image where one exists, so they stay sharp on high-density screens.
class NamedImage {
public:
  // ":/images/<file>", or an empty text for a name that is not among the resources.
  static QString resourcePath(const std::string& name);
  static bool exists(const std::string& name);
  static QIcon icon(const std::string& name);
  static QPixmap pixmap(const std::string& name);
};
