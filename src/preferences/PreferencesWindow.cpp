#include "preferences/PreferencesWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>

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

void PreferencesWindow::keyPressEvent(QKeyEvent* event) {
  // Escape closes it, as it closes a dialog; the settings are kept as on any close.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}
