#include "CardPaintRecorder.h"
#include "LibraryUiSupport.h"

#include "audio/RecordTrailer.h"
#include "library/ReadableColor.h"
#include "library/RecordFlag.h"
#include "library/WindowColor.h"

#include <QAccessible>
#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>

namespace {
using CardTexts = LibraryViewFixture;

// Paints the card of row r of the list into a recorder, as wide as the list (or width).
PaintedTexts paintCard(QListView* view, int r, int width = 0, QStyle::State state = QStyle::State_Enabled) {
  const QModelIndex index = view->model()->index(r, 0);
  QStyleOptionViewItem option;
  option.rect = QRect(QPoint(0, 0), view->visualRect(index).size());
  if (width > 0)
    option.rect.setWidth(width);
  option.state = state;
  CardPaintRecorder recorder(option.rect.size());
  QPainter painter(&recorder);
  view->itemDelegate()->paint(&painter, option, index);
  painter.end();
  return recorder.painted();
}

void setWindowColor(const QColor& color) {
  ConfigObject::shareObj().setBgColorR(color.redF());
  ConfigObject::shareObj().setBgColorG(color.greenF());
  ConfigObject::shareObj().setBgColorB(color.blueF());
}

// The backgrounds every text must be readable on: the list's default and a dark window colour,
// with a mid tone where neither black nor white text is far off.
const std::pair<const char*, QColor> kBackgrounds[] = {
    {"white", QColor(Qt::white)},
    {"dark", QColor(0x1e, 0x1e, 0x1e)},
    {"mid gray", QColor(0x76, 0x76, 0x76)},
    {"navy", QColor(0x10, 0x18, 0x40)},
};
} // namespace

TEST_F(CardTexts, EveryFlagColourReadsAsTextOnLightAndDarkBackgroundsAndKeepsItsHue) {
  // The stored colour names as they were: yellow on white was unreadable.
  EXPECT_LT(ReadableColor::contrast(QColor("yellow"), Qt::white), 1.1);
  std::vector<std::uint64_t> flags(RecordFlag::menuOrder().begin(), RecordFlag::menuOrder().end());
  flags.push_back(99); // looks like no flag
  for (const auto& [name, background] : kBackgrounds) {
    for (std::uint64_t flag : flags) {
      const QColor stored(QString::fromStdString(RecordFlag::colorName(flag)));
      const QColor shown = RecordCardDelegate::flagTextColor(flag, background);
      SCOPED_TRACE(std::string(name) + " / " + RecordFlag::colorName(flag));
      EXPECT_GE(ReadableColor::contrast(shown, background), 4.5);
      if (ReadableColor::contrast(stored, background) >= 4.5) {
        EXPECT_EQ(shown.rgb(), stored.rgb()) << "a readable colour stays as it is";
      }
      if (stored.hsvSaturation() > 0 && shown.hsvSaturation() > 0) {
        EXPECT_NEAR(shown.hsvHue(), stored.hsvHue(), 12) << "darkened or lightened, not another colour";
      }
    }
    EXPECT_GE(ReadableColor::contrast(ReadableColor::primaryTextOn(background), background), 4.5) << name;
    EXPECT_GE(ReadableColor::contrast(ReadableColor::secondaryTextOn(background), background), 4.5) << name;
  }
  // The ratio itself, against the guidelines' own figures.
  EXPECT_NEAR(ReadableColor::contrast(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(ReadableColor::contrast(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
}

TEST_F(CardTexts, CardShowsPartnerAndWithARemarkKeepsItsDateOnASecondLine) {
  RecordFiles::Details plain = recordingAt(2000);
  plain.partner = "anna.k";
  RecordFiles::Details noted = recordingAt(1000, 4, "call back");
  noted.partner = "b.smith";
  RecordFiles::write(dir.file("plain.wav"), plain);
  RecordFiles::write(dir.file("noted.wav"), noted);
  open();
  const QString plainDate = row(0).data(RecordListModel::DateTextRole).toString();
  const QString notedDate = row(1).data(RecordListModel::DateTextRole).toString();
  ASSERT_FALSE(notedDate.isEmpty());

  // Wide enough that nothing is cut short.
  const PaintedTexts first = paintCard(view(), 0, 1400);
  ASSERT_NE(first.find("anna.k"), nullptr);
  ASSERT_NE(first.find(plainDate), nullptr);
  EXPECT_EQ(view()->visualRect(row(0)).height(), RecordCardDelegate::kCardHeight);

  const PaintedTexts second = paintCard(view(), 1, 1400);
  ASSERT_NE(second.find("b.smith"), nullptr);
  ASSERT_NE(second.find("call back"), nullptr);
  ASSERT_NE(second.find(notedDate), nullptr) << "the date stays under a remark";
  EXPECT_EQ(view()->visualRect(row(1)).height(), RecordCardDelegate::kTwoLineCardHeight);

  // The remark keeps the flag's colour (made readable); the date is secondary text.
  EXPECT_EQ(second.find("call back")->color.rgb(),
            RecordCardDelegate::flagTextColor(RecordFlag::kYellow, Qt::white).rgb());
  EXPECT_GE(ReadableColor::contrast(second.find(notedDate)->color, Qt::white), 4.5);

  // On a narrow card the partner and the main text share the line; both still begin.
  const PaintedTexts narrow = paintCard(view(), 1, 420);
  ASSERT_NE(narrow.find("b.sm"), nullptr);
  ASSERT_NE(narrow.find("call"), nullptr);
}

TEST_F(CardTexts, CardTextsUseTheDesktopFontFamilyAtTheLayoutsSizes) {
  RecordFiles::write(dir.file("a.wav"), recordingAt(100, 0, "note"));
  open();
  const PaintedTexts card = paintCard(view(), 0, 1400);
  ASSERT_GE(card.texts.size(), 4u);
  for (const PaintedTexts::Text& text : card.texts) {
    EXPECT_EQ(text.font.family(), QApplication::font().family()) << text.text.toStdString();
    EXPECT_NE(text.font.family(), "Times");
  }
  EXPECT_EQ(card.find("note")->font.pixelSize(), 14);
  EXPECT_EQ(card.find("echo123")->font.pixelSize(), 14);
  EXPECT_EQ(card.find("00:01:05")->font.pixelSize(), 12);
}

TEST_F(CardTexts, EveryPaintedTextIsReadableOnTheWindowColourLightOrDark) {
  const std::uint64_t flags[] = {0, 1, 2, 3, 4, 5};
  int number = 0;
  for (std::uint64_t flag : flags) {
    RecordFiles::write(dir.file("r" + std::to_string(number) + ".wav"),
                       recordingAt(1000 + number, flag, flag % 2 ? "remark" : ""));
    ++number;
  }
  RecordFiles::write(dir.file("01_02_2015 10_00_00_me.wav"), recordingAt(50));
  open();
  for (const auto& [name, background] : kBackgrounds) {
    setWindowColor(background);
    for (int r = 0; r < model()->rowCount(); ++r) {
      const PaintedTexts card = paintCard(view(), r, 1400);
      ASSERT_FALSE(card.texts.empty());
      for (const PaintedTexts::Text& text : card.texts)
        EXPECT_GE(ReadableColor::contrast(text.color, background), 4.5)
            << name << ", row " << r << ": " << text.text.toStdString();
    }
  }
}

TEST_F(CardTexts, FilesOfOneSideSayWhichSideTheyHoldInBothLanguages) {
  struct Case {
    const char* file;
    const char* english; // empty: a file of both sides, no label
    const char* chinese;
  };
  const Case cases[] = {
      {"03_04_2025 10_00_00_me.wav", "me", "我方"},
      {"03_04_2025 10_00_00_part.wav", "partner", "对方"},
      {"03_04_2025 10_00_01-2_me.MP3", "me", "我方"},
      {"03_04_2025 10_00_02_part.mp3", "partner", "对方"},
      {"03_04_2025 10_00_03.wav", "", ""},
      {"holiday_me.wav", "", ""}, // not a recording's name: the user's own
      {"03_04_2025 10_00_04_me.aiff.wav", "", ""},
  };
  for (const char* language : {"en", "cz"}) {
    ConfigObject::shareObj().setApplang(language);
    double start = 1000;
    for (const Case& c : cases) {
      const std::string path = dir.file(c.file);
      RecordFiles::write(path, recordingAt(start += 10));
    }
    open();
    ASSERT_EQ(model()->rowCount(), static_cast<int>(std::size(cases)));
    for (int r = 0; r < model()->rowCount(); ++r) {
      const std::string name =
          QFileInfo(row(r).data(RecordListModel::FileNameRole).toString()).fileName().toStdString();
      const auto found =
          std::find_if(std::begin(cases), std::end(cases), [&](const Case& c) { return name == c.file; });
      ASSERT_NE(found, std::end(cases)) << name;
      const QString expected =
          QString::fromUtf8(std::string(language) == "cz" ? found->chinese : found->english);
      EXPECT_EQ(row(r).data(RecordListModel::SideTextRole).toString(), expected) << name << " " << language;
      const PaintedTexts card = paintCard(view(), r, 1400);
      if (!expected.isEmpty()) {
        EXPECT_NE(card.find(expected), nullptr) << name << ": label not painted";
      }
    }
    controller.reset();
  }
}

TEST_F(CardTexts, ScreenReadersHearPartnerDateDurationFlagAndRemark) {
  RecordFiles::Details details = recordingAt(1000, RecordFlag::kRed, "contract");
  details.partner = "anna.k";
  details.duration = 3725;
  RecordFiles::write(dir.file("a.wav"), details);
  RecordFiles::write(dir.file("03_04_2025 10_00_00_part.wav"), recordingAt(900));
  open();
  const QString date = row(0).data(RecordListModel::DateTextRole).toString();
  EXPECT_EQ(row(0).data(Qt::AccessibleTextRole).toString(), "Call with anna.k, " + date);
  EXPECT_EQ(row(0).data(Qt::AccessibleDescriptionRole).toString(),
            "Duration 01:02:05, flag Red. Remark: contract.");
  EXPECT_EQ(row(1).data(Qt::AccessibleDescriptionRole).toString(),
            "Duration 00:01:05, flag Gray. The partner's side of the call only.");

  // What the accessibility layer hands to a screen reader for the list's rows.
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view());
  ASSERT_NE(list, nullptr);
  QStringList names;
  QStringList descriptions;
  for (int i = 0; i < list->childCount(); ++i) {
    names << list->child(i)->text(QAccessible::Name);
    descriptions << list->child(i)->text(QAccessible::Description);
  }
  EXPECT_TRUE(names.contains("Call with anna.k, " + date)) << names.join(" | ").toStdString();
  EXPECT_TRUE(descriptions.contains("Duration 01:02:05, flag Red. Remark: contract."))
      << descriptions.join(" | ").toStdString();

  controller.reset();
  ConfigObject::shareObj().setApplang("cz");
  open();
  EXPECT_EQ(row(0).data(Qt::AccessibleTextRole).toString(), "与 anna.k 的通话," + date);
  EXPECT_EQ(row(0).data(Qt::AccessibleDescriptionRole).toString(),
            "时长 01:02:05,标记红色。 备注:contract。");
}

TEST_F(CardTexts, FocusedCardShowsARing) {
  RecordFiles::write(dir.file("a.wav"));
  open();
  const QSize size = view()->visualRect(row(0)).size();
  auto render = [&](QStyle::State state) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.state = state;
    QPainter painter(&image);
    view()->itemDelegate()->paint(&painter, option, row(0));
    return image;
  };
  const QImage plain = render(QStyle::State_Enabled);
  const QImage focused = render(QStyle::State_Enabled | QStyle::State_HasFocus);
  // The ring runs along the card's left edge, where nothing else is drawn.
  int ringPixels = 0;
  for (int y = 0; y < size.height(); ++y)
    ringPixels += plain.pixel(11, y) != focused.pixel(11, y);
  EXPECT_GT(ringPixels, size.height() / 3);
}

TEST_F(CardTexts, FlagMenuMarksTheCurrentFlag) {
  RecordFiles::write(dir.file("a.wav"), recordingAt(100, RecordFlag::kBlue));
  RecordFiles::write(dir.file("b.wav"), recordingAt(50, 77));
  open();
  const std::pair<int, const char*> cases[] = {{0, "Blue"}, {1, "Gray"}};
  for (const auto& [r, checkedTitle] : cases) {
    QMenu* menu = controller->cardView()->popUpFlagMenu(view()->model(), row(r), QPoint(0, 0), view());
    ASSERT_NE(menu, nullptr);
    QStringList checked;
    for (QAction* item : menu->actions()) {
      EXPECT_TRUE(item->isCheckable());
      if (item->isChecked())
        checked << item->text();
    }
    EXPECT_EQ(checked, QStringList{checkedTitle});
    menu->close();
    spinEventLoop(10);
  }
}
