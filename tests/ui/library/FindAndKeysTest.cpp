#include "LibraryUiSupport.h"

#include "audio/RecordTrailer.h"
#include "audio/TrailerFile.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "library/PlaybackBar.h"
#include "library/RecordFilterModel.h"
#include "library/SearchText.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <filesystem>

namespace {
struct Call {
  const char* file;
  const char* partner;
  const char* own;
  const char* remark;
  double start;
  std::int64_t duration;
};

// Newest first in the library: the order of this table.
const Call kCalls[] = {
    {"zoe.wav", "Zoë Müller", "office.line", "", 1700000000, 300},
    {"wang.wav", "王小明", "me.myself", "合同谈判", 1600000000, 3600},
    {"anna.wav", "anna.k", "me.myself", "Café order", 1500000000, 45},
    {"bob.mp3", "Bob", "me.myself", "", 1420070400, 1200},
    {"nobody.wav", "", "me.myself", "", 1300000000, 10},
};

std::string writeCall(const std::string& path, const Call& call) {
  TrailerBytes trailer = RecordTrailer::build(call.own, call.partner, call.duration, call.start);
  RecordTrailer::writeText(trailer, TrailerLayout::kRemarkOffset, TrailerLayout::kRemarkSize, call.remark);
  return RecordFiles::writeWithTrailer(path, trailer);
}

class FindAndKeys : public LibraryViewFixture {
protected:
  LibraryView& openCalls() {
    for (const Call& call : kCalls)
      writeCall(dir.file(call.file), call);
    LibraryView& vc = open();
    vc.activateWindow();
    QApplication::setActiveWindow(&vc);
    spinEventLoop(20);
    return vc;
  }
  // The files of the cards the list shows, top to bottom.
  QStringList shown() const {
    QStringList names;
    for (int r = 0; r < view()->model()->rowCount(); ++r)
      names << QFileInfo(row(r).data(RecordListModel::FileNameRole).toString()).fileName();
    return names;
  }
  void search(const QString& text) {
    controller->searchField()->setText(text);
    spinEventLoop(5);
  }
  void press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(widget, key, modifiers);
    spinEventLoop(20);
  }
  QPushButton* dialogButton(const QString& title) const {
    if (!controller->openDialog())
      return nullptr;
    for (QAbstractButton* button : controller->openDialog()->buttons()) {
      if (button->text() == title)
        return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
  }
};
} // namespace

TEST_F(FindAndKeys, SearchFoldsCaseAndAccentsAndMatchesChineseAsTyped) {
  openCalls();
  const QString zoeDate = RecordDateText::formatLongDoubleDate(ExtendedFloat::fromDouble(1700000000));
  // A piece of the date only the oldest call has: its year.
  const struct {
    QString query;
    QStringList files;
  } cases[] = {
      {"", {"zoe.wav", "wang.wav", "anna.wav", "bob.mp3", "nobody.wav"}},
      {"   ", {"zoe.wav", "wang.wav", "anna.wav", "bob.mp3", "nobody.wav"}},
      {"zoe", {"zoe.wav"}},
      {"ZOË", {"zoe.wav"}},
      {"MULLER", {"zoe.wav"}},
      {"müller", {"zoe.wav"}},
      {"Zoe\u0308", {"zoe.wav"}}, // the diaeresis as a combining mark
      {"cafe", {"anna.wav"}},     // remark
      {"CAFÉ ORDER", {"anna.wav"}},
      {"ＡＮＮＡ", {"anna.wav"}}, // full-width letters
      {"office", {"zoe.wav"}},    // own handle
      {"me.myself", {"wang.wav", "anna.wav", "bob.mp3", "nobody.wav"}},
      {"王小明", {"wang.wav"}},
      {"合同", {"wang.wav"}},
      {"小", {"wang.wav"}},
      {"2011", {"nobody.wav"}}, // date text
      {zoeDate.left(zoeDate.indexOf(' ', 12)), {"zoe.wav"}},
      {"BOB", {"bob.mp3"}},
      {"no such call", {}},
      {"order\nmüller", {}}, // never across two fields
  };
  for (const auto& c : cases) {
    search(c.query);
    EXPECT_EQ(shown(), c.files) << "query: " << c.query.toStdString();
  }
  EXPECT_EQ(SearchText::fold(QStringLiteral("Ærø Straße")), SearchText::fold(QStringLiteral("ærø STRAßE")));
}

TEST_F(FindAndKeys, TheCurrentCardStaysCurrentWhileTheSearchShowsIt) {
  openCalls();
  select(2); // anna.wav
  const struct {
    const char* query;
    const char* current; // empty: no current card
  } cases[] = {{"a", "anna.wav"}, {"caf", "anna.wav"}, {"bob", ""}, {"", ""}};
  for (const auto& c : cases) {
    search(QString::fromUtf8(c.query));
    EXPECT_EQ(QFileInfo(view()->currentIndex().data(RecordListModel::FileNameRole).toString()).fileName(),
              QString::fromUtf8(c.current))
        << c.query;
  }
}

TEST_F(FindAndKeys, OrderByDateDurationOrPartnerAndTheSearchKeepsTheOrder) {
  LibraryView& vc = openCalls();
  QComboBox* order = vc.orderChoice();
  ASSERT_EQ(order->count(), 3);
  EXPECT_EQ(order->currentText(), "Newest first");
  const struct {
    int choice;
    QStringList files;
  } cases[] = {
      {1, {"wang.wav", "bob.mp3", "zoe.wav", "anna.wav", "nobody.wav"}},
      {2, {"anna.wav", "bob.mp3", "wang.wav", "zoe.wav", "nobody.wav"}}, // no partner goes last
      {0, {"zoe.wav", "wang.wav", "anna.wav", "bob.mp3", "nobody.wav"}},
  };
  for (const auto& c : cases) {
    order->setCurrentIndex(c.choice);
    spinEventLoop(5);
    const QStringList files = shown();
    // Latin names in the collation of the locale; where the Chinese name falls depends on it.
    QStringList latin = files;
    latin.removeAll("wang.wav");
    QStringList expected = c.files;
    if (c.choice == 2)
      expected.removeAll("wang.wav");
    EXPECT_EQ(c.choice == 2 ? latin : files, expected) << order->currentText().toStdString();
  }
  order->setCurrentIndex(1);
  search("me.myself");
  EXPECT_EQ(shown(), (QStringList{"wang.wav", "bob.mp3", "anna.wav", "nobody.wav"}));
  // A recording saved while the list is ordered by duration takes its place in that order.
  const Call longest{"long.wav", "Long", "me.myself", "", 1750000000, 99999};
  const std::string path = writeCall(dir.file(longest.file), longest);
  postEvent(EventName::SaveRecordResult, EventPayload{{EventKey::Result, true}, {EventKey::FileName, path}});
  ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 6; }));
  spinEventLoop(10);
  EXPECT_EQ(shown().front(), "long.wav");
}

TEST_F(FindAndKeys, DeleteAndRemarkOfAFilteredOrSortedCardActOnThatRecording) {
  LibraryView& vc = openCalls();
  vc.orderChoice()->setCurrentIndex(2); // by partner: anna first
  search("a");                          // anna.k, Zoë Müller (remark "合同谈判" has no a)
  ASSERT_EQ(shown().front(), "anna.wav");
  std::vector<std::int64_t> requested;
  EventObserver remarks = observeEvent(EventName::EditRecordRemark, [&](const EventPayload& p) {
    requested.push_back(p.integer(EventKey::Index).value_or(-99));
  });

  // F2 on the first card shown: the library's third record.
  view()->setFocus();
  view()->setCurrentIndex(row(0));
  press(view(), Qt::Key_F2);
  EXPECT_EQ(requested, (std::vector<std::int64_t>{2}));
  ASSERT_NE(vc.openDialog(), nullptr);
  vc.remarkField()->setText("paid");
  dialogButton("OK")->click();
  spinEventLoop(30);
  EXPECT_EQ(TrailerFile::readRecordFile(dir.file("anna.wav"))->remark(), "paid");

  // The card's own delete button, on the card shown second (Zoë, the library's first record).
  search("zoe");
  select(0);
  clickButton(0, RecordCardDelegate::DeleteButton);
  ASSERT_NE(vc.openDialog(), nullptr);
  EXPECT_TRUE(vc.openDialog()->text().contains("Zoë Müller")) << vc.openDialog()->text().toStdString();
  dialogButton("OK")->click();
  spinEventLoop(30);
  EXPECT_FALSE(std::filesystem::exists(dir.file("zoe.wav")));
  for (const char* kept : {"wang.wav", "anna.wav", "bob.mp3", "nobody.wav"})
    EXPECT_TRUE(std::filesystem::exists(dir.file(kept))) << kept;
  EXPECT_EQ(shown(), QStringList{});
}

TEST_F(FindAndKeys, KeysOfTheListActOnTheCurrentCard) {
  LibraryView& vc = openCalls();
  view()->setFocus();
  select(1); // wang.wav
  const std::string wang = dir.file("wang.wav");

  // Enter, the keypad's Enter and Space play the current card in the window's player.
  press(view(), Qt::Key_Return);
  spinEventLoop(20);
  EXPECT_TRUE(vc.playbackBar()->isVisible());
  EXPECT_EQ(vc.playbackBar()->currentPath().toStdString(), wang);
  select(0);
  press(view(), Qt::Key_Space);
  spinEventLoop(20);
  EXPECT_EQ(vc.playbackBar()->currentPath().toStdString(), fileAt(0));
  select(2);
  QTest::keyClick(view(), Qt::Key_Enter, Qt::KeypadModifier);
  spinEventLoop(20);
  EXPECT_EQ(vc.playbackBar()->currentPath().toStdString(), fileAt(2));
  EXPECT_TRUE(workspace.requests().empty());
  select(1);

  // Delete asks; Escape closes the question and nothing is deleted.
  press(view(), Qt::Key_Delete);
  ASSERT_NE(vc.openDialog(), nullptr);
  EXPECT_EQ(vc.openDialog()->objectName(), "deleteQuestion");
  press(vc.openDialog(), Qt::Key_Escape);
  EXPECT_EQ(vc.openDialog(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(wang));

  // F2 opens the remark; Escape in its field closes it unchanged.
  press(view(), Qt::Key_F2);
  ASSERT_NE(vc.openDialog(), nullptr);
  vc.remarkField()->setText("not kept");
  press(vc.remarkField(), Qt::Key_Escape);
  EXPECT_EQ(vc.openDialog(), nullptr);
  EXPECT_EQ(TrailerFile::readRecordFile(wang)->remark(), "合同谈判");

  // Delete, then OK: the file goes.
  press(view(), Qt::Key_Delete);
  ASSERT_NE(dialogButton("OK"), nullptr);
  dialogButton("OK")->click();
  spinEventLoop(30);
  EXPECT_FALSE(std::filesystem::exists(wang));

  // Ctrl+F reaches the search field from the list; Escape there empties it; the arrow down goes
  // back to the cards.
  // The closed dialogs gave the window back its activation, as a window manager does.
  QApplication::setActiveWindow(&vc);
  view()->setFocus();
  spinEventLoop(10);
  ASSERT_TRUE(view()->hasFocus());
  press(view(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(vc.searchField()->hasFocus());
  QTest::keyClicks(vc.searchField(), "bob");
  spinEventLoop(10);
  EXPECT_EQ(shown(), QStringList{"bob.mp3"});
  press(vc.searchField(), Qt::Key_Down);
  EXPECT_TRUE(view()->hasFocus());
  EXPECT_EQ(view()->currentIndex().row(), 0);
  vc.searchField()->setFocus();
  press(vc.searchField(), Qt::Key_Escape);
  EXPECT_EQ(vc.searchField()->text(), "");
  EXPECT_EQ(shown().size(), 4);
}

TEST_F(FindAndKeys, ContextMenuHoldsEveryCardActionWithMnemonics) {
  LibraryView& vc = openCalls();
  view()->setFocus();
  select(2); // anna.wav, no flag
  const std::string anna = dir.file("anna.wav");

  for (const Qt::Key key : {Qt::Key_Menu, Qt::Key_F10}) {
    press(view(), key, key == Qt::Key_F10 ? Qt::ShiftModifier : Qt::NoModifier);
    QMenu* menu = vc.cardMenu();
    ASSERT_NE(menu, nullptr) << key;
    QStringList titles;
    for (QAction* item : menu->actions())
      titles << item->text();
    EXPECT_EQ(titles, (QStringList{"&Play", "&Open with Default Player", "&Show in File Manager",
                                   "&Remark...", "&Flag", "", "&Delete..."}));
    menu->close();
    spinEventLoop(10);
  }

  // Right-click on another card: its menu, and it becomes the current card.
  const QRect card = view()->visualRect(row(3));
  QTest::mouseClick(view()->viewport(), Qt::RightButton, Qt::NoModifier, card.center());
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, card.center(),
                               view()->viewport()->mapToGlobal(card.center()));
  QApplication::sendEvent(view()->viewport(), &rightClick);
  spinEventLoop(20);
  ASSERT_NE(vc.cardMenu(), nullptr);
  EXPECT_EQ(view()->currentIndex().row(), 3);
  vc.cardMenu()->close();
  spinEventLoop(10);

  select(2);
  auto act = [&](int item) {
    QMenu* menu = vc.popUpCardMenu(view()->currentIndex(), QPoint(10, 10));
    EXPECT_NE(menu, nullptr);
    if (!menu)
      return;
    menu->actions().at(item)->trigger();
    menu->close();
    spinEventLoop(20);
  };
  act(0);
  EXPECT_EQ(vc.playbackBar()->currentPath().toStdString(), anna);
  EXPECT_TRUE(workspace.requests().empty());
  act(1);
  act(2);
  EXPECT_EQ(workspace.requests(),
            (std::vector<RecordingWorkspace::Request>{{"file", anna}, {"select", anna}}));

  act(3);
  ASSERT_NE(vc.openDialog(), nullptr);
  EXPECT_EQ(vc.remarkField()->text(), "Café order");
  vc.openDialog()->reject();
  spinEventLoop(20);
  act(6);
  ASSERT_NE(vc.openDialog(), nullptr);
  EXPECT_TRUE(vc.openDialog()->text().contains("anna.k"));
  vc.openDialog()->reject();
  spinEventLoop(20);

  // The flag submenu: mnemonics, the current flag checked, a choice written into the file.
  QMenu* menu = vc.popUpCardMenu(view()->currentIndex(), QPoint(10, 10));
  ASSERT_NE(menu, nullptr);
  QMenu* flags = menu->actions().at(4)->menu();
  ASSERT_NE(flags, nullptr);
  QStringList flagTitles;
  QStringList checked;
  for (QAction* item : flags->actions()) {
    flagTitles << item->text();
    if (item->isChecked())
      checked << item->text();
  }
  EXPECT_EQ(flagTitles, (QStringList{"&Red", "&Purple", "&Blue", "&Green", "&Yellow", "Gr&ay"}));
  EXPECT_EQ(checked, QStringList{"Gr&ay"});
  flags->actions().at(3)->trigger();
  menu->close();
  spinEventLoop(20);
  EXPECT_EQ(TrailerFile::readRecordFile(anna)->flag(), 1u);
}

TEST_F(FindAndKeys, ChineseMenuAndSearchTexts) {
  ConfigObject::shareObj().setApplang("cz");
  LibraryView& vc = openCalls();
  EXPECT_EQ(vc.searchField()->placeholderText(), "按联系人、备注或日期搜索 (Ctrl+F)");
  EXPECT_EQ(vc.orderChoice()->itemText(0), "最新的在前");
  QMenu* menu = vc.popUpCardMenu(row(0), QPoint(5, 5));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().at(0)->text(), "播放(&P)");
  EXPECT_EQ(menu->actions().at(4)->menu()->actions().at(0)->text(), "红色(&R)");
  menu->close();
  spinEventLoop(10);
}

TEST_F(FindAndKeys, CardsDragOutAsTheirFiles) {
  openCalls();
  search("王");
  const QModelIndex card = row(0);
  EXPECT_TRUE(view()->model()->flags(card) & Qt::ItemIsDragEnabled);
  EXPECT_TRUE(view()->dragEnabled());
  EXPECT_TRUE(view()->model()->supportedDragActions() & Qt::CopyAction);
  std::unique_ptr<QMimeData> data(view()->model()->mimeData({card}));
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->hasFormat("text/uri-list"));
  EXPECT_EQ(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(dir.file("wang.wav")))}));
  EXPECT_TRUE(data->text().isEmpty() || data->text().contains("wang.wav"));
  // A name with spaces and non-Latin letters is a proper file URL.
  EXPECT_TRUE(QString::fromUtf8(data->data("text/uri-list")).startsWith("file:///"));
}

TEST_F(FindAndKeys, TheWelcomeRowIsNeitherFilteredNorDraggedNorActedOn) {
  LibraryView& vc = open();
  // Nothing to search in an empty library: the bar is hidden and keeps no text.
  EXPECT_FALSE(vc.searchField()->isVisible());
  search("nothing matches this");
  EXPECT_EQ(vc.searchField()->text(), "");
  ASSERT_EQ(view()->model()->rowCount(), 1);
  EXPECT_TRUE(row(0).data(RecordListModel::IsWelcomeRole).toBool());
  EXPECT_FALSE(view()->model()->flags(row(0)) & Qt::ItemIsDragEnabled);
  EXPECT_EQ(view()->model()->mimeData({row(0)}), nullptr);
  EXPECT_EQ(vc.popUpCardMenu(row(0), QPoint(1, 1)), nullptr);
  view()->setFocus();
  view()->setCurrentIndex(row(0));
  press(view(), Qt::Key_Delete);
  press(view(), Qt::Key_Return);
  EXPECT_EQ(vc.openDialog(), nullptr);
  EXPECT_TRUE(workspace.requests().empty());

  // The first recording brings the bar; the last one leaving hides it and empties the search.
  const std::string path = writeCall(dir.file("first.wav"), kCalls[0]);
  postEvent(EventName::SaveRecordResult, EventPayload{{EventKey::Result, true}, {EventKey::FileName, path}});
  ASSERT_TRUE(waitUntil([&] { return !model()->isEmptyLibrary(); }));
  spinEventLoop(10);
  EXPECT_TRUE(vc.searchField()->isVisible());
  search("zoe");
  EXPECT_EQ(shown(), QStringList{"first.wav"});
  vc.library().removeRecordOfFile(path);
  spinEventLoop(10);
  EXPECT_FALSE(vc.searchField()->isVisible());
  EXPECT_EQ(vc.searchField()->text(), "");
  ASSERT_EQ(view()->model()->rowCount(), 1);
  EXPECT_NE(vc.welcomeView(), nullptr);
  EXPECT_EQ(view()->indexWidget(row(0)), vc.welcomeView());
}

namespace {
TEST_F(FindAndKeys, ShowingARecordingSelectsItsCardAlsoWhenASearchHidesIt) {
  LibraryView& vc = openCalls();
  EXPECT_TRUE(vc.showRecording(QString::fromStdString(dir.file("bob.mp3"))));
  EXPECT_EQ(view()->currentIndex().data(RecordListModel::FileNameRole).toString().toStdString(),
            dir.file("bob.mp3"));

  vc.searchField()->setText(QStringLiteral("anna"));
  spinEventLoop(50);
  ASSERT_EQ(shown(), QStringList{"anna.wav"});
  EXPECT_TRUE(vc.showRecording(QString::fromStdString(dir.file("wang.wav"))));
  EXPECT_TRUE(vc.searchField()->text().isEmpty());
  EXPECT_EQ(view()->currentIndex().data(RecordListModel::FileNameRole).toString().toStdString(),
            dir.file("wang.wav"));

  EXPECT_FALSE(vc.showRecording(QString::fromStdString(dir.file("never-saved.wav"))));
}
} // namespace
