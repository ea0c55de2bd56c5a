#include "library/RecordCardDelegate.h"

#include "events/EventNames.h"
#include "library/NamedImage.h"
#include "library/ReadableColor.h"
#include "library/RecordFlag.h"
#include "library/RecordListModel.h"
#include "library/WindowColor.h"
#include "util/Platform.h"
#include "util/Workspace.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QActionGroup>
#include <QApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {
// Card geometry, in the card's own coordinates (origin at its top-left corner, y downwards).
constexpr QPoint kFlagMarkAt{15, 12};
constexpr int kClockX = 40;
constexpr int kDurationX = 60;
constexpr int kLowerLineFromBottom = 25; // the clock, the duration and the buttons sit at H - 25
constexpr QPoint kMainTextAt{120, 10};
constexpr int kMainTextSize = 14;     // text sizes are in logical pixels, the card's units
constexpr int kDurationTextSize = 12; // also the side label and the second line
constexpr int kSecondLineY = 30;      // top of the date under a remark
constexpr int kTextGap = 8;           // between the partner, its side label and the main text
constexpr int kFocusRingWidth = 2;
constexpr int kFrameX = 10; // the selected card's rounded frame: x 10, y 2,
constexpr int kFrameY = 2;  // width W - 15, height H - 2, radii 10
constexpr int kFrameWidthLess = 15;
constexpr int kFrameHeightLess = 2;
constexpr double kFrameRadius = 10.0;
constexpr int kFlagMenuBelowButton = 10; // the flag menu opens this far below the flag button
constexpr int kTextRightMargin = 10;     // keeps the main text clear of the card's end / buttons
// Buttons from the right end of the card, in the order of RecordCardDelegate::Button.
constexpr std::array<int, RecordCardDelegate::kButtonCount> kButtonFromRight{150, 120, 90, 60, 30};
// The mark of a recording in progress, where a card shows its flag: a red dot.
constexpr int kLiveDotDiameter = 10;
const QColor kLiveColor(0xd7, 0x26, 0x1e);

const std::vector<LocalizedText> kCardTexts{
    {"playbutton_title", "Play", "播放录音"},
    {"openbutton_title", "Show in File Manager", "在文件管理器中显示"},
    {"deletebutton_title", "Delete", "删除文件"},
    {"remarkbutton_title", "Add Remark", "添加备注"},
    {"flagbutton_title", "Flag", "标记颜色"},
    {"flag", "Flag", "标记"},
    {"flag_red", "Red", "红色"},
    {"flag_violet", "Purple", "紫色"},
    {"flag_blue", "Blue", "蓝色"},
    {"flag_green", "Green", "绿色"},
    {"flag_yellow", "Yellow", "黄色"},
    {"flag_gray", "Gray", "灰色"},
    {"flag_red_mnemonic", "&Red", "红色(&R)"},
    {"flag_violet_mnemonic", "&Purple", "紫色(&P)"},
    {"flag_blue_mnemonic", "&Blue", "蓝色(&B)"},
    {"flag_green_mnemonic", "&Green", "绿色(&G)"},
    {"flag_yellow_mnemonic", "&Yellow", "黄色(&Y)"},
    {"flag_gray_mnemonic", "Gr&ay", "灰色(&A)"},
};

// Flag colours as the stored flags name them; the card darkens or lightens them where needed.
QColor flagColor(std::uint64_t flag) {
  return QColor(QString::fromStdString(RecordFlag::colorName(flag)));
}

constexpr std::array<const char*, RecordCardDelegate::kButtonCount> kToolTipKeys{
    "flagbutton_title", "remarkbutton_title", "playbutton_title", "openbutton_title", "deletebutton_title"};

bool isSelectedIn(const QWidget* widget, const QModelIndex& index) {
  const auto* view = qobject_cast<const QAbstractItemView*>(widget);
  return view && view->selectionModel() && view->selectionModel()->isSelected(index);
}

QString qtext(const TextTable& table, const char* key) {
  return QString::fromStdString(table.text(key));
}
} // namespace

RecordCardDelegate::RecordCardDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  m_lang.applyTexts(texts());
  // Every card follows the window colour at once; the event may come from any thread.
  m_colorObserver =
      observeEvent(EventName::RecordColorChanged, [this](const EventPayload&) { emit redrawRequested(); });
}

RecordCardDelegate::~RecordCardDelegate() {
  m_colorObserver.reset();
  if (m_flagMenu)
    m_flagMenu->deleteLater();
}

const std::vector<LocalizedText>& RecordCardDelegate::texts() {
  return kCardTexts;
}

QRect RecordCardDelegate::buttonRect(Button button, int width, int height) {
  return QRect(width - kButtonFromRight[button], height - kLowerLineFromBottom, kButtonSize, kButtonSize);
}

std::string RecordCardDelegate::buttonImage(Button button, std::uint64_t flag) {
  switch (button) {
  case FlagButton:
    return RecordFlag::imageName(flag);
  case NoteButton:
    return "remark_16x16.png";
  case PlayButton:
    return "play_16x16.png";
  case OpenButton:
    return "folder_16x16.png";
  case DeleteButton:
    return "trash_16x16.png";
  }
  return std::string();
}

QColor RecordCardDelegate::flagTextColor(std::uint64_t flag, const QColor& background) {
  return ReadableColor::readableOn(flagColor(flag), background);
}

QFont RecordCardDelegate::cardFont(int pixelSize) {
  QFont font = QApplication::font();
  font.setPixelSize(pixelSize);
  return font;
}

int RecordCardDelegate::recordRow(const QModelIndex& index) {
  if (!index.isValid())
    return -1;
  if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model()))
    return recordRow(proxy->mapToSource(index));
  if (const auto* records = qobject_cast<const RecordListModel*>(index.model()))
    return records->recordPosition(index.row());
  return index.row();
}

int RecordCardDelegate::buttonAt(const QPoint& point, const QSize& card) {
  for (int button = 0; button < kButtonCount; ++button) {
    if (buttonRect(static_cast<Button>(button), card.width(), card.height()).contains(point))
      return button;
  }
  return -1;
}

QSize RecordCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  // Rows span the list's width; only their height matters.
  if (index.data(RecordListModel::IsWelcomeRole).toBool())
    return QSize(1, kWelcomeRowHeight);
  return QSize(1, index.data(RecordListModel::RemarkRole).toString().isEmpty() ? kCardHeight
                                                                               : kTwoLineCardHeight);
}

void RecordCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  // The empty-list row is covered by the welcome view, which draws itself.
  if (index.data(RecordListModel::IsWelcomeRole).toBool())
    return;
  // No call to the base painter: the toolkit's selection highlight is not drawn.
  const bool selected = (option.state & QStyle::State_Selected) || isSelectedIn(option.widget, index);
  const bool focused = option.state & QStyle::State_HasFocus;
  paintCard(painter, option.rect, selected, focused, index);
}

void RecordCardDelegate::paintCard(QPainter* painter, const QRect& rect, bool selected, bool focused,
                                   const QModelIndex& index) const {
  const int width = rect.width();
  const int height = rect.height();
  const std::uint64_t flag = index.data(RecordListModel::FlagRole).toULongLong();
  const QColor background = WindowColor::current();

  painter->save();
  painter->translate(rect.topLeft());
  painter->setClipRect(QRect(0, 0, width, height));
  painter->setRenderHint(QPainter::Antialiasing);
  painter->fillRect(QRect(0, 0, width, height), background);

  const bool live = index.data(RecordListModel::IsLiveRole).toBool();
  const QRect markFrame(kFlagMarkAt, QSize(kImageSize, kImageSize));
  if (live) {
    const int inset = (kImageSize - kLiveDotDiameter) / 2;
    painter->setPen(Qt::NoPen);
    // Paler while saving: the call is no longer being recorded.
    QColor dot = kLiveColor;
    if (index.data(RecordListModel::IsSavingRole).toBool())
      dot.setAlphaF(0.45);
    painter->setBrush(dot);
    painter->drawEllipse(markFrame.adjusted(inset, inset, -inset, -inset));
  } else {
    NamedImage::icon(RecordFlag::imageName(flag)).paint(painter, markFrame);
  }
  NamedImage::icon("Time_16x16.png")
      .paint(painter, QRect(kClockX, height - kLowerLineFromBottom, kImageSize, kImageSize));

  const QFont smallFont = cardFont(kDurationTextSize);
  const QFontMetrics smallMetrics(smallFont);
  painter->setFont(smallFont);
  painter->setPen(ReadableColor::primaryTextOn(background));
  painter->drawText(QPoint(kDurationX, height - kLowerLineFromBottom + smallMetrics.ascent()),
                    index.data(RecordListModel::DurationTextRole).toString());

  // Kept clear of the buttons on the selected card.
  const int textEnd = (selected ? width - kButtonFromRight[FlagButton] : width) - kTextRightMargin;
  const QFont mainFont = cardFont(kMainTextSize);
  const QFontMetrics mainMetrics(mainFont);
  const int baseline = kMainTextAt.y() + mainMetrics.ascent();
  int x = kMainTextAt.x();

  // The partner first, then the side a file of one side holds, then the remark or the date.
  QFont partnerFont = mainFont;
  partnerFont.setWeight(QFont::DemiBold);
  const QFontMetrics partnerMetrics(partnerFont);
  const QString partner = index.data(RecordListModel::PartnerRole).toString();
  if (!partner.isEmpty() && x < textEnd) {
    // At most half the room, so that the main text always shows its beginning.
    const QString shown = partnerMetrics.elidedText(partner, Qt::ElideRight, std::max(0, (textEnd - x) / 2));
    painter->setFont(partnerFont);
    painter->setPen(ReadableColor::primaryTextOn(background));
    painter->drawText(QPoint(x, baseline), shown);
    x += partnerMetrics.horizontalAdvance(shown) + kTextGap;
  }
  const QString side = index.data(RecordListModel::SideTextRole).toString();
  if (!side.isEmpty() && x < textEnd) {
    const QString shown = smallMetrics.elidedText(side, Qt::ElideRight, textEnd - x);
    painter->setFont(smallFont);
    painter->setPen(ReadableColor::secondaryTextOn(background));
    painter->drawText(QPoint(x, baseline), shown);
    x += smallMetrics.horizontalAdvance(shown) + kTextGap;
  }
  if (x < textEnd) {
    painter->setFont(mainFont);
    painter->setPen(live ? ReadableColor::readableOn(kLiveColor, background)
                         : flagTextColor(flag, background));
    painter->drawText(QPoint(x, baseline),
                      mainMetrics.elidedText(index.data(RecordListModel::MainTextRole).toString(),
                                             Qt::ElideRight, textEnd - x));
  }
  if (!index.data(RecordListModel::RemarkRole).toString().isEmpty()) {
    painter->setFont(smallFont);
    painter->setPen(ReadableColor::secondaryTextOn(background));
    painter->drawText(QPoint(kMainTextAt.x(), kSecondLineY + smallMetrics.ascent()),
                      smallMetrics.elidedText(index.data(RecordListModel::DateTextRole).toString(),
                                              Qt::ElideRight, std::max(0, textEnd - kMainTextAt.x())));
  }

  if (selected) {
    painter->setPen(QPen(Qt::gray));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(kFrameX, kFrameY, width - kFrameWidthLess, height - kFrameHeightLess),
                             kFrameRadius, kFrameRadius);
    for (int button = 0; button < kButtonCount; ++button) {
      const QRect frame = buttonRect(static_cast<Button>(button), width, height);
      const int inset = (kButtonSize - kImageSize) / 2;
      NamedImage::icon(buttonImage(static_cast<Button>(button), flag))
          .paint(painter, frame.adjusted(inset, inset, -inset, -inset));
    }
  }
  if (focused) {
    // The keyboard's place in the list, over the selection frame where both are drawn.
    const QColor highlight =
        ReadableColor::readableOn(QApplication::palette().color(QPalette::Highlight), background, 3.0);
    painter->setPen(QPen(highlight, kFocusRingWidth));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(
        QRectF(kFrameX, kFrameY, width - kFrameWidthLess, height - kFrameHeightLess).adjusted(1, 1, -1, -1),
        kFrameRadius, kFrameRadius);
  }
  painter->restore();
}

bool RecordCardDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick)
    return false;
  // A recording in progress has no buttons.
  if (!model || index.data(RecordListModel::IsWelcomeRole).toBool() ||
      index.data(RecordListModel::IsLiveRole).toBool())
    return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton)
    return false;
  // Buttons exist only on the card that is selected when the press comes.
  const bool selected = (option.state & QStyle::State_Selected) || isSelectedIn(option.widget, index);
  const QPoint local = mouse->position().toPoint() - option.rect.topLeft();
  const int button = selected ? buttonAt(local, option.rect.size()) : -1;

  if (type == QEvent::MouseButtonPress) {
    m_pressedIndex = index;
    m_pressedButton = button;
    return button >= 0;
  }
  if (type == QEvent::MouseButtonDblClick)
    return button >= 0;
  // A click is a press and a release on the same button of the same card: the press that selects a
  // card never lands on a button, since its buttons were not there yet.
  const bool clicked = button >= 0 && button == m_pressedButton && m_pressedIndex == index;
  m_pressedIndex = QPersistentModelIndex();
  m_pressedButton = -1;
  if (clicked)
    onButtonClick(static_cast<Button>(button), index, option.rect, option.widget, model);
  return button >= 0;
}

void RecordCardDelegate::onButtonClick(Button button, const QModelIndex& index, const QRect& cardRect,
                                       const QWidget* widget, QAbstractItemModel* model) {
  const std::string path = index.data(RecordListModel::FileNameRole).toString().toStdString();
  const EventPayload request{{EventKey::Index, static_cast<std::int64_t>(recordRow(index))}};
  switch (button) {
  case PlayButton:
    emit playRequested(QString::fromStdString(path));
    break;
  case OpenButton:
    Platform::workspace().selectFile(path);
    break;
  case NoteButton:
    postEvent(EventName::EditRecordRemark, request);
    break;
  case DeleteButton:
    postEvent(EventName::DeleteRecord, request);
    break;
  case FlagButton: {
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    const QWidget* area = view ? view->viewport() : widget;
    const QRect flagFrame =
        buttonRect(FlagButton, cardRect.width(), cardRect.height()).translated(cardRect.topLeft());
    const QPoint topLeft = area ? area->mapToGlobal(flagFrame.topLeft()) : flagFrame.topLeft();
    popUpFlagMenu(model, index, topLeft, const_cast<QWidget*>(widget));
    break;
  }
  }
}

QMenu* RecordCardDelegate::popUpFlagMenu(QAbstractItemModel* model, const QModelIndex& index,
                                         const QPoint& flagButtonTopLeft, QWidget* parent) {
  if (!model || !index.isValid() || index.data(RecordListModel::IsWelcomeRole).toBool() ||
      index.data(RecordListModel::IsLiveRole).toBool())
    return nullptr;
  if (m_flagMenu)
    m_flagMenu->close();
  auto* menu = new QMenu(qtext(m_lang, "flag"), parent);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  addFlagItems(menu, model, index, false);
  // No item pre-positioned: the menu's top-left lies below the button.
  menu->popup(flagButtonTopLeft + QPoint(0, kButtonSize + kFlagMenuBelowButton));
  m_flagMenu = menu;
  return menu;
}

void RecordCardDelegate::addFlagItems(QMenu* menu, QAbstractItemModel* model, const QModelIndex& index,
                                      bool withMnemonics) {
  const QPersistentModelIndex target(index);
  const std::string currentKey = RecordFlag::menuKey(index.data(RecordListModel::FlagRole).toULongLong());
  auto* choices = new QActionGroup(menu);
  for (std::uint64_t flag : RecordFlag::menuOrder()) {
    const std::string key = RecordFlag::menuKey(flag);
    QAction* item =
        menu->addAction(NamedImage::icon(RecordFlag::imageName(flag)),
                        QString::fromStdString(m_lang.text(withMnemonics ? key + "_mnemonic" : key)));
    item->setData(QString::fromStdString(key));
    item->setCheckable(true);
    item->setChecked(key == currentKey);
    choices->addAction(item);
    connect(item, &QAction::triggered, this,
            [this, model, target, key] { onSelectFlagMenuClick(model, target, key); });
  }
}

void RecordCardDelegate::onSelectFlagMenuClick(QAbstractItemModel* model, const QPersistentModelIndex& index,
                                               const std::string& key) {
  if (!model || !index.isValid() || index.model() != model)
    return;
  const std::uint64_t flag = RecordFlag::fromMenuKey(key);
  if (flag == index.data(RecordListModel::FlagRole).toULongLong())
    return;
  model->setData(index, QVariant::fromValue<qulonglong>(flag), RecordListModel::FlagRole);
}

bool RecordCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() == QEvent::ToolTip && view && !index.data(RecordListModel::IsWelcomeRole).toBool()) {
    const bool selected = view->selectionModel() && view->selectionModel()->isSelected(index);
    const QString tip =
        selected ? toolTipAt(event->pos() - option.rect.topLeft(), option.rect.size()) : QString();
    if (!tip.isEmpty()) {
      QToolTip::showText(event->globalPos(), tip, view);
      return true;
    }
    QToolTip::hideText();
    return true;
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

QString RecordCardDelegate::toolTipAt(const QPoint& point, const QSize& card) const {
  const int button = buttonAt(point, card);
  return button < 0 ? QString() : qtext(m_lang, kToolTipKeys[static_cast<std::size_t>(button)]);
}
