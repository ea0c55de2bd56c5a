#pragma once

#include <QMainWindow>

#include <functional>

// The preferences window; asks its controller whether it may close.
class PreferencesWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit PreferencesWindow(QWidget* parent = nullptr);

  void setShouldClose(std::function<bool()> shouldClose) { m_shouldClose = std::move(shouldClose); }
  bool windowShouldClose();

signals:
  void closed();

protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  std::function<bool()> m_shouldClose;
};
