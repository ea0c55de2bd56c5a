#include "library/RecordLibrary.h"

#include "LibraryDoubles.h"
#include "audio/TrailerFile.h"
#include "events/EventCenter.h"
#include "events/EventNames.h"
#include "support/RecordFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <utime.h>

namespace {
RecordFiles::Details startingAt(double seconds, const std::string& remark = {}) {
  RecordFiles::Details details;
  details.startSeconds = seconds;
  details.remark = remark;
  return details;
}

// Gives the file another modification time, as any later write would.
void touchAt(const std::string& path, time_t seconds) {
  utimbuf times{seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

class FollowTest : public ::testing::Test {
protected:
  FollowTest() : library(events, queue, [this] { return folder; }) { library.setTable(&table); }

  // Runs a load or rescan to its end, the main thread's part included.
  void settle() {
    library.waitForLoading();
    queue.runAll();
    library.waitForLoading();
    queue.runAll();
  }
  void load() {
    library.startLoading();
    settle();
    table.calls.clear();
  }
  void rescan() {
    library.startRescan();
    settle();
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < library.count(); ++i)
      out.push_back(std::filesystem::path(library.recordAt(i)->fileName()).filename().string());
    return out;
  }

  TempDir dir;
  TempDir otherDir;
  std::string folder = dir.path() + "/";
  EventCenter events;
  ManualMainQueue queue;
  RecordingTable table;
  RecordLibrary library;
};
} // namespace

TEST(FolderDiff, SortsPathsIntoAddedRemovedAndChanged) {
  using Stamp = RecordLibrary::FileStamp;
  const Stamp a{1, 100, 5, 5};
  struct Case {
    const char* what;
    Stamp present;
    bool changed;
  };
  const Case cases[] = {
      {"same", a, false},
      {"written, same size", Stamp{1, 100, 6, 6}, true},
      {"only the status time", Stamp{1, 100, 5, 7}, true},
      {"grown", Stamp{1, 200, 5, 5}, true},
      {"replaced by rename", Stamp{2, 100, 5, 5}, true},
  };
  for (const Case& c : cases) {
    const auto diff = RecordLibrary::diffFolder({{"/f/kept.wav", a}, {"/f/gone.wav", a}},
                                                {{"/f/kept.wav", c.present}, {"/f/new.mp3", a}});
    EXPECT_EQ(diff.added, std::vector<std::string>{"/f/new.mp3"}) << c.what;
    EXPECT_EQ(diff.removed, std::vector<std::string>{"/f/gone.wav"}) << c.what;
    EXPECT_EQ(diff.changed, c.changed ? std::vector<std::string>{"/f/kept.wav"} : std::vector<std::string>{})
        << c.what;
  }
}

TEST_F(FollowTest, FilesAddedRemovedAndRewrittenByOthersReachTheList) {
  const std::string old = RecordFiles::write(dir.file("old.wav"), startingAt(100));
  const std::string gone = RecordFiles::write(dir.file("gone.wav"), startingAt(200));
  const std::string noted = RecordFiles::write(dir.file("noted.wav"), startingAt(300, "first"));
  load();
  ASSERT_EQ(names(), (std::vector<std::string>{"noted.wav", "gone.wav", "old.wav"}));

  std::filesystem::remove(gone);
  RecordFiles::write(dir.file("middle.mp3"), startingAt(150));
  RecordFiles::write(dir.file("newest.WAV"), startingAt(900));
  std::ofstream(dir.file("not-a-recording.wav")) << "no trailer";
  ASSERT_TRUE(TrailerFile::modifyRecordHeader_remark(noted, "second"));
  touchAt(noted, 2000000000);
  rescan();

  EXPECT_EQ(names(), (std::vector<std::string>{"newest.WAV", "noted.wav", "middle.mp3", "old.wav"}));
  EXPECT_EQ(library.recordAt(1)->remark(), std::optional<std::string>("second"));
  EXPECT_EQ(table.calls, (std::vector<std::string>{"remove1", "insert1", "insert0", "changed1"}));

  // A listed file whose trailer is gone leaves the list; a quiet folder changes nothing.
  std::filesystem::resize_file(old, 10);
  rescan();
  table.calls.clear();
  rescan();
  EXPECT_EQ(names(), (std::vector<std::string>{"newest.WAV", "noted.wav", "middle.mp3"}));
  EXPECT_TRUE(table.calls.empty());
}

TEST_F(FollowTest, TheProgramsOwnSavesAndWritesNeitherDuplicateNorRedraw) {
  const std::string kept = RecordFiles::write(dir.file("kept.wav"), startingAt(100));
  load();
  ASSERT_EQ(library.changeRemark(kept, "mine", ""), RecordLibrary::Change::Written);
  ASSERT_EQ(library.changeFlag(kept, 3), RecordLibrary::Change::Written);
  const std::string saved = RecordFiles::write(dir.file("saved.wav"), startingAt(500));
  std::thread saver([&] { library.addOneFilestoArray(saved); });
  saver.join();
  queue.runAll();
  table.calls.clear();

  rescan();

  EXPECT_EQ(names(), (std::vector<std::string>{"saved.wav", "kept.wav"}));
  EXPECT_TRUE(table.calls.empty());
}

TEST_F(FollowTest, AnotherRecordingsFolderReplacesTheList) {
  RecordFiles::write(dir.file("here.wav"), startingAt(100));
  RecordFiles::write(otherDir.file("there-old.wav"), startingAt(100));
  RecordFiles::write(otherDir.file("there-new.mp3"), startingAt(200));
  load();

  folder = otherDir.path() + "/";
  rescan();
  EXPECT_EQ(names(), (std::vector<std::string>{"there-new.mp3", "there-old.wav"}));
  EXPECT_EQ(library.listedFolder(), folder);
  EXPECT_EQ(table.calls, (std::vector<std::string>{"reset"}));

  // A save that still finishes into the old folder is not listed.
  const std::string late = RecordFiles::write(dir.file("late.wav"), startingAt(900));
  std::thread saver([&] { library.addOneFilestoArray(late); });
  saver.join();
  queue.runAll();
  EXPECT_EQ(names(), (std::vector<std::string>{"there-new.mp3", "there-old.wav"}));
}

TEST_F(FollowTest, RescansAskedForDuringALoadRunOnceAfterIt) {
  RecordFiles::write(dir.file("a.wav"), startingAt(100));
  int followed = 0;
  library.setFollowListener([&] { ++followed; });
  library.startLoading();
  RecordFiles::write(dir.file("b.wav"), startingAt(200));
  library.startRescan();
  library.startRescan();
  settle();

  EXPECT_EQ(names(), (std::vector<std::string>{"b.wav", "a.wav"}));
  EXPECT_EQ(followed, 2);
}
