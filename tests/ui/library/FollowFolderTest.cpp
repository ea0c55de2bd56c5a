#include "LibraryUiSupport.h"

#include "audio/TrailerFile.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "platform/FolderWatcher.h"

#include <QFileSystemWatcher>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {
using FollowFolder = LibraryViewFixture;

std::vector<std::string> listedNames(RecordListModel* model) {
  std::vector<std::string> names;
  if (model->isEmptyLibrary())
    return names;
  for (int r = 0; r < model->rowCount(); ++r)
    names.push_back(
        std::filesystem::path(model->index(r).data(RecordListModel::FileNameRole).toString().toStdString())
            .filename()
            .string());
  return names;
}
} // namespace

TEST_F(FollowFolder, FilesAddedRemovedOrRewrittenOutsideTheProgramReachTheList) {
  const std::string noted = RecordFiles::write(dir.file("noted.wav"), recordingAt(300, 0, "first"));
  const std::string gone = RecordFiles::write(dir.file("gone.wav"), recordingAt(200));
  open();
  ASSERT_EQ(listedNames(model()), (std::vector<std::string>{"noted.wav", "gone.wav"}));

  RecordFiles::write(dir.file("arrived.mp3"), recordingAt(900));
  EXPECT_TRUE(waitUntil([&] { return model()->rowCount() == 3; }));
  EXPECT_EQ(listedNames(model()), (std::vector<std::string>{"arrived.mp3", "noted.wav", "gone.wav"}));

  std::filesystem::remove(gone);
  EXPECT_TRUE(waitUntil([&] { return model()->rowCount() == 2; }));
  EXPECT_EQ(listedNames(model()), (std::vector<std::string>{"arrived.mp3", "noted.wav"}));

  // Another program rewrites the remark in place: same size, same name.
  std::thread other([&] { TrailerFile::modifyRecordHeader_remark(noted, "second"); });
  other.join();
  EXPECT_TRUE(waitUntil([&] { return row(1).data(RecordListModel::RemarkRole).toString() == "second"; }));
}

TEST_F(FollowFolder, TheLastFileLeavingBringsTheWelcomeViewAndTheFirstArrivingRemovesIt) {
  const std::string only = RecordFiles::write(dir.file("only.wav"));
  LibraryView& vc = open();

  std::filesystem::remove(only);
  ASSERT_TRUE(waitUntil([&] { return model()->isEmptyLibrary(); }));
  spinEventLoop(30);
  ASSERT_NE(vc.welcomeView(), nullptr);
  EXPECT_EQ(view()->indexWidget(row(0)), vc.welcomeView());

  RecordFiles::write(dir.file("first.wav"));
  EXPECT_TRUE(waitUntil([&] { return !model()->isEmptyLibrary(); }));
  EXPECT_EQ(listedNames(model()), std::vector<std::string>{"first.wav"});
}

TEST_F(FollowFolder, SavesAndRemarksOfTheProgramItselfKeepOneCardEach) {
  RecordFiles::write(dir.file("kept.wav"), recordingAt(100));
  open();
  const std::string saved = RecordFiles::write(dir.file("saved.wav"), recordingAt(500));
  std::thread saver([&] {
    postEvent(EventName::SaveRecordResult,
              EventPayload{{EventKey::Result, true}, {EventKey::FileName, saved}});
  });
  saver.join();
  ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 2; }));
  ASSERT_EQ(controller->library().changeRemark(saved, "mine", ""), RecordLibrary::Change::Written);

  int changes = 0;
  QObject::connect(model(), &QAbstractItemModel::rowsInserted, [&] { ++changes; });
  QObject::connect(model(), &QAbstractItemModel::rowsRemoved, [&] { ++changes; });
  QObject::connect(model(), &QAbstractItemModel::modelReset, [&] { ++changes; });
  QObject::connect(model(), &QAbstractItemModel::dataChanged, [&] { ++changes; });
  spinEventLoop(600);

  EXPECT_EQ(listedNames(model()), (std::vector<std::string>{"saved.wav", "kept.wav"}));
  EXPECT_EQ(changes, 0);
}

TEST_F(FollowFolder, AnotherRecordingsFolderReloadsTheListAndIsFollowedInstead) {
  RecordFiles::write(dir.file("here.wav"));
  TempDir other;
  RecordFiles::write(other.file("there.wav"), recordingAt(100));
  open();
  ASSERT_EQ(listedNames(model()), std::vector<std::string>{"here.wav"});

  recordingsFolder = other.path() + "/";
  postEvent(EventName::RecordPathChanged);
  ASSERT_TRUE(waitUntil([&] { return listedNames(model()) == std::vector<std::string>{"there.wav"}; }));
  EXPECT_EQ(controller->folderWatcher()->folder(), QString::fromStdString(other.path()));
  EXPECT_TRUE(controller->folderWatcher()->isWatching());

  // The old folder is no longer followed; the new one is.
  RecordFiles::write(dir.file("old-folder.wav"), recordingAt(900));
  RecordFiles::write(other.file("new-folder.wav"), recordingAt(800));
  ASSERT_TRUE(waitUntil([&] { return model()->rowCount() == 2; }));
  spinEventLoop(400);
  EXPECT_EQ(listedNames(model()), (std::vector<std::string>{"new-folder.wav", "there.wav"}));
}
