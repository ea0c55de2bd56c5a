#include "audio/FileHandle.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct NotRegularCase {
  const char* name;
  bool readWrite;
};

class FileHandleNotRegular : public ::testing::TestWithParam<NotRegularCase> {};

// A FIFO with no writer would block a plain open forever; a folder opens but cannot be read.
TEST_P(FileHandleNotRegular, FifoLinkAndFolderAreRefusedWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.file("pipe.wav").c_str(), dir.file("link.wav").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("folder.wav").c_str(), 0700), 0);
  for (const char* name : {"pipe.wav", "link.wav", "folder.wav"}) {
    SCOPED_TRACE(name);
    FileHandle file = GetParam().readWrite ? FileHandle::openReadWrite(dir.file(name))
                                           : FileHandle::openRead(dir.file(name));
    EXPECT_FALSE(file.isOpen());
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FileHandleNotRegular,
                         ::testing::Values(NotRegularCase{"read", false}, NotRegularCase{"readWrite", true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FileHandle, RegularFileOpensAndReadsBlocking) {
  TempDir dir;
  std::ofstream(dir.file("a.wav")) << "abcdef";
  FileHandle file = FileHandle::openRead(dir.file("a.wav"));
  ASSERT_TRUE(file.isOpen());
  char buffer[8] = {};
  EXPECT_EQ(file.readFull(buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer), "abcdef");
}

TEST(FileHandle, CreatedFilesArePrivateWhateverTheUmask) {
  TempDir dir;
  const mode_t old = ::umask(0);
  FileHandle a = FileHandle::createTruncate(dir.file("a"));
  FileHandle b = FileHandle::createExclusive(dir.file("b"));
  FileHandle c = FileHandle::openAppend(dir.file("c"));
  ::umask(old);
  for (const char* name : {"a", "b", "c"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST(FileHandle, CreateExclusiveNeverFollowsOrReplacesWhatExists) {
  TempDir dir;
  std::ofstream(dir.file("target")) << "keep";
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);
  EXPECT_FALSE(FileHandle::createExclusive(dir.file("target")).isOpen());
  EXPECT_FALSE(FileHandle::createExclusive(dir.file("link")).isOpen());
  EXPECT_FALSE(FileHandle::createExclusive(dir.file("dangling")).isOpen());
  EXPECT_FALSE(std::ifstream(dir.file("missing")).good());
  std::string text;
  std::ifstream(dir.file("target")) >> text;
  EXPECT_EQ(text, "keep");
}

} // namespace
