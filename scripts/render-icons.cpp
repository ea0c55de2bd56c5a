// Renders every SVG of resources/svg to PNG files in resources/images: NAME.png at the drawing's own
// size and NAME@2x.png at twice that, except for names that already carry "@2x" (they are the
// double-size picture themselves). With --theme SVG HICOLOR_DIR it renders one drawing, the program's
// icon, into the hicolor theme's size folders (HICOLOR_DIR/NxN/apps/NAME.png). Run through
// scripts/render-icons.sh.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {
bool render(QSvgRenderer& renderer, const QSize& size, const QString& path) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.end();
  return image.save(path, "PNG");
}
// The sizes desktops look for in the hicolor theme (menus, panels, software centres).
constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

int renderThemeSizes(const QString& svgPath, const QDir& hicolor) {
  QSvgRenderer renderer(svgPath);
  if (!renderer.isValid()) {
    std::fprintf(stderr, "invalid SVG: %s\n", qPrintable(svgPath));
    return 1;
  }
  const QString name = QFileInfo(svgPath).completeBaseName();
  int failures = 0;
  for (const int size : kThemeSizes) {
    const QString folder = QStringLiteral("%1x%1/apps").arg(size);
    if (!hicolor.mkpath(folder) ||
        !render(renderer, QSize(size, size),
                hicolor.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".png"))))
      ++failures;
  }
  return failures == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[]) {
  QGuiApplication app(argc, argv);
  if (argc == 4 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--theme"))
    return renderThemeSizes(QString::fromLocal8Bit(argv[2]), QDir(QString::fromLocal8Bit(argv[3])));
  if (argc != 3) {
    std::fprintf(stderr, "usage: render-icons SVG_DIR PNG_DIR | render-icons --theme SVG HICOLOR_DIR\n");
    return 2;
  }
  const QDir in(QString::fromLocal8Bit(argv[1]));
  const QDir out(QString::fromLocal8Bit(argv[2]));
  int failures = 0;
  for (const QFileInfo& svg : in.entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name)) {
    QSvgRenderer renderer(svg.filePath());
    if (!renderer.isValid()) {
      std::fprintf(stderr, "invalid SVG: %s\n", qPrintable(svg.filePath()));
      ++failures;
      continue;
    }
    const QString name = svg.completeBaseName();
    const QSize size = renderer.defaultSize();
    if (!render(renderer, size, out.filePath(name + QStringLiteral(".png"))))
      ++failures;
    if (!name.endsWith(QStringLiteral("@2x")) &&
        !render(renderer, size * 2, out.filePath(name + QStringLiteral("@2x.png"))))
      ++failures;
  }
  return failures == 0 ? 0 : 1;
}
