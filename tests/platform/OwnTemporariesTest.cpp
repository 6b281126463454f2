// Our temporary files and folders: the one name that is ours, files held from creation to their final
// name, and the sweep that removes only unheld files and folders of that name.
#include "platform/OwnTemporaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileOps.h"
#include "tests/support/ChildRun.h"
#include "tests/support/CpuBound.h"
#include "tests/support/FolderEntries.h"
#include "tests/support/HookGuards.h"
#include "tests/support/Leftovers.h"
#include "tests/support/RefusedNaming.h"
#include "tests/support/SweepingThread.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;
using vx::platform::OwnTemporaryFile;

// Both forms: nameless where the file system offers it, and the named form the rest get.
class OwnTemporaryForms : public ::testing::TestWithParam<bool> {
 protected:
  NamedTemporaries named_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Forms, OwnTemporaryForms, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Named" : "Nameless";
                         });

TEST(OwnTemporaries, NameTable) {
  struct Case {
    const char* name;
    bool ours;
  };
  const Case cases[] = {
      {".vx-0123456789abcdef.tmp", true},
      {".vx-ffffffffffffffff.tmp", true},
      {".vx-0123456789ABCDEF.tmp", false},  // upper-case hex is not what we write
      {".vx-0123456789abcde.tmp", false},
      {".vx-0123456789abcdef0.tmp", false},
      {".vx-0123456789abcdeg.tmp", false},
      {".vx-0123456789abcdef.tmp.bak", false},
      {".vx-0123456789abcdef.jpg", false},
      {"vx-0123456789abcdef.tmp", false},
      {"..vx-0123456789abcdef.tmp", false},
      {".vx-0123456789abcdef", false},
      // a user's own names, and the forms older versions of ours took: none is ours
      {".notes.txt.vx-before", false},
      {".album.vx-backup", false},
      {".photo.jpg.vx-abc123", false},
      {".vx-save-deadbeef.my-notes", false},
      {".vx-check-backup", false},
      {".vx-save-0123abcd.jpg", false},
      {".IMG_1.jpg.vx-Ab12Cd", false},
      {".IMG_1.JPG.vx-0123abcd.part", false},
      {".vx-download-Ab12Cd", false},
      {"IMG_1.jpg", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vx::platform::IsOwnTemporaryName(c.name), c.ours) << c.name;
  }
}

// Made by our own code in killed children and in a live one: the sweep takes the killed ones' files
// and nothing else; a link with our name, or a folder with our name that holds a user's file, is no
// leftover of ours and stays, and so does what it points at or holds.
TEST(OwnTemporaries, SweepTakesOnlyUnheldFilesOfOurs) {
  TempDir dir;
  const fs::path photos = dir.Path() / "photos";
  fs::create_directories(photos);
  WriteFile(photos / "IMG_0001.jpg", "photo");
  Leftovers left(photos);
  fs::create_symlink(photos / "IMG_0001.jpg", photos / ".vx-00000000deadbeef.tmp");
  fs::create_directory(photos / ".vx-00000000cafebabe.tmp");
  WriteFile(photos / ".vx-00000000cafebabe.tmp" / "IMG_0002.jpg", "photo");
  EXPECT_EQ(vx::platform::RemoveOwnLeftovers(photos), static_cast<int>(left.Dead().size()));
  left.ExpectSwept();
  EXPECT_TRUE(fs::is_symlink(photos / ".vx-00000000deadbeef.tmp"));
  EXPECT_EQ(ReadFile(photos / ".vx-00000000cafebabe.tmp" / "IMG_0002.jpg"), "photo");
  EXPECT_EQ(ReadFile(photos / "IMG_0001.jpg"), "photo");
  // A second sweep finds nothing more to take.
  EXPECT_EQ(vx::platform::RemoveOwnLeftovers(photos), 0);
}

// A folder of ours made by our own code in a child, with our empty file in it, as a try of a drive's
// folder moves has it: the child is killed at once, or stays alive holding it until the object goes.
class ChildsFolder {
 public:
  ChildsFolder(const fs::path& parent, bool killed) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      fs::path path;
      int error = 0;
      const int fd = vx::platform::MakeOwnFolder(parent, path, error);
      const int file =
          fd < 0 ? -1
                 : openat(fd, vx::platform::kOwnFolderFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      const std::string line = (file < 0 ? std::string("(none)") : path.filename().string()) + "\n";
      (void)!write(fds[1], line.data(), line.size());
      for (;;) {
        pause();
      }
    }
    close(fds[1]);
    CpuBound bound(kChildCpu, pid_);
    EXPECT_TRUE(ReadLine(fds[0], name_, bound)) << "the child made no folder";
    close(fds[0]);
    if (killed) {
      End();
    }
  }
  ~ChildsFolder() { End(); }
  ChildsFolder(const ChildsFolder&) = delete;
  ChildsFolder& operator=(const ChildsFolder&) = delete;

  const std::string& Name() const { return name_; }
  void End() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      WaitChild(pid_, nullptr);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Folders of our name as a killed try leaves them, empty or holding our empty file, go; one a live child
// holds goes only once the child is gone. A folder of ours that holds anything else (our file written to,
// another file, a folder or a link under our file's name), one of a name not quite ours, a user's folder,
// and a link of our name to a folder stay whole.
TEST(OwnTemporaries, SweepTakesOnlyUnheldFoldersOfOursHoldingNothingButOurEmptyFile) {
  TempDir dir;
  const fs::path photos = dir.Path() / "photos";
  fs::create_directories(photos);
  WriteFile(dir.Path() / "elsewhere.jpg", "");
  ChildsFolder killed(photos, true);
  ChildsFolder live(photos, false);
  ASSERT_TRUE(vx::platform::IsOwnTemporaryName(killed.Name())) << killed.Name();
  ASSERT_TRUE(vx::platform::IsOwnTemporaryName(live.Name())) << live.Name();
  struct Row {
    const char* Name;
    std::function<void(const fs::path&)> Fill;
    bool Goes;
  };
  const auto file = [](const char* name, const char* text) {
    return [=](const fs::path& folder) { WriteFile(folder / name, text); };
  };
  const Row rows[] = {
      {".vx-0000000000000001.tmp", [](const fs::path&) {}, true},
      {".vx-0000000000000002.tmp", file("f", ""), true},
      {".vx-0000000000000003.tmp", file("f", "x"), false},
      {".vx-0000000000000004.tmp",
       [](const fs::path& folder) {
         WriteFile(folder / "f", "");
         WriteFile(folder / "g", "");
       },
       false},
      {".vx-0000000000000005.tmp", file("IMG_0001.jpg", ""), false},
      {".vx-0000000000000006.tmp", [](const fs::path& folder) { fs::create_directory(folder / "f"); }, false},
      {".vx-0000000000000007.tmp",
       [&](const fs::path& folder) { fs::create_symlink(dir.Path() / "elsewhere.jpg", folder / "f"); },
       false},
      {".vx-0123456789ABCDEF.tmp", file("f", ""), false},
      {"Trip", file("f", ""), false},
      {"Empty", [](const fs::path&) {}, false},
  };
  for (const Row& r : rows) {
    fs::create_directory(photos / r.Name);
    r.Fill(photos / r.Name);
  }
  fs::create_symlink(photos / "Trip", photos / ".vx-0000000000000008.tmp");
  const auto listing = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::vector<std::string>> before;
  for (const Row& r : rows) {
    before.push_back(listing(photos / r.Name));
  }
  EXPECT_EQ(vx::platform::RemoveOwnLeftovers(photos), 3);
  EXPECT_FALSE(fs::exists(photos / killed.Name()));
  EXPECT_TRUE(fs::exists(photos / live.Name() / "f")) << "held by a live child";
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].Name);
    EXPECT_EQ(fs::exists(photos / rows[i].Name), !rows[i].Goes);
    if (!rows[i].Goes) {
      EXPECT_EQ(listing(photos / rows[i].Name), before[i]);
    }
  }
  EXPECT_EQ(ReadFile(photos / ".vx-0000000000000003.tmp" / "f"), "x");
  EXPECT_TRUE(fs::is_symlink(photos / ".vx-0000000000000008.tmp"));
  EXPECT_TRUE(fs::exists(dir.Path() / "elsewhere.jpg"));
  live.End();
  EXPECT_EQ(vx::platform::RemoveOwnLeftovers(photos), 1) << "its child is gone";
  EXPECT_FALSE(fs::exists(photos / live.Name()));
}

TEST_P(OwnTemporaryForms, NamesNeverReplaceUnlessAskedAndNothingIsLeft) {
  TempDir dir;
  WriteFile(dir.Path() / "taken.jpg", "user's");
  {
    OwnTemporaryFile temp(dir.Path(), 0666);
    ASSERT_TRUE(temp.Ok());
    EXPECT_EQ(temp.HiddenPath().empty(), !GetParam());
    if (GetParam()) {
      EXPECT_TRUE(vx::platform::IsOwnTemporaryName(temp.HiddenPath().filename().string()));
    }
    Put(temp.Handle(), "new");
    EXPECT_EQ(temp.LinkNoReplace(dir.Path() / "taken.jpg"), EEXIST);
    EXPECT_EQ(ReadFile(dir.Path() / "taken.jpg"), "user's");
    EXPECT_EQ(temp.LinkNoReplace(dir.Path() / "free.jpg"), 0);
    EXPECT_EQ(temp.LinkNoReplace(dir.Path() / "again.jpg"), EBADF) << "it has its name";
  }
  EXPECT_EQ(ReadFile(dir.Path() / "free.jpg"), "new");
  {
    OwnTemporaryFile temp(dir.Path(), 0666);
    Put(temp.Handle(), "replacing");
    EXPECT_EQ(temp.Replace(dir.Path() / "taken.jpg"), 0);
  }
  EXPECT_EQ(ReadFile(dir.Path() / "taken.jpg"), "replacing");
  {
    OwnTemporaryFile dropped(dir.Path(), 0666);
    Put(dropped.Handle(), "half");
    OwnTemporaryFile failed(dir.Path(), 0666);
    EXPECT_EQ(failed.Replace(dir.Path() / "no" / "such.jpg"), ENOENT);
  }
  EXPECT_EQ(Entries(dir.Path()), 2) << "the dropped and the failed files are gone";

  OwnTemporaryFile missing(dir.Path() / "gone", 0666);
  EXPECT_FALSE(missing.Ok());
  EXPECT_EQ(missing.Error(), ENOENT);
}

// Our name does not grow with the photo's: a 255-byte name (the most a name may have) is replaced and
// taken as any other.
TEST_P(OwnTemporaryForms, LongestPhotoNameLeavesRoom) {
  TempDir dir;
  const fs::path photo = dir.Path() / (std::string(251, 'n') + ".jpg");
  WriteFile(photo, "old");
  ASSERT_TRUE(vx::platform::WriteFileAtomically(photo, "new"));
  EXPECT_EQ(ReadFile(photo), "new");
  OwnTemporaryFile temp(dir.Path(), 0666);
  ASSERT_TRUE(temp.Ok());
  EXPECT_EQ(temp.LinkNoReplace(dir.Path() / (std::string(251, 'm') + ".jpg")), 0);
}

// Create, write, name, beside a thread that sweeps the folder without pause: the sweep never takes one of
// them (it used to in the gap between a writer's rename and the save taking its file again).
TEST_P(OwnTemporaryForms, SweepingThreadNeverTakesAFileOnItsWay) {
  TempDir dir;
  SweepingThread sweeper({dir.Path()});
  int failures = 0;
  constexpr int kRounds = 300;
  for (int i = 0; i < kRounds; ++i) {
    const fs::path target = dir.Path() / ("p" + std::to_string(i) + ".jpg");
    if (i % 2 == 0) {
      OwnTemporaryFile temp(dir.Path(), 0666);
      const bool ok = temp.Ok() && write(temp.Handle(), "whole", 5) == 5 && fsync(temp.Handle()) == 0 &&
                      temp.LinkNoReplace(target) == 0;
      failures += ok ? 0 : 1;
    } else {
      failures += vx::platform::WriteFileAtomically(target, "whole") ? 0 : 1;
    }
  }
  sweeper.Stop();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(sweeper.Sweeps(), 10);
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(ReadFile(dir.Path() / ("p" + std::to_string(i) + ".jpg")), "whole") << i;
  }
  EXPECT_EQ(Entries(dir.Path()), kRounds) << "nothing of ours left";
}

// Where the system refuses to name a nameless file (each refusal linkat gives for a denied /proc link),
// naming it by either way still works: the data, bits, owner and times arrive whole under the name, the
// handle goes on naming that file, nothing else is left, and the next file in the folder starts named.
TEST(OwnTemporaries, RefusedNamingTakesTheNamedForm) {
  for (const int error : {EPERM, EACCES, ENOENT}) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(strerror(error)) + (replace ? ", replacing" : ", new name"));
      TempDir dir;
      const fs::path target = dir.Path() / "IMG_0001.jpg";
      if (replace) {
        WriteFile(target, "old");
      }
      RefusedNaming refused(error);
      {
        OwnTemporaryFile temp(dir.Path(), 0600);
        ASSERT_TRUE(temp.Ok());
        if (!temp.HiddenPath().empty()) {
          GTEST_SKIP() << "no nameless files on this file system";
        }
        const std::string content = std::string(200000, 'p') + "end";
        ASSERT_TRUE(vx::platform::WriteFully(temp.Handle(), content.data(), content.size()));
        ASSERT_EQ(fchmod(temp.Handle(), 0640), 0);
        const bool root = geteuid() == 0;
        if (root) {
          ASSERT_EQ(fchown(temp.Handle(), 1234, 5678), 0);
        }
        const struct timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
        ASSERT_EQ(futimens(temp.Handle(), times), 0);
        ASSERT_EQ(fsync(temp.Handle()), 0);
        const int handle = temp.Handle();
        ASSERT_EQ(replace ? temp.Replace(target) : temp.LinkNoReplace(target), 0);
        EXPECT_EQ(temp.Handle(), handle);
        struct stat held {};
        struct stat named {};
        ASSERT_EQ(fstat(temp.Handle(), &held), 0);
        ASSERT_EQ(stat(target.c_str(), &named), 0);
        EXPECT_EQ(held.st_ino, named.st_ino) << "the handle no longer names the file";
        EXPECT_EQ(ReadFile(target), content);
        EXPECT_EQ(named.st_mode & 07777, 0640u);
        EXPECT_EQ(named.st_mtim.tv_sec, 1200000000);
        EXPECT_EQ(named.st_mtim.tv_nsec, 7);
        if (root) {
          EXPECT_EQ(named.st_uid, 1234u);
          EXPECT_EQ(named.st_gid, 5678u);
        }
        EXPECT_EQ(lseek(temp.Handle(), 0, SEEK_CUR), static_cast<off_t>(content.size())) << "the place moved";
      }
      EXPECT_EQ(Entries(dir.Path()), 1);
      ExpectNothingOfOursIn(dir.Path());
      EXPECT_TRUE(StartsNamed(dir.Path())) << "the file system's refusal was not kept";
      // A file that starts named is named without asking the system again.
      OwnTemporaryFile next(dir.Path(), 0666);
      EXPECT_EQ(next.LinkNoReplace(dir.Path() / "IMG_0002.jpg"), 0);
    }
  }
  EXPECT_FALSE(StartsNamed(TempDir().Path())) << "the refusals are forgotten with the hook";
}

// A file that could not be named keeps its handle's file, and goes without a trace when its object does:
// a taken name with the named form, and a folder removed meanwhile.
TEST(OwnTemporaries, RefusedNamingThatFailsLeavesNothing) {
  TempDir dir;
  WriteFile(dir.Path() / "taken.jpg", "user's");
  {
    RefusedNaming refused(EACCES);
    OwnTemporaryFile temp(dir.Path(), 0666);
    ASSERT_TRUE(temp.Ok());
    Put(temp.Handle(), "new");
    EXPECT_EQ(temp.LinkNoReplace(dir.Path() / "taken.jpg"), EEXIST);
    EXPECT_EQ(temp.LinkNoReplace(dir.Path() / "free.jpg"), 0) << "a second name after a taken one";
  }
  EXPECT_EQ(ReadFile(dir.Path() / "taken.jpg"), "user's");
  EXPECT_EQ(ReadFile(dir.Path() / "free.jpg"), "new");
  const fs::path gone = dir.Path() / "gone";
  fs::create_directory(gone);
  {
    RefusedNaming refused(ENOENT);
    OwnTemporaryFile temp(gone, 0666);
    ASSERT_TRUE(temp.Ok());
    Put(temp.Handle(), "lost");
    fs::remove(gone);
    EXPECT_EQ(temp.Replace(gone / "IMG.jpg"), ENOENT);
  }
  EXPECT_EQ(Entries(dir.Path()), 2);
  ExpectNothingOfOursIn(dir.Path());
}

// Where the system refuses a nameless file its name and its data then cannot move into the named form (a
// full file system, a file-size limit), naming fails with the system's reason, the target is as it was,
// and nothing of ours stays: no file under our name, no descriptor on one. Each runs in a child: the full
// file system is a small tmpfs in a private mount namespace (root only), the limit is the child's own.
TEST(OwnTemporaries, RefusedNamingWhoseNamedFormFailsLeavesNothing) {
  constexpr int kNoMount = 77;
  constexpr int kNoNameless = 78;
  const std::pair<const char*, int> cases[] = {{"full file system", ENOSPC}, {"file-size limit", EFBIG}};
  std::vector<std::string> ran;
  for (const auto& [form, want] : cases) {
    // A copy the child's lambda can take (a structured binding cannot be captured by every compiler).
    const int expected = want;
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(form) + (replace ? ", replacing" : ", new name"));
      TempDir dir;
      const fs::path folder = dir.Path() / "photos";
      fs::create_directory(folder);
      const fs::path target = folder / "IMG_0001.jpg";
      const ChildRun run = RunInChild([&]() -> std::string {
        if (expected == ENOSPC &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)) {
          _exit(kNoMount);
        }
        std::string report;
        if (replace) {
          WriteFile(target, "old");
        }
        {
          RefusedNaming refused(EPERM);
          OwnTemporaryFile temp(folder, 0666);
          if (!temp.Ok() || !temp.HiddenPath().empty()) {
            _exit(kNoNameless);
          }
          // Room for it once, not twice.
          const std::string content(700 << 10, 'p');
          if (!vx::platform::WriteFully(temp.Handle(), content.data(), content.size()) ||
              fsync(temp.Handle()) != 0) {
            report += std::string("the file could not be written: ") + strerror(errno) + "\n";
          }
          if (expected == EFBIG) {
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit { 100000, 100000 };
            setrlimit(RLIMIT_FSIZE, &limit);
          }
          const int error = replace ? temp.Replace(target) : temp.LinkNoReplace(target);
          if (error != expected) {
            report += std::string("naming gave \"") + strerror(error) + "\"\n";
          }
        }
        if (replace ? ReadFile(target) != "old" : fs::exists(target)) {
          report += "the target changed\n";
        }
        for (const auto& e : fs::directory_iterator(folder)) {
          if (vx::platform::IsOwnTemporaryName(e.path().filename().string())) {
            report += e.path().filename().string() + " was left\n";
          }
        }
        for (const std::string& open : OpenFilesIn(folder)) {
          report += open + " is still open\n";
        }
        return report;
      });
      if (run.ExitedWith(kNoMount)) {
        continue;
      }
      if (run.ExitedWith(kNoNameless)) {
        GTEST_SKIP() << "no nameless files on this file system";
      }
      ASSERT_TRUE(run.ExitedWith(0)) << run.Told();
      EXPECT_EQ(run.Text, "");
      ran.push_back(std::string(form) + (replace ? ", replacing" : ", new name"));
    }
  }
  if (ran.size() < 4) {
    GTEST_SKIP() << "no private mount namespace for the full tmpfs; only the file-size limit ran";
  }
}

// The bits a replaced photo had, and as root its owner and group, go onto the new file; a user who may not
// give a file away keeps it, with the group where the user may give that.
TEST(OwnTemporaries, TakeModeAndOwnerTable) {
  const bool root = geteuid() == 0;
  for (const mode_t mode : {0644, 0640, 0604, 0444, 0600, 0755}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const fs::path photo = dir.Path() / "IMG.jpg";
    WriteFile(photo, "photo");
    ASSERT_EQ(chmod(photo.c_str(), mode), 0);
    if (root) {
      ASSERT_EQ(chown(photo.c_str(), 1234, 5678), 0);
    }
    struct stat like {};
    ASSERT_EQ(stat(photo.c_str(), &like), 0);
    OwnTemporaryFile temp(dir.Path(), 0666);
    ASSERT_EQ(vx::platform::TakeModeAndOwner(temp.Handle(), like), 0);
    struct stat now {};
    ASSERT_EQ(fstat(temp.Handle(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, mode);
    EXPECT_EQ(now.st_uid, like.st_uid);
    EXPECT_EQ(now.st_gid, like.st_gid);
  }
}

// The one mapping of a file to its folder, and a bare name's folder taken as the working folder by our
// temporary files too.
TEST(OwnTemporaries, FolderOfTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"IMG.jpg", "."}, {"/a/IMG.jpg", "/a"}, {"a/b/IMG.jpg", "a/b"}, {"/IMG.jpg", "/"}, {"./IMG.jpg", "."}};
  for (const auto& [file, folder] : cases) {
    EXPECT_EQ(vx::platform::FolderOf(file), fs::path(folder)) << file;
  }
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  {
    OwnTemporaryFile temp("", 0666);
    ASSERT_TRUE(temp.Ok());
    Put(temp.Handle(), "here");
    EXPECT_EQ(temp.LinkNoReplace("IMG.jpg"), 0);
  }
  fs::current_path(before);
  EXPECT_EQ(ReadFile(dir.Path() / "IMG.jpg"), "here");
}

}  // namespace
}  // namespace vxtest
