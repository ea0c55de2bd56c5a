/*
 * Tests the folder watcher against real file operations in a temporary folder, counting its
 * changed signal while the Qt event loop runs. One test runs an ordered table of changes and
 * expects a signal for each one except a write inside a subfolder. The other removes and recreates
 * the watched folder, and checks that setFolder refuses a missing folder or an empty path and
 * leaves watching off.
 */
#include "platform/FolderWatcher.h"
#include "support/TempDir.h"
#include "testsupport-ui/EventLoopWait.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace {

// What other programs do to recordings: every change to a file directly in the folder is reported,
// a file in a subfolder (the captures, the waveform cache) is not.
TEST(FolderWatcher, ReportsEveryChangeToTheFolderAndItsFilesButNotToSubfolders) {
  TempDir dir;
  // The subfolder and its capture file exist before the watcher starts, so the last case only
  // appends to a file that was already there.
  fs::create_directory(dir.file("tempfile"));
  std::ofstream(dir.file("a.wav")) << "RIFF";
  std::ofstream(dir.file("tempfile/capture.wav")) << "RIFF";
  FolderWatcher watcher;
  ASSERT_TRUE(watcher.setFolder(QString::fromStdString(dir.path())));
  int changes = 0;
  QObject::connect(&watcher, &FolderWatcher::changed, [&] { ++changes; });

  struct Case {
    const char* what;
    std::function<void()> change;
    bool reported;
  };
  // The cases run in order and share files: the rename needs b.wav from the first case, and the
  // permission change and the removal act on the c.wav that the rename made.
  const Case cases[] = {
      {"created", [&] { std::ofstream(dir.file("b.wav")) << "RIFF"; }, true},
      {"rewritten in place", [&] { std::fstream(dir.file("a.wav"), std::ios::in | std::ios::out) << "X"; },
       true},
      {"appended to", [&] { std::ofstream(dir.file("a.wav"), std::ios::app) << "tail"; }, true},
      {"renamed", [&] { fs::rename(dir.file("b.wav"), dir.file("c.wav")); }, true},
      {"permissions", [&] { fs::permissions(dir.file("c.wav"), fs::perms::owner_read); }, true},
      {"removed", [&] { fs::remove(dir.file("c.wav")); }, true},
      {"a capture written", [&] { std::ofstream(dir.file("tempfile/capture.wav"), std::ios::app) << "data"; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lets signals left over from the previous case arrive before the counter is zeroed, so they
    // are not counted for this case.
    spinEventLoop(20);
    changes = 0;
    c.change();
    if (c.reported) {
      EXPECT_TRUE(waitUntil([&] { return changes > 0; }, 5000));
    } else {
      // A change that must not be reported gives no signal to wait for, so the loop spins for a
      // fixed span and the count must stay zero.
      spinEventLoop(200);
      EXPECT_EQ(changes, 0);
    }
  }
}

TEST(FolderWatcher, AFolderThatGoesAndComesBackIsWatchedAgainAndAMissingOneIsNot) {
  TempDir dir;
  const std::string folder = dir.file("recordings");
  fs::create_directory(folder);
  FolderWatcher watcher;
  int changes = 0;
  QObject::connect(&watcher, &FolderWatcher::changed, [&] { ++changes; });
  ASSERT_TRUE(watcher.setFolder(QString::fromStdString(folder)));

  fs::remove(folder);
  // Removing the folder must end the watch without any call from the test, and must raise at least
  // one change.
  ASSERT_TRUE(waitUntil([&] { return !watcher.isWatching(); }, 5000));
  EXPECT_GT(changes, 0);
  EXPECT_FALSE(watcher.setFolder(QString::fromStdString(folder))) << "the folder is missing";

  fs::create_directory(folder);
  ASSERT_TRUE(watcher.setFolder(QString::fromStdString(folder)));
  changes = 0;
  std::ofstream(folder + "/late.wav") << "RIFF";
  EXPECT_TRUE(waitUntil([&] { return changes > 0; }, 5000));

  // An empty path also returns false and turns watching off, so the write after it must raise
  // nothing.
  EXPECT_FALSE(watcher.setFolder(QString()));
  EXPECT_FALSE(watcher.isWatching());
  changes = 0;
  std::ofstream(folder + "/ignored.wav") << "RIFF";
  spinEventLoop(200);
  EXPECT_EQ(changes, 0);
}

} // namespace
