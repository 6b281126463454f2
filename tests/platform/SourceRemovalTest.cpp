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

#include <fcntl.h>
#include <sys/file.h>
#include "platform/OwnTemporaries.h"
#include "tests/support/HookGuards.h"
#include "tests/support/SweepingThread.h"
#include "tests/support/TempHome.h"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;

// A photo, the identity it was copied with, and another file beside it.
struct PhotoAndOther {
  vxtest::TempDir Dir;
  fs::path Photo = Dir.Path() / "IMG_0001.JPG";
  fs::path Other = Dir.Path() / "other.jpg";
  struct stat Copied {};
  PhotoAndOther() {
    vxtest::WriteFile(Photo, "photo");
    vxtest::WriteFile(Other, "other");
    EXPECT_EQ(stat(Photo.c_str(), &Copied), 0);
  }
};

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
    const PhotoAndOther files;
    const vxtest::TempDir& dir = files.Dir;
    const fs::path &photo = files.Photo, &other = files.Other;
    const struct stat& copied = files.Copied;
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

bool AnyOfOurs(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(".vx-", 0) == 0) {
      return true;
    }
  }
  return false;
}

// Another file swapped in under the photo's name after the photo was opened and checked, before it is set
// aside: caught under our name by the check there, it goes back under its own name (or, that name taken
// again meanwhile, under a free one beside it), is never removed, and the removal says it was not the file.
TEST(RemoveIfSameFile, FileSwappedInJustBeforeTheSetAsideEndsUnderItsOwnName) {
  for (const bool nameTakenAgain : {false, true}) {
    SCOPED_TRACE(nameTakenAgain ? "its name taken again while it was aside" : "its name free");
    const PhotoAndOther files;
    const vxtest::TempDir& dir = files.Dir;
    const fs::path &photo = files.Photo, &other = files.Other;
    const struct stat& copied = files.Copied;
    vxtest::RemovalHook hook([&](TRemovalStep step, const fs::path& path, const fs::path&) {
      if (step == TRemovalStep::BeforeSetAside) {
        fs::rename(other, path);
      } else if (nameTakenAgain) {
        vxtest::WriteFile(path, "third");
      }
    });
    const TRemoveOutcome out = RemoveIfSameFile(photo, copied.st_dev, copied.st_ino);
    EXPECT_EQ(out.Result, TRemoveResult::NotTheFile);
    EXPECT_EQ(out.Error, 0);
    if (nameTakenAgain) {
      EXPECT_EQ(vxtest::ReadFile(photo), "third");
      EXPECT_EQ(out.KeptAs, dir.Path() / "IMG_0001 (2).JPG");
      EXPECT_EQ(vxtest::ReadFile(dir.Path() / "IMG_0001 (2).JPG"), "other");
      EXPECT_NE(RemovalFailureText(out, "taken", "unsafe").find("\"IMG_0001 (2).JPG\""), std::string::npos);
    } else {
      EXPECT_EQ(vxtest::ReadFile(photo), "other");
      EXPECT_TRUE(out.KeptAs.empty());
      EXPECT_EQ(RemovalFailureText(out, "taken", "unsafe"), "taken");
    }
    EXPECT_FALSE(AnyOfOurs(dir.Path()));
  }
}

// What a sweep of a photo's folder does with each file it finds under a set-aside name: the photo whose
// name it carries goes (its removal was stopped half-way), anything else comes back, a file a live removal
// holds and every other name stay as they are.
TEST(SweepSetAsides, OnlyThePhotoItsNameCarriesGoesAnythingElseComesBack) {
  vxtest::TempDir dir;
  const fs::path folder = dir.Path();
  auto asideOf = [&](const fs::path& file, const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    return folder / SetAsideName(st.st_dev, st.st_ino, name);
  };
  // The photo copied, set aside under its own identity: a stopped removal.
  vxtest::WriteFile(folder / "a.jpg", "photo a");
  const fs::path photoAside = asideOf(folder / "a.jpg", "a.jpg");
  fs::rename(folder / "a.jpg", photoAside);
  // A user's file caught under the name that carries another file's identity, its own name free.
  vxtest::WriteFile(folder / "b.jpg", "photo b");
  vxtest::WriteFile(folder / "user-b", "user b");
  const fs::path caughtAside = asideOf(folder / "b.jpg", "b.jpg");
  fs::remove(folder / "b.jpg");
  fs::rename(folder / "user-b", caughtAside);
  // The same, its own name taken meanwhile.
  vxtest::WriteFile(folder / "c.jpg", "photo c");
  vxtest::WriteFile(folder / "user-c", "user c");
  const fs::path takenAside = asideOf(folder / "c.jpg", "c.jpg");
  fs::rename(folder / "user-c", takenAside);
  // The photo of a removal still running: held.
  vxtest::WriteFile(folder / "d.jpg", "photo d");
  const fs::path heldAside = asideOf(folder / "d.jpg", "d.jpg");
  fs::rename(folder / "d.jpg", heldAside);
  const int held = open(heldAside.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Names that only look like ours.
  vxtest::WriteFile(folder / ".vx-aside-xyz-a.jpg.tmp", "user's own");
  vxtest::WriteFile(folder / ".vx-0123456789abcdef.tmp.jpg", "user's own");

  const std::vector<TSetAsideFound> found = SweepSetAsides(folder);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].File.filename() == "b.jpg" ? found[0].KeptAs : found[1].KeptAs, fs::path());
  EXPECT_EQ(found[0].File.filename() == "c.jpg" ? found[0].KeptAs : found[1].KeptAs, folder / "c (2).jpg");
  EXPECT_FALSE(fs::exists(photoAside));
  EXPECT_FALSE(fs::exists(folder / "a.jpg"));
  EXPECT_EQ(vxtest::ReadFile(folder / "b.jpg"), "user b");
  EXPECT_EQ(vxtest::ReadFile(folder / "c.jpg"), "photo c");
  EXPECT_EQ(vxtest::ReadFile(folder / "c (2).jpg"), "user c");
  EXPECT_EQ(vxtest::ReadFile(heldAside), "photo d");
  EXPECT_EQ(vxtest::ReadFile(folder / ".vx-aside-xyz-a.jpg.tmp"), "user's own");
  EXPECT_EQ(vxtest::ReadFile(folder / ".vx-0123456789abcdef.tmp.jpg"), "user's own");
  close(held);
  // Once its removal is gone the held photo is a stopped removal's too.
  EXPECT_TRUE(SweepSetAsides(folder).empty());
  EXPECT_FALSE(fs::exists(heldAside));
}

// A temporary-file sweep never takes a file under a set-aside name, whatever it holds.
TEST(SweepSetAsides, LeftoverSweepPassesSetAsidesBy) {
  vxtest::TempDir dir;
  vxtest::WriteFile(dir.Path() / "user", "user");
  const fs::path aside = dir.Path() / SetAsideName(1, 2, "IMG_0001.JPG");
  fs::rename(dir.Path() / "user", aside);
  EXPECT_EQ(RemoveOwnLeftovers(dir.Path()), 0);
  EXPECT_EQ(vxtest::ReadFile(aside), "user");
  EXPECT_EQ(SetAsideName(1, 2, std::string(208, 'x')), "") << "too long to carry";
  EXPECT_NE(SetAsideName(1, 2, std::string(207, 'x')), "");
}

}  // namespace
}  // namespace vx::platform
