// Removing a source only while its name holds the file copied.
#include "platform/SourceRemoval.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/SweepingThread.h"
#include "tests/support/TempHome.h"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;

// What stands under the photo's name when it is to go, and what comes of it: only the file copied goes,
// anything else stays as it was, and no name of ours is left in the folder.
TEST(RemoveIfSameFile, OnlyTheFileCopiedGoes) {
  struct Case {
    const char* Name;
    std::function<void(const fs::path& photo, const fs::path& other)> Meanwhile;
    TRemoveResult Result;
    int Error;
    const char* Left;  // content under the photo's name afterwards; null when nothing is there
  };
  const Case cases[] = {
      {"the file copied", [](const fs::path&, const fs::path&) {}, TRemoveResult::Removed, 0, nullptr},
      {"another file renamed over it",
       [](const fs::path& photo, const fs::path& other) { fs::rename(other, photo); },
       TRemoveResult::NotTheFile, 0, "other"},
      {"a link to the file copied",
       [](const fs::path& photo, const fs::path&) {
         fs::rename(photo, photo.parent_path() / "kept.jpg");
         fs::create_symlink("kept.jpg", photo);
       },
       TRemoveResult::NotTheFile, 0, "photo"},
      {"nothing", [](const fs::path& photo, const fs::path&) { fs::remove(photo); }, TRemoveResult::Failed,
       ENOENT, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vxtest::TempDir dir;
    const fs::path photo = dir.Path() / "IMG_0001.JPG";
    const fs::path other = dir.Path() / "other.jpg";
    vxtest::WriteFile(photo, "photo");
    vxtest::WriteFile(other, "other");
    struct stat copied {};
    ASSERT_EQ(stat(photo.c_str(), &copied), 0);
    c.Meanwhile(photo, other);
    const TRemoveOutcome out = RemoveIfSameFile(photo, copied.st_dev, copied.st_ino);
    EXPECT_EQ(out.Result, c.Result);
    EXPECT_EQ(out.Error, c.Error);
    if (c.Left == nullptr) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(photo)));
    } else {
      EXPECT_EQ(vxtest::ReadFile(photo), c.Left);
    }
    for (const auto& e : fs::directory_iterator(dir.Path())) {
      EXPECT_NE(e.path().filename().string().substr(0, 4), ".vx-") << e.path();
    }
  }
}

// While it waits under our hidden name the photo is held: a sweep of leftovers running all the while in its
// folder never takes it from under the removal (which would then fail as if the photo could not go).
TEST(RemoveIfSameFile, SweepOfTheFolderNeverTakesThePhotoAside) {
  vxtest::TempDir dir;
  const fs::path photo = dir.Path() / "IMG_0001.JPG";
  vxtest::SweepingThread sweeping({dir.Path()});
  for (int i = 0; i < 300; ++i) {
    vxtest::WriteFile(photo, "photo " + std::to_string(i));
    struct stat copied {};
    ASSERT_EQ(stat(photo.c_str(), &copied), 0);
    const TRemoveOutcome out = RemoveIfSameFile(photo, copied.st_dev, copied.st_ino);
    ASSERT_EQ(out.Result, TRemoveResult::Removed) << "round " << i << ": " << strerror(out.Error);
  }
  sweeping.Stop();
  EXPECT_GT(sweeping.Sweeps(), 10);
}

}  // namespace
}  // namespace vx::platform
