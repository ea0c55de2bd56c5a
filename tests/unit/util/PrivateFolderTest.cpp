#include "util/PrivateFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(PrivateFolder, CreatesMissingParentsPrivateWhateverTheUmask) {
  TempDir dir;
  const mode_t old = ::umask(0);
  const bool made = PrivateFolder::create(dir.file("a/b/tempfile/"));
  ::umask(old);
  ASSERT_TRUE(made);
  EXPECT_EQ(modeOf(dir.file("a")), 0700u);
  EXPECT_EQ(modeOf(dir.file("a/b")), 0700u);
  EXPECT_EQ(modeOf(dir.file("a/b/tempfile")), 0700u);
}

TEST(PrivateFolder, KeepsTheModeOfAFolderThatExists) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.file("shared").c_str(), 0755), 0);
  EXPECT_TRUE(PrivateFolder::create(dir.file("shared/inner")));
  EXPECT_EQ(modeOf(dir.file("shared")), 0755u);
  EXPECT_EQ(modeOf(dir.file("shared/inner")), 0700u);
}

TEST(PrivateFolder, FailsWithAReasonWhereAFileBlocksThePath) {
  TempDir dir;
  std::ofstream(dir.file("file")) << "x";
  std::string error;
  EXPECT_FALSE(PrivateFolder::create(dir.file("file/inner"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(PrivateFolder::create(dir.file("file"), &error));
  EXPECT_FALSE(PrivateFolder::create("", &error));
}

} // namespace
