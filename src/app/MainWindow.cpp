#include "app/MainWindow.h"

#include <QCloseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainWindow"));
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(kMinimumWidth, kMinimumHeight);
}

QSize MainWindow::windowWillResize(QSizeF proposed) {
  const int width = static_cast<int>(std::trunc(proposed.width()));
  const int height = static_cast<int>(std::trunc(proposed.height()));
  return QSize(std::max(width, kMinimumWidth), std::max(height, kMinimumHeight));
}

bool MainWindow::windowShouldClose() {
  if (m_canHide)
    hide();
  else
    showMinimized();
  return false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (windowShouldClose())
    event->accept();
  else
    event->ignore();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  // The minimum size keeps the rule for the window system's proposals; this catches what slips past
  // it (a platform that ignores size hints).
  const QSize allowed = windowWillResize(QSizeF(event->size()));
  if (allowed != event->size()) {
    resize(allowed);
    return;
  }
  QMainWindow::resizeEvent(event);
}
