#include "preferences/PreferencesWindow.h"

#include <QCloseEvent>

PreferencesWindow::PreferencesWindow(QWidget* parent) : QMainWindow(parent, Qt::Window | Qt::Dialog) {
  setObjectName(QStringLiteral("PreferencesWindow"));
}

bool PreferencesWindow::windowShouldClose() {
  return m_shouldClose ? m_shouldClose() : true;
}

void PreferencesWindow::closeEvent(QCloseEvent* event) {
  if (!windowShouldClose()) {
    event->ignore();
    return;
  }
  event->accept();
  emit closed();
}
