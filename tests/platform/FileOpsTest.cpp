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
#include <vector>

#include "platform/FileCopy.h"
#include "tests/support/FolderEntries.h"
#include "tests/support/NormalUser.h"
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

// A file whose write permission is off for the running user is refused by both ways a file of ours takes
// an existing name, although the folder would allow the rename: it stays byte-identical and nothing of
// ours is left. Run as a normal user, for whom a write permission means something; a file another user
// owns is out of reach the same way, a file of the user's own with write permission and a new name are not.
TEST(AtomicFileWriter, FileTheUserMayNotWriteIsNeverReplaced) {
  vxtest::TempDir dir;
  const fs::path folder = dir.Path() / "photos";
  fs::create_directory(folder);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  std::ofstream(dir.Path() / "card.jpg") << "from the card";
  ASSERT_EQ(chmod((dir.Path() / "card.jpg").c_str(), 0644), 0);
  struct Row {
    const char* name;
    mode_t mode;
    bool othersFile;  // owned by root where the suite runs as root
    bool exists;
    int error;
  };
  std::vector<Row> rows = {
      {"read-only 0444", 0444, false, true, EACCES},
      {"read-only 0555", 0555, false, true, EACCES},
      {"writable 0644", 0644, false, true, 0},
      {"no file yet", 0644, false, false, 0},
  };
  if (geteuid() == 0) {
    rows.push_back({"another user's 0644", 0644, true, true, EACCES});
  }
  for (const bool copy : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(copy ? "durable copy replacing: " : "atomic writer: ") + row.name);
      fs::remove_all(folder);
      fs::create_directory(folder);
      const fs::path target = folder / "photo.jpg";
      if (row.exists) {
        std::ofstream(target) << "old";
        ASSERT_EQ(chmod(target.c_str(), row.mode), 0);
      }
      vxtest::GiveToNormalUser(folder);
      if (row.othersFile && row.exists) {
        ASSERT_EQ(chown(target.c_str(), 0, 0), 0);
      }
      const std::string told = vxtest::RunAsNormalUser([&] {
        const int checked = CheckMayReplace(target);
        int error = 0;
        if (copy) {
          TCopyOptions opt;
          opt.Replace = true;
          error = CopyFileDurably(dir.Path() / "card.jpg", target, opt).Error;
        } else {
          WriteFileAtomically(target, "new", &error);
        }
        return std::to_string(checked) + " " + std::to_string(error);
      });
      EXPECT_EQ(told, std::to_string(row.error) + " " + std::to_string(row.error));
      if (row.error != 0) {
        EXPECT_EQ(Slurp(target), "old");
      } else {
        EXPECT_EQ(Slurp(target), copy ? "from the card" : "new");
      }
      EXPECT_EQ(Entries(folder), 1) << "a file of ours was left";
    }
  }
  // Root may write any file on a file system mounted for writing, so for root nothing is protected.
  if (geteuid() == 0) {
    const fs::path target = folder / "root.jpg";
    std::ofstream(target) << "old";
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    EXPECT_EQ(CheckMayReplace(target), 0);
    ASSERT_TRUE(WriteFileAtomically(target, "new"));
    EXPECT_EQ(Slurp(target), "new");
  }
}

}  // namespace
}  // namespace vx::platform
