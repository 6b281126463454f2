// Atomic file replacement: the target changes only on commit, keeps its permission bits and its links,
// and nothing is left beside it either way.
#include "platform/FileOps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/FolderEntries.h"
#include "tests/support/TempHome.h"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

using vxtest::Entries;
using vxtest::Put;

TEST(AtomicFileWriter, CommitReplacesAndKeepsPermissionBits) {
  vxtest::TempDir dir;
  const fs::path target = dir.Path() / "photo.jpg";
  std::ofstream(target) << "old";
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  AtomicFileWriter writer(target);
  ASSERT_TRUE(writer.Ok());
  struct stat temp {};
  struct stat folder {};
  ASSERT_EQ(fstat(writer.Handle(), &temp), 0);
  ASSERT_EQ(stat(dir.Path().c_str(), &folder), 0);
  EXPECT_EQ(temp.st_dev, folder.st_dev) << "beside the target, so the rename stays on one disk";
  Put(writer.Handle(), "new content");
  EXPECT_EQ(Slurp(target), "old") << "untouched until the commit";
  ASSERT_TRUE(writer.Commit());
  EXPECT_EQ(Slurp(target), "new content");
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0604));
  EXPECT_EQ(Entries(dir.Path()), 1);
  EXPECT_EQ(writer.Handle(), -1);
}

TEST(AtomicFileWriter, NewFileGetsThePlainCreateBits) {
  vxtest::TempDir dir;
  const mode_t previous = umask(027);
  {
    AtomicFileWriter writer(dir.Path() / "fresh.png");
    ASSERT_TRUE(writer.Ok());
    ASSERT_TRUE(writer.Commit());
  }
  umask(previous);
  EXPECT_EQ(fs::status(dir.Path() / "fresh.png").permissions(), static_cast<fs::perms>(0640));
}

TEST(AtomicFileWriter, AbandonedOrDroppedLeavesNothing) {
  vxtest::TempDir dir;
  const fs::path target = dir.Path() / "keep.tif";
  std::ofstream(target) << "old";
  {
    AtomicFileWriter writer(target);
    Put(writer.Handle(), "half");
    writer.Abandon();
    EXPECT_FALSE(writer.Commit()) << "nothing left to commit";
  }
  {
    AtomicFileWriter dropped(target);
    Put(dropped.Handle(), "half");
  }
  {
    AtomicFileWriter dropped(dir.Path() / "never.tif");
    Put(dropped.Handle(), "half");
  }
  EXPECT_EQ(Slurp(target), "old");
  EXPECT_EQ(Entries(dir.Path()), 1);
}

TEST(AtomicFileWriter, MissingFolderIsNotOk) {
  vxtest::TempDir dir;
  AtomicFileWriter writer(dir.Path() / "no" / "such.bmp");
  EXPECT_FALSE(writer.Ok());
  EXPECT_EQ(writer.Error(), ENOENT);
  EXPECT_FALSE(writer.Commit());
}

TEST(AtomicFileWriter, FollowsLinksToTheirTarget) {
  vxtest::TempDir dir;
  fs::create_directory(dir.Path() / "real");
  std::ofstream(dir.Path() / "real" / "photo.gif") << "old";
  fs::create_symlink(fs::path("real") / "photo.gif", dir.Path() / "first.gif");
  fs::create_symlink("first.gif", dir.Path() / "second.gif");
  EXPECT_EQ(FollowLinksForSave(dir.Path() / "second.gif"), dir.Path() / "real" / "photo.gif");
  ASSERT_TRUE(WriteFileAtomically(dir.Path() / "second.gif", "new"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "second.gif"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "first.gif"));
  EXPECT_EQ(Slurp(dir.Path() / "real" / "photo.gif"), "new");
  EXPECT_EQ(Entries(dir.Path() / "real"), 1);

  // A cycle of links ends after a bounded number of hops instead of hanging.
  fs::create_symlink("loop-b", dir.Path() / "loop-a");
  fs::create_symlink("loop-a", dir.Path() / "loop-b");
  const fs::path end = FollowLinksForSave(dir.Path() / "loop-a");
  EXPECT_TRUE(end == dir.Path() / "loop-a" || end == dir.Path() / "loop-b");
}

}  // namespace
}  // namespace vx::platform
