#include "app/MainWindow.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {
constexpr const char* kGeometryKey = "MainWindow/geometry";
} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainWindow"));
  fitMinimumToScreen();
  resize(minimumSize());
  winId(); // creates the native window, so a move to another screen can be followed
  if (QWindow* handle = windowHandle())
    connect(handle, &QWindow::screenChanged, this, [this] { fitMinimumToScreen(); });
}

QSize MainWindow::windowWillResize(QSizeF proposed, QSize minimum) {
  const int width = static_cast<int>(std::trunc(proposed.width()));
  const int height = static_cast<int>(std::trunc(proposed.height()));
  return QSize(std::max(width, minimum.width()), std::max(height, minimum.height()));
}

QSize MainWindow::minimumFor(QSize availableArea) {
  if (!availableArea.isValid() || availableArea.isEmpty())
    return QSize(kMinimumWidth, kMinimumHeight);
  return QSize(kMinimumWidth, kMinimumHeight).boundedTo(availableArea);
}

void MainWindow::fitMinimumToScreen() {
  const QScreen* where = screen();
  setMinimumSize(minimumFor(where ? where->availableSize() : QSize()));
}

void MainWindow::saveWindowState(QSettings& settings) const {
  settings.setValue(QString::fromUtf8(kGeometryKey), saveGeometry());
}

void MainWindow::restoreWindowState(const QSettings& settings) {
  const QByteArray geometry = settings.value(QString::fromUtf8(kGeometryKey)).toByteArray();
  if (!geometry.isEmpty())
    restoreGeometry(geometry);
}

bool MainWindow::windowShouldClose() {
  if (m_canHide) {
    hide();
    emit hiddenToTray();
  } else {
    showMinimized();
  }
  return false;
}

void MainWindow::showHiddenAtStart() {
  if (!m_canHide)
    showMinimized();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (m_quitting) {
    event->accept();
    return;
  }
  if (windowShouldClose())
    event->accept();
  else
    event->ignore();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  // The minimum size keeps the rule for the window system's proposals; this catches what slips past
  // it (a platform that ignores size hints).
  const QSize allowed = windowWillResize(QSizeF(event->size()), minimumSize());
  if (allowed != event->size()) {
    resize(allowed);
    return;
  }
  QMainWindow::resizeEvent(event);
}
