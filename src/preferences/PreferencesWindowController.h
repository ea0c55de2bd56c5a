#pragma once

#include "config/TextTable.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>

class ConfigObject;
class EventCenter;
class PreferencesWindow;
class QAction;
class QColorDialog;
class QMainWindow;
class QToolBar;
class QWidget;

// The preferences window's controller: two pages behind a toolbar, the window sized to the page, the
// list colour taken from the colour panel, and the recording options made consistent and saved on
// close.
class PreferencesWindowController : public QObject {
  Q_OBJECT
public:
  static constexpr int kRecordingPage = 0;
  static constexpr int kAboutPage = 1;
  // Height of a title bar in the window size rule.
  static constexpr int kTitleBarHeight = 22;

  PreferencesWindowController(ConfigObject& config, EventCenter& center, QWidget* parent = nullptr);
  ~PreferencesWindowController() override;

  // Opens a fresh controller's window application-modally on the page and returns at once; the
  // controller deletes itself when its window has closed.
  static PreferencesWindowController* openModal(int page, ConfigObject& config, EventCenter& center,
                                                QWidget* parent);

  void applyTexts();
  std::optional<std::string> getLText(const std::string& key) const { return m_lang.getLText(key); }
  void showPreferencesPages(int page);
  void view1Click() { showPreferencesPages(kRecordingPage); }
  void view2Click() { showPreferencesPages(kAboutPage); }
  float toolbarHeightForWindow(QMainWindow* window) const;
  void changeColor(const QColor& color);
  bool windowShouldClose();

  // The window frame for a page: origin (lower-left, y up) and size cut to whole numbers, height the
  // whole part of toolbar + page + title bar.
  static QRect frameForPage(QPointF origin, double toolbarHeight, QSizeF pageSize);

  PreferencesWindow* window() const { return m_window; }
  QWidget* currentPage() const { return m_page; }
  int currentPageNumber() const { return m_pageNumber; }
  QToolBar* toolbar() const { return m_toolbar; }
  QAction* recordingPageAction() const { return m_view1Action; }
  QAction* aboutPageAction() const { return m_view2Action; }
  // The shared colour panel of this window (created on first use).
  QColorDialog* colorPanel();
  void showColorPanel();

signals:
  void closed();

private:
  // The list colour in the settings.
  QColor storedColor() const;
  void windowDidLoad();

  ConfigObject& m_config;
  EventCenter& m_center;
  TextTable m_lang;
  PreferencesWindow* m_window;
  QToolBar* m_toolbar;
  QAction* m_view1Action;
  QAction* m_view2Action;
  QPointer<QWidget> m_page;
  int m_pageNumber = -1;
  QColorDialog* m_colorPanel = nullptr;
  QColor m_colorAtOpen; // what Cancel in the colour panel restores
  bool m_sizeFixed = false;
};
