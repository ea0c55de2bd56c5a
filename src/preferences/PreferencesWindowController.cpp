#include "preferences/PreferencesWindowController.h"

#include "config/ConfigObject.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "preferences/AboutPreferencesPage.h"
#include "preferences/PreferencesWindow.h"
#include "preferences/RecordingPreferencesPage.h"

#include <QAction>
#include <QColorDialog>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolBar>

#include <algorithm>
#include <cmath>

namespace {

const std::vector<LocalizedText> kTexts = {
    {"CProferencesTitle", "Preferences", "首选项"},
    {"CAboutTitle", "About", "关于"},
};

double clampComponent(double value) {
  return std::clamp(value, 0.0, 1.0);
}

} // namespace

PreferencesWindowController::PreferencesWindowController(ConfigObject& config, EventCenter& center,
                                                         QWidget* parent)
    : QObject(nullptr), m_config(config), m_center(center), m_window(new PreferencesWindow(parent)) {
  m_window->setShouldClose([this] { return windowShouldClose(); });
  connect(m_window, &PreferencesWindow::closed, this, &PreferencesWindowController::closed);
  windowDidLoad();
}

PreferencesWindowController::~PreferencesWindowController() {
  m_window->setShouldClose({});
  delete m_window;
}

void PreferencesWindowController::windowDidLoad() {
  applyTexts();
  m_window->setWindowTitle(QString::fromStdString(m_lang.text("CProferencesTitle")));

  m_toolbar = new QToolBar(m_window);
  m_toolbar->setObjectName(QStringLiteral("proferencesToolbar"));
  m_toolbar->setMovable(false);
  m_toolbar->setFloatable(false);
  m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
  m_toolbar->toggleViewAction()->setEnabled(false);
  QStyle* style = m_window->style();
  m_view1Action = m_toolbar->addAction(style->standardIcon(QStyle::SP_MediaVolume),
                                       QString::fromStdString(m_lang.text("CProferencesTitle")));
  m_view2Action = m_toolbar->addAction(style->standardIcon(QStyle::SP_MessageBoxInformation),
                                       QString::fromStdString(m_lang.text("CAboutTitle")));
  m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
  connect(m_view1Action, &QAction::triggered, this, [this] { view1Click(); });
  connect(m_view2Action, &QAction::triggered, this, [this] { view2Click(); });

  // The window's initial content is the recording page.
  showPreferencesPages(kRecordingPage);
}

PreferencesWindowController* PreferencesWindowController::openModal(int page, ConfigObject& config,
                                                                    EventCenter& center, QWidget* parent) {
  auto* controller = new PreferencesWindowController(config, center, parent);
  if (page == kAboutPage)
    controller->showPreferencesPages(kAboutPage);
  PreferencesWindow* window = controller->window();
  window->setWindowModality(Qt::ApplicationModal);
  if (parent) {
    const QRect area = parent->frameGeometry();
    window->move(area.center() - window->rect().center());
  }
  connect(controller, &PreferencesWindowController::closed, controller, &QObject::deleteLater);
  window->show();
  window->raise();
  window->activateWindow();
  return controller;
}

void PreferencesWindowController::applyTexts() {
  m_lang.applyTexts(kTexts, m_config.applang());
}

QRect PreferencesWindowController::frameForPage(QPointF origin, double toolbarHeight, QSizeF pageSize) {
  const double h = std::trunc(toolbarHeight);
  const int x = static_cast<int>(std::trunc(origin.x()));
  const int y = static_cast<int>(std::trunc(origin.y()));
  const int width = static_cast<int>(std::trunc(pageSize.width()));
  const int height = static_cast<int>(std::trunc(h + pageSize.height() + kTitleBarHeight));
  return QRect(x, y, width, height);
}

float PreferencesWindowController::toolbarHeightForWindow(QMainWindow* window) const {
  if (!window)
    return 0.0f;
  const auto toolbars = window->findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly);
  for (QToolBar* bar : toolbars) {
    if (bar->isVisibleTo(window))
      return static_cast<float>(std::max(bar->height(), bar->sizeHint().height()));
  }
  return 0.0f;
}

void PreferencesWindowController::showPreferencesPages(int page) {
  if (page != kRecordingPage && page != kAboutPage)
    return;
  const float toolbarHeight = toolbarHeightForWindow(m_window);
  const QRect old = m_window->geometry();
  const QPointF lowerLeft(old.x(), old.y() + old.height());

  QWidget* view = nullptr;
  if (page == kAboutPage) {
    m_window->setWindowTitle(QString::fromStdString(m_lang.text("CAboutTitle")));
    view = new AboutPreferencesPage(m_config);
  } else {
    m_window->setWindowTitle(QString::fromStdString(m_lang.text("CProferencesTitle")));
    view = new RecordingPreferencesPage(m_config, m_center, [this] { showColorPanel(); });
  }

  m_window->setCentralWidget(view); // releases the page shown before
  if (!m_sizeFixed) {
    // One size for every page, that of the first and largest (the recording page): switching pages
    // neither resizes nor moves the window.
    const QRect frame = frameForPage(lowerLeft, toolbarHeight, QSizeF(view->size()));
    // The window system draws the title bar outside Qt's geometry.
    m_window->setFixedSize(frame.width(), frame.height() - kTitleBarHeight);
    m_sizeFixed = true;
  }
  m_page = view;
  m_pageNumber = page;
}

QColorDialog* PreferencesWindowController::colorPanel() {
  if (!m_colorPanel) {
    m_colorPanel = new QColorDialog(m_window);
    m_colorPanel->setObjectName(QStringLiteral("colorPanel"));
    m_colorPanel->setOption(QColorDialog::NoButtons, false);
    m_colorPanel->setCurrentColor(storedColor());
    // Connected after the initial colour, so that only the user's picks reach the settings. The list
    // shows each pick at once; Cancel takes back the colour the panel was opened with.
    connect(m_colorPanel, &QColorDialog::currentColorChanged, this,
            [this](const QColor& color) { changeColor(color); });
    connect(m_colorPanel, &QDialog::rejected, this, [this] {
      if (storedColor() != m_colorAtOpen)
        changeColor(m_colorAtOpen);
    });
  }
  return m_colorPanel;
}

QColor PreferencesWindowController::storedColor() const {
  return QColor::fromRgbF(static_cast<float>(clampComponent(m_config.bgColorR())),
                          static_cast<float>(clampComponent(m_config.bgColorG())),
                          static_cast<float>(clampComponent(m_config.bgColorB())));
}

void PreferencesWindowController::showColorPanel() {
  QColorDialog* panel = colorPanel();
  if (!panel->isVisible()) {
    m_colorAtOpen = storedColor();
    const QSignalBlocker quiet(panel);
    panel->setCurrentColor(m_colorAtOpen);
  }
  panel->show();
  panel->raise();
  panel->activateWindow();
}

void PreferencesWindowController::changeColor(const QColor& color) {
  const QColor rgb = color.toRgb();
  float r = 0;
  float g = 0;
  float b = 0;
  rgb.getRgbF(&r, &g, &b);
  m_config.setBgColorR(r);
  m_config.setBgColorG(g);
  m_config.setBgColorB(b);
  m_center.post(EventName::RecordColorChanged);
}

bool PreferencesWindowController::windowShouldClose() {
  // The colour shown when the window closes is the one kept.
  if (m_colorPanel)
    m_colorPanel->hide();
  if (!m_config.recordMe() && !m_config.recordPartner()) {
    m_config.setRecordMe(true);
    m_config.setRecordPartner(true);
  }
  if (m_config.recordMe() != m_config.recordPartner()) {
    m_config.setMix2OneFile(false);
    m_config.setSave2Channel(false);
  }
  m_config.saveConfig();
  return true;
}
