#include "LibraryUiSupport.h"

#include "audio/TrailerFile.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <thread>

namespace {
using Dialogs = LibraryViewFixture;

QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == title)
      return qobject_cast<QPushButton*>(button);
  }
  return nullptr;
}

void request(const char* event, std::int64_t index) {
  postEvent(event, EventPayload{{EventKey::Index, index}});
  spinEventLoop(20);
}

// Closes the open dialog with the button of that title.
void answer(LibraryView& vc, const QString& title) {
  QMessageBox* box = vc.openDialog();
  ASSERT_NE(box, nullptr);
  QPushButton* button = buttonTitled(box, title);
  ASSERT_NE(button, nullptr) << title.toStdString();
  button->click();
  spinEventLoop(30);
}
} // namespace

TEST_F(Dialogs, DeleteNamesPartnerAndDateAndMovesTheFileToTheTrashOnlyWhenConfirmed) {
  const std::string keep = RecordFiles::write(dir.file("keep.wav"), recordingAt(200));
  RecordFiles::Details details = recordingAt(100);
  details.partner = "alice.smith";
  const std::string doomed = RecordFiles::write(dir.file("doomed.wav"), details);
  LibraryView& vc = open();
  const QString date = row(1).data(RecordListModel::DateTextRole).toString();
  ASSERT_FALSE(date.isEmpty());

  request(EventName::DeleteRecord, 1);
  QMessageBox* box = vc.openDialog();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Delete the recording with alice.smith of " + date + "?");
  EXPECT_EQ(box->informativeText(), "");
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->buttons().size(), 2);
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->defaultButton()->text(), "Cancel");
  EXPECT_EQ(box->escapeButton(), box->defaultButton());
  answer(vc, "Cancel");
  EXPECT_TRUE(std::filesystem::exists(doomed));
  EXPECT_EQ(model()->rowCount(), 2);

  request(EventName::DeleteRecord, 1);
  answer(vc, "OK");
  EXPECT_EQ(vc.openDialog(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(doomed));
  EXPECT_TRUE(std::filesystem::exists(dataHome.path() + "/Trash/files/doomed.wav"));
  ASSERT_EQ(model()->rowCount(), 1);
  EXPECT_EQ(fileAt(0), keep);
}

// What a label of a dialog shows, as a screen reader reads it: markup is read as markup, as it is drawn.
std::string shownText(QMessageBox* box, const char* labelName) {
  QLabel* label = box->findChild<QLabel*>(QString::fromLatin1(labelName));
  QAccessibleInterface* accessible = label ? QAccessible::queryAccessibleInterface(label) : nullptr;
  return accessible ? accessible->text(QAccessible::Name).toStdString() : std::string("(no label)");
}

// Partners name themselves, and files are named by whoever made them.
TEST_F(Dialogs, NamesThatLookLikeMarkupShowAsTyped) {
  RecordFiles::Details details = recordingAt(200);
  details.partner = "<img src=\"/etc/hostname\"><b>eve</b>";
  RecordFiles::write(dir.file("eve.wav"), details);
  const std::string gone = RecordFiles::write(dir.file("<img src=x>.wav"), recordingAt(100));
  LibraryView& vc = open();

  request(EventName::DeleteRecord, 0);
  QMessageBox* box = vc.openDialog();
  ASSERT_NE(box, nullptr);
  const std::string date = row(0).data(RecordListModel::DateTextRole).toString().toStdString();
  EXPECT_EQ(shownText(box, "qt_msgbox_label"),
            "Delete the recording with <img src=\"/etc/hostname\"><b>eve</b> of " + date + "?");
  answer(vc, "Cancel");

  std::filesystem::remove(gone);
  std::filesystem::create_directory(gone);
  EXPECT_FALSE(model()->setData(row(1), QVariant::fromValue<qulonglong>(5), RecordListModel::FlagRole));
  spinEventLoop(20);
  QMessageBox* alert = vc.openDialog();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(shownText(alert, "qt_msgbox_informativelabel"), gone);
  answer(vc, "OK");
}

TEST_F(Dialogs, DeletingAFileThatIsAlreadyGoneDropsItsCard) {
  rescanDelayMs = 60000;
  const std::string gone = RecordFiles::write(dir.file("gone.wav"));
  LibraryView& vc = open();
  std::filesystem::remove(gone);

  request(EventName::DeleteRecord, 0);
  answer(vc, "OK");

  EXPECT_EQ(vc.openDialog(), nullptr);
  EXPECT_TRUE(model()->isEmptyLibrary());
}

TEST_F(Dialogs, DeletingTheOnlyRecordingBringsTheWelcomeViewBack) {
  const std::string only = RecordFiles::write(dir.file("only.wav"));
  LibraryView& vc = open();

  request(EventName::DeleteRecord, 0);
  answer(vc, "OK");
  spinEventLoop(30);

  EXPECT_FALSE(std::filesystem::exists(only));
  ASSERT_EQ(model()->rowCount(), 1);
  EXPECT_TRUE(row(0).data(RecordListModel::IsWelcomeRole).toBool());
  ASSERT_NE(vc.welcomeView(), nullptr);
  EXPECT_EQ(view()->indexWidget(row(0)), vc.welcomeView());
}

TEST_F(Dialogs, RequestsOutsideTheListOpenNothing) {
  RecordFiles::write(dir.file("a.wav"));
  LibraryView& vc = open();
  for (std::int64_t index : {std::int64_t{-1}, std::int64_t{1}, std::int64_t{99}}) {
    request(EventName::DeleteRecord, index);
    request(EventName::EditRecordRemark, index);
    EXPECT_EQ(vc.openDialog(), nullptr) << index;
  }
}

TEST_F(Dialogs, RemarkIsCutTo60AndAnEmptyRemarkShowsTheDateAgain) {
  const std::string path = RecordFiles::write(dir.file("r.wav"), recordingAt(100, 0, "old note"));
  LibraryView& vc = open();
  ASSERT_EQ(row(0).data(RecordListModel::MainTextRole).toString(), "old note");

  request(EventName::EditRecordRemark, 0);
  QMessageBox* box = vc.openDialog();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Memo");
  QLineEdit* field = vc.remarkField();
  EXPECT_TRUE(field->isVisible());
  EXPECT_EQ(field->placeholderText(), "Memo");
  EXPECT_EQ(field->text(), "old note");
  EXPECT_EQ(field->size(), QSize(280, 25));
  field->setText(QString(60, 'x') + "y");
  answer(vc, "OK");
  EXPECT_FALSE(field->isVisible());
  const std::string sixty(60, 'x');
  EXPECT_EQ(TrailerFile::readRecordFile(path)->remark(), std::optional<std::string>(sixty));
  EXPECT_EQ(row(0).data(RecordListModel::MainTextRole).toString().toStdString(), sixty);

  request(EventName::EditRecordRemark, 0);
  vc.remarkField()->clear();
  answer(vc, "OK");
  EXPECT_EQ(TrailerFile::readRecordFile(path)->remark(), std::optional<std::string>(""));
  EXPECT_EQ(row(0).data(RecordListModel::MainTextRole), row(0).data(RecordListModel::DateTextRole));
}

TEST_F(Dialogs, EmptyRemarkLeftEmptyOrCancelledWritesNothing) {
  const std::string path = RecordFiles::write(dir.file("plain.wav"));
  LibraryView& vc = open();
  ageFile(path);

  request(EventName::EditRecordRemark, 0);
  answer(vc, "OK");
  request(EventName::EditRecordRemark, 0);
  vc.remarkField()->setText("typed, then cancelled");
  answer(vc, "Cancel");

  EXPECT_FALSE(writtenSinceAged(path));
  EXPECT_EQ(row(0).data(RecordListModel::RemarkRole).toString(), "");
}

TEST_F(Dialogs, DialogActsOnItsOwnRecordingAfterAnInsertionAbove) {
  const std::string target = RecordFiles::write(dir.file("target.wav"), recordingAt(200));
  const std::string neighbour = RecordFiles::write(dir.file("neighbour.wav"), recordingAt(100));
  LibraryView& vc = open();
  auto arrive = [&](const std::string& name) {
    const std::string path = RecordFiles::write(dir.file(name), recordingAt(900));
    std::thread saver([&] {
      postEvent(EventName::SaveRecordResult,
                EventPayload{{EventKey::Result, true}, {EventKey::FileName, path}});
    });
    saver.join();
    const int before = model()->rowCount();
    EXPECT_TRUE(waitUntil([&] { return model()->rowCount() == before + 1; }));
  };

  request(EventName::EditRecordRemark, 0);
  arrive("new1.wav");
  vc.remarkField()->setText("mine");
  answer(vc, "OK");
  EXPECT_EQ(TrailerFile::readRecordFile(target)->remark(), std::optional<std::string>("mine"));
  EXPECT_EQ(TrailerFile::readRecordFile(neighbour)->remark(), std::optional<std::string>(""));
  EXPECT_EQ(row(1).data(RecordListModel::RemarkRole).toString(), "mine");

  // target is row 1 now; the dialog opens for it, then another recording pushes it to row 2.
  request(EventName::DeleteRecord, 1);
  arrive("new2.wav");
  answer(vc, "OK");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::exists(neighbour));
  EXPECT_TRUE(std::filesystem::exists(dir.file("new1.wav")));
  EXPECT_EQ(model()->rowCount(), 3);
}

TEST_F(Dialogs, FlagMenuListsSixColoursAndWritesOnlyAChange) {
  const std::string path = RecordFiles::write(dir.file("f.wav"), recordingAt(100, 2));
  open();
  select(0);
  clickButton(0, RecordCardDelegate::FlagButton);
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), "Flag");
  QStringList titles;
  for (QAction* item : menu->actions())
    titles << item->text();
  EXPECT_EQ(titles, (QStringList{"Red", "Purple", "Blue", "Green", "Yellow", "Gray"}));
  for (QAction* item : menu->actions())
    EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
  const QRect card = view()->visualRect(row(0));
  const QPoint flagButton = view()->viewport()->mapToGlobal(
      card.topLeft() +
      RecordCardDelegate::buttonRect(RecordCardDelegate::FlagButton, card.width(), card.height()).topLeft());
  EXPECT_EQ(menu->pos(), flagButton + QPoint(0, 30));

  ageFile(path);
  menu->actions().at(2)->trigger(); // blue: the flag it has
  EXPECT_FALSE(writtenSinceAged(path));
  menu->actions().at(0)->trigger(); // red
  menu->close();
  EXPECT_EQ(TrailerFile::readRecordFile(path)->flag(), 5u);
  EXPECT_EQ(row(0).data(RecordListModel::FlagRole).toULongLong(), 5u);
}

TEST_F(Dialogs, RemarkOrFlagThatTheFileDoesNotTakeIsShownAsFailedAndTheCardKeepsItsValues) {
  rescanDelayMs = 60000;
  const std::string gone = RecordFiles::write(dir.file("gone.wav"), recordingAt(200, 2, "old note"));
  const std::string replaced = RecordFiles::write(dir.file("replaced.wav"), recordingAt(100, 3, "kept"));
  LibraryView& vc = open();
  std::filesystem::remove(gone);
  std::filesystem::remove(replaced);
  std::filesystem::create_directory(replaced);

  auto failureAlert = [&]() -> QMessageBox* {
    const auto alerts = vc.findChildren<QMessageBox*>(QStringLiteral("writeFailedAlert"));
    return alerts.size() == 1 ? alerts.front() : nullptr;
  };

  request(EventName::EditRecordRemark, 0);
  vc.remarkField()->setText("new note");
  answer(vc, "OK");
  QMessageBox* alert = failureAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->text().startsWith("The recording could not be changed")) << alert->text().toStdString();
  EXPECT_EQ(alert->informativeText().toStdString(), gone);
  EXPECT_EQ(vc.openDialog(), alert);
  EXPECT_EQ(row(0).data(RecordListModel::MainTextRole).toString(), "old note");
  answer(vc, "OK");
  EXPECT_EQ(failureAlert(), nullptr);
  EXPECT_EQ(vc.openDialog(), nullptr);

  EXPECT_FALSE(model()->setData(row(1), QVariant::fromValue<qulonglong>(5), RecordListModel::FlagRole));
  spinEventLoop(20);
  alert = failureAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->informativeText().toStdString(), replaced);
  EXPECT_EQ(row(1).data(RecordListModel::FlagRole).toULongLong(), 3u);
  EXPECT_EQ(row(1).data(RecordListModel::RemarkRole).toString(), "kept");
  answer(vc, "OK");
}
