// Removing a source only while its name holds the file copied.
#include "platform/SourceRemoval.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/OwnTemporaries.h"
#include "tests/support/HookGuards.h"
#include "tests/support/StopClock.h"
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
    const TRemoveOutcome out = RemoveIfSameFile(photo, IdentityOf(copied));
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

// While it waits under our hidden name the photo is held: sweeps of leftovers and of set-aside files running
// all the while in its folder never take it from under the removal (which would then fail as if the photo
// could not go).
TEST(RemoveIfSameFile, SweepOfTheFolderNeverTakesThePhotoAside) {
  vxtest::TempDir dir;
  const fs::path photo = dir.Path() / "IMG_0001.JPG";
  vxtest::SweepingThread sweeping({dir.Path()});
  std::atomic<bool> stop{false};
  std::atomic<int> putBack{0};
  std::thread setAsides([&] {
    while (!stop) {
      putBack += static_cast<int>(SweepSetAsides(dir.Path()).size());
    }
  });
  for (int i = 0; i < 300; ++i) {
    vxtest::WriteFile(photo, "photo " + std::to_string(i));
    struct stat copied {};
    ASSERT_EQ(stat(photo.c_str(), &copied), 0);
    const TRemoveOutcome out = RemoveIfSameFile(photo, IdentityOf(copied));
    ASSERT_EQ(out.Result, TRemoveResult::Removed) << "round " << i << ": " << strerror(out.Error);
  }
  sweeping.Stop();
  stop = true;
  setAsides.join();
  EXPECT_GT(sweeping.Sweeps(), 10);
  EXPECT_EQ(putBack, 0);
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
    const TRemoveOutcome out = RemoveIfSameFile(photo, IdentityOf(copied));
    EXPECT_EQ(out.Result, TRemoveResult::NotTheFile);
    EXPECT_EQ(out.Error, 0);
    if (nameTakenAgain) {
      EXPECT_EQ(vxtest::ReadFile(photo), "third");
      EXPECT_EQ(out.KeptAs, dir.Path() / "IMG_0001 (2).JPG");
      EXPECT_EQ(vxtest::ReadFile(dir.Path() / "IMG_0001 (2).JPG"), "other");
      EXPECT_NE(
          RemovalFailureText(out, {"taken", "unsafe", "changed", "stopped"}).find("\"IMG_0001 (2).JPG\""),
          std::string::npos);
    } else {
      EXPECT_EQ(vxtest::ReadFile(photo), "other");
      EXPECT_TRUE(out.KeptAs.empty());
      EXPECT_EQ(RemovalFailureText(out, {"taken", "unsafe", "changed", "stopped"}), "taken");
    }
    EXPECT_FALSE(AnyOfOurs(dir.Path()));
  }
}

// A photo held by another process's lock (another run of ours removing the same photo) is waited for, not
// taken for a card that does not allow the safe removal: gone by then, it is told as no longer there; back
// under its name, it goes. One held for good stays, and the user hears another program was using it.
TEST(RemoveIfSameFile, LockAnotherProcessHoldsIsWaitedFor) {
  struct Case {
    const char* Name;
    bool Removes;  // the other holder removes the photo before it lets go
    TRemoveResult Result;
    int Error;
  };
  const Case cases[] = {
      {"the other removal takes it", true, TRemoveResult::Failed, ENOENT},
      {"the other removal leaves it", false, TRemoveResult::Removed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const PhotoAndOther files;
    int other = open(files.Photo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    bool waited = false;
    vxtest::RemovalHook hook([&](TRemovalStep step, const fs::path& path, const fs::path&) {
      if (step == TRemovalStep::WaitingForLock) {
        waited = true;
        if (c.Removes) {
          fs::remove(path);
        }
        close(other);
        other = -1;
      }
    });
    const TRemoveOutcome out = RemoveIfSameFile(files.Photo, IdentityOf(files.Copied));
    EXPECT_TRUE(waited);
    EXPECT_EQ(out.Result, c.Result);
    EXPECT_EQ(out.Error, c.Error);
    EXPECT_FALSE(fs::exists(files.Photo));
    EXPECT_EQ(vxtest::ReadFile(files.Other), "other");
    if (other >= 0) {
      close(other);
    }
  }
  const PhotoAndOther files;
  const int holder = open(files.Photo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const TRemoveOutcome out = RemoveIfSameFile(files.Photo, IdentityOf(files.Copied));
  close(holder);
  EXPECT_EQ(out.Result, TRemoveResult::InUse);
  EXPECT_EQ(RemovalFailureText(out, {"taken", "unsafe", "changed", "stopped"}),
            "another program was using it");
  EXPECT_EQ(vxtest::ReadFile(files.Photo), "photo");
}

// A photo that is no longer as it was copied (rewritten in place with its size kept, as an app writing a
// rating does; grown; rewritten with its times put back; rewritten while it lay aside) stays under its name
// with what it holds now, and the removal says it changed. One only read goes.
TEST(RemoveIfSameFile, PhotoChangedAfterItsCopyStays) {
  auto rewrite = [](const fs::path& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "rated photo", 11, 0), 11);
    close(fd);
  };
  struct Case {
    const char* Name;
    TRemovalStep When;
    std::function<void(const fs::path& path, const fs::path& aside)> Change;
    TRemoveResult Result;
  };
  const Case cases[] = {
      {"only read", TRemovalStep::BeforeSetAside,
       [](const fs::path& path, const fs::path&) { vxtest::ReadFile(path); }, TRemoveResult::Removed},
      {"rewritten in place, its size kept", TRemovalStep::BeforeSetAside,
       [&](const fs::path& path, const fs::path&) { rewrite(path); }, TRemoveResult::Changed},
      {"grown", TRemovalStep::BeforeSetAside,
       [](const fs::path& path, const fs::path&) { std::ofstream(path, std::ios::app) << "more"; },
       TRemoveResult::Changed},
      {"rewritten with its times put back", TRemovalStep::BeforeSetAside,
       [&](const fs::path& path, const fs::path&) {
         rewrite(path);
         const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
         utimensat(AT_FDCWD, path.c_str(), times, 0);
       },
       TRemoveResult::Changed},
      {"rewritten while aside", TRemovalStep::SetAside,
       [&](const fs::path&, const fs::path& aside) { rewrite(aside); }, TRemoveResult::Changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vxtest::TempDir dir;
    const fs::path photo = dir.Path() / "IMG_0001.JPG";
    vxtest::WriteFile(photo, "photo as it was copied");
    // A time of its own, so that a change made within the clock's next tick still shows.
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
    struct stat copied {};
    ASSERT_EQ(stat(photo.c_str(), &copied), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string before = vxtest::ReadFile(photo);
    std::string was;
    vxtest::RemovalHook hook([&](TRemovalStep step, const fs::path& path, const fs::path& aside) {
      if (step == c.When) {
        c.Change(path, aside);
        was = vxtest::ReadFile(step == TRemovalStep::SetAside ? aside : path);
      }
    });
    const TRemoveOutcome out = RemoveIfSameFile(photo, IdentityOf(copied));
    EXPECT_EQ(out.Result, c.Result);
    EXPECT_TRUE(out.KeptAs.empty());
    EXPECT_FALSE(AnyOfOurs(dir.Path()));
    if (c.Result == TRemoveResult::Changed) {
      EXPECT_EQ(vxtest::ReadFile(photo), was);
      EXPECT_NE(was, before);
      EXPECT_EQ(RemovalFailureText(out, {"taken", "unsafe", "changed", "stopped"}), "changed");
    } else {
      EXPECT_FALSE(fs::exists(photo));
    }
  }
}

// Another process's lock is waited for only while the run goes on: stopped, the removal gives up at once and
// the photo stays.
TEST(RemoveIfSameFile, StoppedRunEndsTheWaitForAnotherProcesssLock) {
  const PhotoAndOther files;
  const int holder = open(files.Photo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  vxtest::StopClock clock;
  vxtest::RemovalHook hook([&](TRemovalStep step, const fs::path&, const fs::path&) {
    if (step == TRemovalStep::WaitingForLock) {
      clock.Stopped();
    }
  });
  const TRemoveOutcome out =
      RemoveIfSameFile(files.Photo, IdentityOf(files.Copied), [&] { return clock.WasStopped(); });
  EXPECT_TRUE(clock.EndedSoonAfterTheStop());
  close(holder);
  EXPECT_EQ(out.Result, TRemoveResult::Stopped);
  EXPECT_EQ(RemovalFailureText(out, {"taken", "unsafe", "changed", "stopped"}), "stopped");
  EXPECT_EQ(vxtest::ReadFile(files.Photo), "photo");
  EXPECT_FALSE(AnyOfOurs(files.Dir.Path()));
}

// Whatever another removal did with the photo while ours waited for it (or, on a card whose locks hold
// nothing, right under ours), the photo is looked for under both its names: found under our hidden name it
// leaves if it is still as copied, else it comes back under its own; put back under its own name it leaves
// by the usual road. Only a photo under neither name is gone.
TEST(RemoveIfSameFile, PhotoAnotherRemovalMovedIsLookedForUnderBothNames) {
  struct Case {
    const char* Name;
    TRemovalStep When;
    // Call: how many times the step was reached before.
    std::function<void(const fs::path& path, const fs::path& aside, int call)> Meanwhile;
    TRemoveResult Result;
    int Error;
    const char* Left;  // under the photo's name afterwards; null for nothing
  };
  const Case cases[] = {
      {"the other removal was stopped with it aside", TRemovalStep::WaitingForLock,
       [](const fs::path& path, const fs::path&, int) {
         fs::rename(path, path.parent_path() / SetAsideName("IMG_0001.JPG"));
       },
       TRemoveResult::Removed, 0, nullptr},
      {"the other removal was stopped with it aside, and it was rewritten there",
       TRemovalStep::WaitingForLock,
       [](const fs::path& path, const fs::path&, int) {
         const fs::path aside = path.parent_path() / SetAsideName("IMG_0001.JPG");
         fs::rename(path, aside);
         std::ofstream(aside, std::ios::app) << " and more";
       },
       TRemoveResult::Changed, 0, "photo and more"},
      {"the other removal took it", TRemovalStep::WaitingForLock,
       [](const fs::path& path, const fs::path&, int) { fs::remove(path); }, TRemoveResult::Failed, ENOENT,
       nullptr},
      {"put back under its name while ours had it aside", TRemovalStep::SetAside,
       [](const fs::path& path, const fs::path& aside, int call) {
         if (call == 0) {
           fs::rename(aside, path);
         }
       },
       TRemoveResult::Removed, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const PhotoAndOther files;
    int other = open(files.Photo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (c.When == TRemovalStep::WaitingForLock) {
      ASSERT_EQ(flock(other, LOCK_EX), 0);
    }
    int calls = 0;
    vxtest::RemovalHook hook([&](TRemovalStep step, const fs::path& path, const fs::path& aside) {
      if (step == c.When) {
        c.Meanwhile(path, aside, calls++);
        if (other >= 0) {
          close(other);
          other = -1;
        }
      }
    });
    const TRemoveOutcome out = RemoveIfSameFile(files.Photo, IdentityOf(files.Copied));
    EXPECT_EQ(out.Result, c.Result);
    EXPECT_EQ(out.Error, c.Error);
    EXPECT_EQ(fs::exists(files.Photo), c.Left != nullptr);
    if (c.Left != nullptr) {
      EXPECT_EQ(vxtest::ReadFile(files.Photo), c.Left);
    }
    EXPECT_FALSE(AnyOfOurs(files.Dir.Path()));
    EXPECT_EQ(vxtest::ReadFile(files.Other), "other");
    if (other >= 0) {
      close(other);
    }
  }
}

// A photo whose name leaves no room for the whole of it in our hidden name leaves all the same, by a hidden
// name that carries as much of it as fits, its extension kept; put back after a stopped removal, it comes
// back under that shorter name, whole.
TEST(RemoveIfSameFile, LongestNameLeavesByAShortenedHiddenName) {
  vxtest::TempDir dir;
  const std::string name = std::string(251, 'n') + ".JPG";
  const fs::path photo = dir.Path() / name;
  vxtest::WriteFile(photo, "photo");
  struct stat copied {};
  ASSERT_EQ(stat(photo.c_str(), &copied), 0);
  fs::path asideSeen;
  {
    vxtest::RemovalHook hook([&](TRemovalStep step, const fs::path&, const fs::path& aside) {
      if (step == TRemovalStep::SetAside) {
        asideSeen = aside;
      }
    });
    const TRemoveOutcome out = RemoveIfSameFile(photo, IdentityOf(copied));
    EXPECT_EQ(out.Result, TRemoveResult::Removed) << strerror(out.Error);
  }
  EXPECT_FALSE(fs::exists(photo));
  EXPECT_FALSE(AnyOfOurs(dir.Path()));
  EXPECT_EQ(asideSeen.filename().string().size(), 255u);

  // Stopped while aside: back under the shorter name, which keeps the extension.
  const std::string aside = SetAsideName(name);
  vxtest::WriteFile(dir.Path() / aside, "photo");
  const std::vector<TSetAsideFound> found = SweepSetAsides(dir.Path());
  ASSERT_EQ(found.size(), 1u);
  const std::string back = found[0].File.filename().string();
  EXPECT_EQ(back, std::string(237, 'n') + ".JPG");
  EXPECT_EQ(vxtest::ReadFile(found[0].File), "photo");
}

// Names that only look like set-aside ones: another prefix, no name carried, "." or ".." as the name, an
// earlier version's form with a number that is not one.
const char* const kLookAlikes[] = {
    ".vx-aside-xyz-a.jpg.tmp", ".vx-0123456789abcdef.tmp.jpg",
    ".vx-aside..tmp",          ".vx-aside...tmp",
    ".vx-aside....tmp",        ".vx-aside-0123456789abcdeg-0123456789abcdef-a.jpg.tmp"};

// Whatever a sweep finds under a set-aside name (the photo of a stopped removal, whose copy may have been
// deleted since; a user's file caught there; one under the form an earlier version wrote) comes back under
// the name it carries, or beside it where that is taken, and is given to be told; nothing is ever removed.
// A file a live removal holds, and names that only look like ours, stay as they are; a second name of a
// file that has its own back goes quietly.
TEST(SweepSetAsides, EverythingComesBackNothingIsRemoved) {
  vxtest::TempDir dir;
  const fs::path folder = dir.Path();
  // A stopped removal's photo, its name free.
  vxtest::WriteFile(folder / (SetAsideName("a.jpg")), "photo a");
  // The same under the name an earlier version gave it, which carries the file's own numbers: after a card
  // is mounted again they may be another file's, so even they never make it go.
  vxtest::WriteFile(folder / "b.partial", "photo b");
  struct stat own {};
  ASSERT_EQ(stat((folder / "b.partial").c_str(), &own), 0);
  char old[64];
  snprintf(old, sizeof old, ".vx-aside-%016llx-%016llx-", static_cast<unsigned long long>(own.st_dev),
           static_cast<unsigned long long>(own.st_ino));
  fs::rename(folder / "b.partial", folder / (std::string(old) + "b.jpg.tmp"));
  // A user's file caught aside while a photo took its name back meanwhile.
  vxtest::WriteFile(folder / "c.jpg", "photo c");
  vxtest::WriteFile(folder / (SetAsideName("c.jpg")), "user c");
  // A live removal's photo: held.
  const fs::path heldAside = folder / SetAsideName("d.jpg");
  vxtest::WriteFile(heldAside, "photo d");
  const int held = open(heldAside.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // A put-back by link stopped before our name went: the file has its own name already.
  vxtest::WriteFile(folder / "e.jpg", "photo e");
  ASSERT_EQ(link((folder / "e.jpg").c_str(), (folder / SetAsideName("e.jpg")).c_str()), 0);
  // Names that only look like ours.
  for (const char* name : kLookAlikes) {
    vxtest::WriteFile(folder / name, "user's own");
  }

  std::vector<TSetAsideFound> found = SweepSetAsides(folder);
  std::sort(found.begin(), found.end(),
            [](const TSetAsideFound& x, const TSetAsideFound& y) { return x.File < y.File; });
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].File, folder / "a.jpg");
  EXPECT_EQ(found[0].KeptAs, fs::path());
  EXPECT_EQ(found[1].File, folder / "b.jpg");
  EXPECT_EQ(found[1].KeptAs, fs::path());
  EXPECT_EQ(found[2].File, folder / "c.jpg");
  EXPECT_EQ(found[2].KeptAs, folder / "c (2).jpg");
  for (const TSetAsideFound& f : found) {
    EXPECT_EQ(f.Error, 0);
  }
  EXPECT_EQ(vxtest::ReadFile(folder / "a.jpg"), "photo a");
  EXPECT_EQ(vxtest::ReadFile(folder / "b.jpg"), "photo b");
  EXPECT_EQ(vxtest::ReadFile(folder / "c.jpg"), "photo c");
  EXPECT_EQ(vxtest::ReadFile(folder / "c (2).jpg"), "user c");
  EXPECT_EQ(vxtest::ReadFile(heldAside), "photo d");
  EXPECT_EQ(vxtest::ReadFile(folder / "e.jpg"), "photo e");
  EXPECT_FALSE(fs::exists(folder / SetAsideName("e.jpg")));
  for (const char* name : kLookAlikes) {
    EXPECT_EQ(vxtest::ReadFile(folder / name), "user's own") << name;
  }
  close(held);
  // Once its removal is gone the held photo is a stopped removal's too: back, never removed.
  found = SweepSetAsides(folder);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].File, folder / "d.jpg");
  EXPECT_EQ(vxtest::ReadFile(folder / "d.jpg"), "photo d");
}

// What came back and was then imported by the same run is marked with the file it was imported as, found by
// where the sweep left it (the free name beside a taken one), however the run spelled that path.
TEST(SweepSetAsides, MarkImportedFindsWhatTheRunTookWhereTheSweepLeftIt) {
  const std::vector<TSetAsideFound> found = {{"/card/DCIM/100X/a.jpg", {}, 0},
                                             {"/card/DCIM/100X/b.jpg", "/card/DCIM/100X/b (2).jpg", 0},
                                             {"/card/DCIM/100X/c.jpg", {}, 0}};
  const std::vector<TSetAsideFound> marked = MarkImported(found, {{"/card/DCIM//100X/a.jpg", "/dl/a.jpg"},
                                                                  {"/card/DCIM/100X/b.jpg", "/dl/b.jpg"},
                                                                  {"/elsewhere/c.jpg", "/dl/c.jpg"}});
  ASSERT_EQ(marked.size(), 3u);
  EXPECT_EQ(marked[0].ImportedAs, "/dl/a.jpg");
  EXPECT_EQ(marked[1].ImportedAs, fs::path()) << "b.jpg on the card is another file";
  EXPECT_EQ(marked[2].ImportedAs, fs::path());
  EXPECT_EQ(MarkImported(found, {{"/card/DCIM/100X/b (2).jpg", "/dl/b (2).jpg"}})[1].ImportedAs,
            "/dl/b (2).jpg");
}

// A temporary-file sweep never takes a file under a set-aside name, whatever it holds.
TEST(SweepSetAsides, LeftoverSweepPassesSetAsidesBy) {
  vxtest::TempDir dir;
  vxtest::WriteFile(dir.Path() / "user", "user");
  const fs::path aside = dir.Path() / SetAsideName("IMG_0001.JPG");
  fs::rename(dir.Path() / "user", aside);
  EXPECT_EQ(RemoveOwnLeftovers(dir.Path()), 0);
  EXPECT_EQ(vxtest::ReadFile(aside), "user");
  // As much as fits, never a character cut in two, the extension kept; a folder of short names gets shorter
  // hidden names.
  EXPECT_EQ(SetAsideName(std::string(241, 'x')), ".vx-aside." + std::string(241, 'x') + ".tmp");
  std::string accented;
  for (int i = 0; i < 150; ++i) {
    accented += "\xc3\xa9";  // two bytes each
  }
  const std::string cut = SetAsideName(accented + ".jpeg");
  EXPECT_EQ(cut, ".vx-aside." + accented.substr(0, 236) + ".jpeg.tmp");
  EXPECT_EQ(SetAsideName(std::string(300, 'x'), 143).size(), 143u);
  EXPECT_EQ(SetAsideName("IMG_0001.JPG", 20), "") << "no room even for a few bytes of it";
}

}  // namespace
}  // namespace vx::platform
