#include "LibraryUiSupport.h"
#include "library/PlaybackBar.h"

#include "events/EventCenter.h"
#include "events/EventNames.h"

#include <QAbstractItemModel>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {
// Posts a save result from a thread of its own, as a save thread does.
void postSaveResultFromThread(const std::string& path, bool result = true) {
  std::thread saver([&] {
    postEvent(EventName::SaveRecordResult,
              EventPayload{{EventKey::Result, result}, {EventKey::FileName, path}});
  });
  saver.join();
}

using ListView = LibraryViewFixture;
} // namespace

TEST_F(ListView, EmptyFolderShowsOneWelcomeRowAcrossTheListAndConnectsLast) {
  LibraryView& vc = open();

  ASSERT_EQ(model()->rowCount(), 1);
  EXPECT_TRUE(row(0).data(RecordListModel::IsWelcomeRole).toBool());
  const QRect welcomeRow = view()->visualRect(row(0));
  EXPECT_EQ(welcomeRow.height(), 500);
  EXPECT_EQ(welcomeRow.width(), view()->viewport()->width());
  ASSERT_NE(vc.welcomeView(), nullptr);
  EXPECT_EQ(view()->indexWidget(row(0)), vc.welcomeView());
  EXPECT_EQ(vc.welcomeView()->welcomeText(), "Where is your Skype?");
  EXPECT_EQ(connects, 1);

  // The empty-list row cannot be selected.
  select(0);
  EXPECT_TRUE(view()->selectionModel()->selectedRows().isEmpty());
  EXPECT_EQ(vc.willDeleteIndex(), -1);
}

TEST_F(ListView, ShowsOnlyRecordingsAsCardsNewestFirst) {
  RecordFiles::write(dir.file("middle.wav"), recordingAt(2000));
  RecordFiles::write(dir.file("newest.MP3"), recordingAt(3000));
  RecordFiles::write(dir.file("oldest.wav"), recordingAt(1000, 0, "first call"));
  RecordFiles::write(dir.file("song.aiff"), recordingAt(5000));
  std::filesystem::create_directory(dir.file("archive.wav"));
  TrailerBytes noTerminator = RecordFiles::trailer(recordingAt(6000));
  noTerminator[4] = '!';
  RecordFiles::writeWithTrailer(dir.file("copied.wav"), noTerminator);

  LibraryView& vc = open();

  ASSERT_EQ(model()->rowCount(), 3);
  EXPECT_EQ(fileAt(0), dir.file("newest.MP3"));
  EXPECT_EQ(fileAt(1), dir.file("middle.wav"));
  EXPECT_EQ(fileAt(2), dir.file("oldest.wav"));
  // A card with a remark has a second line, for its date; the others keep one.
  EXPECT_EQ(view()->visualRect(row(0)).height(), 35);
  EXPECT_EQ(view()->visualRect(row(1)).height(), 35);
  EXPECT_EQ(view()->visualRect(row(2)).height(), 51);
  EXPECT_EQ(row(2).data(RecordListModel::MainTextRole).toString(), "first call");
  EXPECT_EQ(row(1).data(RecordListModel::MainTextRole), row(1).data(RecordListModel::DateTextRole));
  EXPECT_EQ(view()->indexWidget(row(0)), nullptr) << "no welcome view over a card";
  EXPECT_TRUE(vc.welcomeView() == nullptr || !vc.welcomeView()->isVisible());
}

TEST_F(ListView, FirstSavedRecordingReplacesTheWelcomeViewAndTheNextGoesOnTop) {
  open();
  const std::string first = RecordFiles::write(dir.file("first.wav"), recordingAt(5000));
  postSaveResultFromThread(first);
  ASSERT_TRUE(waitUntil([&] { return !model()->isEmptyLibrary(); }));
  spinEventLoop(30);
  EXPECT_EQ(model()->rowCount(), 1);
  EXPECT_EQ(fileAt(0), first);
  EXPECT_EQ(view()->indexWidget(row(0)), nullptr);
  EXPECT_EQ(view()->visualRect(row(0)).height(), 35);

  // Later recordings are row insertions at the top, whatever their date.
  std::vector<int> insertedRows;
  int resets = 0;
  QObject::connect(model(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int from, int) { insertedRows.push_back(from); });
  QObject::connect(model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  const std::string older = RecordFiles::write(dir.file("older.wav"), recordingAt(10, 4));
  postSaveResultFromThread(older);
  ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 2; }));
  spinEventLoop(30);
  EXPECT_EQ(fileAt(0), older);
  EXPECT_EQ(row(0).data(RecordListModel::FlagRole).toULongLong(), 0u);
  EXPECT_EQ(insertedRows, std::vector<int>{0});
  EXPECT_EQ(resets, 0);

  // A failed save adds nothing.
  postSaveResultFromThread(dir.file("failed.wav"), false);
  spinEventLoop(50);
  EXPECT_EQ(model()->rowCount(), 2);
}

TEST_F(ListView, SelectingACardShowsItsFiveButtonsAtTheRightEnd) {
  // Short remarks: no text runs under the buttons.
  RecordFiles::write(dir.file("a.wav"), recordingAt(200, 0, "a"));
  RecordFiles::write(dir.file("b.wav"), recordingAt(100, 0, "b"));
  LibraryView& vc = open();
  const QRect card = view()->visualRect(row(1));
  const QColor background = QColor(Qt::white);
  // How many pixels of a button's frame differ from the card's background.
  auto inked = [&](const QImage& image, RecordCardDelegate::Button button) {
    const QRect frame =
        RecordCardDelegate::buttonRect(button, card.width(), card.height()).translated(card.topLeft());
    int count = 0;
    for (int y = frame.top(); y <= frame.bottom(); ++y)
      for (int x = frame.left(); x <= frame.right(); ++x)
        count += image.pixelColor(x, y) != background;
    return count;
  };
  const QImage before = view()->viewport()->grab().toImage();

  select(1);
  const QImage after = view()->viewport()->grab().toImage();

  EXPECT_EQ(vc.willDeleteIndex(), 1);
  for (int b = 0; b < RecordCardDelegate::kButtonCount; ++b) {
    const auto button = static_cast<RecordCardDelegate::Button>(b);
    const QRect frame = RecordCardDelegate::buttonRect(button, card.width(), card.height());
    EXPECT_EQ(frame.y(), card.height() - 25);
    EXPECT_EQ(inked(before, button), 0) << "button " << b << " drawn on an unselected card";
    EXPECT_GT(inked(after, button), 20) << "button " << b << " missing on the selected card";
  }
  EXPECT_EQ(RecordCardDelegate::buttonRect(RecordCardDelegate::DeleteButton, 700, 35).x(), 670);
  EXPECT_EQ(RecordCardDelegate::buttonRect(RecordCardDelegate::FlagButton, 700, 35).x(), 550);
}

TEST_F(ListView, CardButtonsPlayRevealAndRequestByRow) {
  const std::string top = RecordFiles::write(dir.file("top.wav"), recordingAt(300));
  const std::string second = RecordFiles::write(dir.file("second.wav"), recordingAt(200));
  LibraryView& vc = open();
  std::vector<std::pair<std::string, std::int64_t>> requests;
  EventObserver deletes = observeEvent(EventName::DeleteRecord, [&](const EventPayload& p) {
    requests.emplace_back("delete", p.integer(EventKey::Index).value_or(-99));
  });
  EventObserver remarks = observeEvent(EventName::EditRecordRemark, [&](const EventPayload& p) {
    requests.emplace_back("remark", p.integer(EventKey::Index).value_or(-99));
  });

  // Buttons of a card that is not selected are not there: the click selects the card.
  clickButton(1, RecordCardDelegate::PlayButton);
  EXPECT_TRUE(workspace.requests().empty());
  EXPECT_EQ(vc.willDeleteIndex(), 1);

  // Play plays in the window's player; the file manager shows the file.
  clickButton(1, RecordCardDelegate::PlayButton);
  EXPECT_EQ(vc.playbackBar()->currentPath().toStdString(), second);
  clickButton(1, RecordCardDelegate::OpenButton);
  EXPECT_EQ(workspace.requests(), (std::vector<RecordingWorkspace::Request>{{"select", second}}));

  clickButton(1, RecordCardDelegate::NoteButton);
  if (vc.openDialog())
    vc.openDialog()->reject();
  spinEventLoop(20);
  clickButton(1, RecordCardDelegate::DeleteButton);
  if (vc.openDialog())
    vc.openDialog()->reject();
  spinEventLoop(20);
  EXPECT_EQ(requests, (std::vector<std::pair<std::string, std::int64_t>>{{"remark", 1}, {"delete", 1}}));
  EXPECT_TRUE(std::filesystem::exists(top));
}

TEST_F(ListView, ToolTipsNameTheButtons) {
  RecordCardDelegate card;
  const std::pair<RecordCardDelegate::Button, const char*> cases[] = {
      {RecordCardDelegate::PlayButton, "Play"},     {RecordCardDelegate::OpenButton, "Show in File Manager"},
      {RecordCardDelegate::DeleteButton, "Delete"}, {RecordCardDelegate::NoteButton, "Add Remark"},
      {RecordCardDelegate::FlagButton, "Flag"},
  };
  for (const auto& [button, tip] : cases)
    EXPECT_EQ(card.toolTipAt(RecordCardDelegate::buttonRect(button, 700, 35).center(), QSize(700, 35)), tip);
  EXPECT_EQ(card.toolTipAt(QPoint(300, 17), QSize(700, 35)), "");
}

TEST_F(ListView, WindowColourChangeRepaintsListAndCardsClamped) {
  RecordFiles::write(dir.file("a.wav"));
  open();
  ConfigObject& config = ConfigObject::shareObj();
  config.setBgColorR(2.0);
  config.setBgColorG(-1.0);
  config.setBgColorB(0.5);
  postEvent(EventName::RecordColorChanged);
  spinEventLoop(30);

  const QColor expected = QColor::fromRgbF(1.0f, 0.0f, 0.5f);
  EXPECT_EQ(view()->palette().color(QPalette::Base).rgb(), expected.rgb());
  const QImage image = view()->viewport()->grab().toImage();
  const QRect card = view()->visualRect(row(0));
  EXPECT_EQ(image.pixel(card.left() + 5, card.top() + 3), expected.rgb());
  EXPECT_EQ(image.pixel(card.left() + 5, card.bottom() + 40), expected.rgb()) << "list below the cards";
}

TEST_F(ListView, DurationAndDateTexts) {
  EXPECT_EQ(LibraryView::formatDurationTime(3725), "01:02:05");
  EXPECT_EQ(LibraryView::formatDurationTime(90061), "25:01:01");
  const ExtendedFloat date =
      ExtendedFloat::fromDouble(1420070400.0 + 3 * 3600 + 25); // 2015-01-01 04:00:25 Paris
  const QString english = RecordDateText::formatLongDoubleDate(date, "en-US");
  EXPECT_TRUE(english.startsWith("Thursday, January 1, 2015")) << english.toStdString();
  EXPECT_TRUE(english.contains("4:00:25")) << english.toStdString();
  EXPECT_TRUE(english.contains("Central European")) << english.toStdString();
  const QString chinese = RecordDateText::formatLongDoubleDate(date, "zh-Hans");
  EXPECT_TRUE(chinese.startsWith(QString::fromUtf8("2015年1月1日星期四"))) << chinese.toStdString();
  EXPECT_TRUE(chinese.contains("04:00:25")) << chinese.toStdString();
}
