#include "library/NamedImage.h"

#include <QFile>
#include <QHash>

// The resources live in a static library: referencing their initialiser keeps them linked in. (At
// global scope: the macro declares the initialiser, which must not land in a namespace.)
static void ensureResources() {
  static const bool initialised = [] {
    Q_INIT_RESOURCE(images);
    return true;
  }();
  (void)initialised;
}

QString NamedImage::resourcePath(const std::string& name) {
  ensureResources();
  const QString path = QStringLiteral(":/images/") + QString::fromStdString(name);
  if (!name.empty() && QFile::exists(path))
    return path;
  const QString png = path + QStringLiteral(".png");
  if (!name.empty() && QFile::exists(png))
    return png;
  return QString();
}

bool NamedImage::exists(const std::string& name) {
  return !resourcePath(name).isEmpty();
}

QIcon NamedImage::icon(const std::string& name) {
  // Used on the main thread only, like every widget.
  static QHash<QString, QIcon> cache;
  const QString key = QString::fromStdString(name);
  auto it = cache.constFind(key);
  if (it != cache.constEnd())
    return *it;
  const QString path = resourcePath(name);
  QIcon icon;
  if (!path.isEmpty()) {
    icon.addFile(path);
    // Qt looks for the "@2x" file only on a high-density screen at load time; added here, the icon
    // has it wherever the window goes later.
    const QString doubleSize = path.left(path.size() - 4) + QStringLiteral("@2x.png");
    if (path.endsWith(QStringLiteral(".png")) && QFile::exists(doubleSize))
      icon.addFile(doubleSize);
  }
  cache.insert(key, icon);
  return icon;
}

QPixmap NamedImage::pixmap(const std::string& name) {
  const QString path = resourcePath(name);
  return path.isEmpty() ? QPixmap() : QPixmap(path);
}
