#pragma once

#include <QMainWindow>
#include <QSize>
#include <QSizeF>

class QSettings;

// The main window. It never closes: its close control hides it, so the window, its controllers and
// their observers live until the process ends.
class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  static constexpr int kMinimumWidth = 800;
  static constexpr int kMinimumHeight = 700;

  explicit MainWindow(QWidget* parent = nullptr);

  // The size the window may take for a proposed one: each side cut to a whole number and raised
  // to the minimum.
  static QSize windowWillResize(QSizeF proposed, QSize minimum = QSize(kMinimumWidth, kMinimumHeight));
  // The layout's minimum, cut to what the screen can show (a small or scaled screen).
  static QSize minimumFor(QSize availableArea);
  bool windowShouldZoom() const { return true; }
  // Hides the window where a tray icon can bring it back, else minimises it; answers false.
  bool windowShouldClose();

  // Whether closing may hide the window (a tray icon is there to show it again).
  void setCanHide(bool canHide) { m_canHide = canHide; }
  // A start without the window (the session's autostart): stays hidden where a tray icon can show it,
  // else shows minimised, so it is always within reach.
  void showHiddenAtStart();
  // While the program quits, closing closes: a quit must never be cancelled by the window.
  void setQuitting(bool quitting) { m_quitting = quitting; }

  // Size and position between runs.
  void saveWindowState(QSettings& settings) const;
  void restoreWindowState(const QSettings& settings);

signals:
  // Closing hid the window: a tray icon brings it back.
  void hiddenToTray();

protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void fitMinimumToScreen();

  bool m_canHide = false;
  bool m_quitting = false;
};
