#pragma once

#include "config/TextTable.h"
#include "events/EventCenter.h"

#include <QMenu>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The record card: paints every recording row of the list (a strip in the window colour with the
// flag mark, the clock and duration, the partner, and the date or remark in the flag's colour; a
// card with a remark shows its date on a second line) and, on the selected row, a gray rounded frame
// with five buttons. The buttons are painted, not widgets; their clicks and tool tips are handled
// here, for the row under the pointer. Texts are drawn in colours that keep the text contrast on
// the window colour, light or dark.
class RecordCardDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  enum Button { FlagButton, NoteButton, PlayButton, OpenButton, DeleteButton };
  static constexpr int kButtonCount = 5;

  static constexpr int kCardHeight = 35;
  // A card with a remark: one more line, for the date.
  static constexpr int kTwoLineCardHeight = 51;
  static constexpr int kWelcomeRowHeight = 500;
  static constexpr int kButtonSize = 20;
  static constexpr int kImageSize = 16;

  explicit RecordCardDelegate(QObject* parent = nullptr);
  ~RecordCardDelegate() override;

  // The card's texts: the tool tips and the flag menu.
  static const std::vector<LocalizedText>& texts();
  std::optional<std::string> getLText(const std::string& key) const { return m_lang.getLText(key); }

  // The flag's text colour on a background: the flag's colour, darkened or lightened as far as the
  // text contrast needs.
  static QColor flagTextColor(std::uint64_t flag, const QColor& background);
  // The font of the card's texts: the desktop's interface family at a size in logical pixels.
  static QFont cardFont(int pixelSize);
  // The library position of a row of the list's model (which may be a sorted or filtered view).
  static int recordRow(const QModelIndex& index);

  // A button's frame in the card's own coordinates for a card of width W and height H.
  static QRect buttonRect(Button button, int width, int height);
  // The image a button shows; the flag button shows the card's flag.
  static std::string buttonImage(Button button, std::uint64_t flag);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The flag menu of the card at index, popped up below its flag button (global position of the
  // button's top-left corner). Stays open without blocking; nothing when index is not a card.
  QMenu* popUpFlagMenu(QAbstractItemModel* model, const QModelIndex& index, const QPoint& flagButtonTopLeft,
                       QWidget* parent);
  // The six flag items, the card's flag checked, into menu; with mnemonics ("&Red") for menus the
  // keyboard reaches.
  void addFlagItems(QMenu* menu, QAbstractItemModel* model, const QModelIndex& index, bool withMnemonics);
  // The menu item with key was chosen for the card at index.
  void onSelectFlagMenuClick(QAbstractItemModel* model, const QPersistentModelIndex& index,
                             const std::string& key);
  // The tool tip of the button under point (card coordinates) of a selected card; empty elsewhere.
  QString toolTipAt(const QPoint& point, const QSize& card) const;

signals:
  // The window colour changed: every visible card is to be drawn again at once.
  void redrawRequested();
  // The play button of the card of the file at path was clicked.
  void playRequested(const QString& path);

private:
  void paintCard(QPainter* painter, const QRect& rect, bool selected, bool focused,
                 const QModelIndex& index) const;
  void onButtonClick(Button button, const QModelIndex& index, const QRect& cardRect, const QWidget* widget,
                     QAbstractItemModel* model);
  // The visible button under the point (card coordinates) of a selected card, or -1.
  static int buttonAt(const QPoint& point, const QSize& card);

  TextTable m_lang;
  EventObserver m_colorObserver;
  QPersistentModelIndex m_pressedIndex;
  int m_pressedButton = -1;
  QPointer<QMenu> m_flagMenu;
};
