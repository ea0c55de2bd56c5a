#include "preferences/ProferenceWindow.h"

#include <QCloseEvent>

ProferenceWindow::ProferenceWindow(QWidget* parent) : QMainWindow(parent, Qt::Window | Qt::Dialog) {
  setObjectName(QStringLiteral("ProferenceWindow"));
}

bool ProferenceWindow::windowShouldClose() {
  return m_shouldClose ? m_shouldClose() : true;
}

void ProferenceWindow::closeEvent(QCloseEvent* event) {
  if (!windowShouldClose()) {
    event->ignore();
    return;
  }
  event->accept();
  emit closed();
}
