// File search: extensions in any case, name order, no symbolic link followed, no other file system entered,
// events only on the owner's thread.
#include "platform/FileSearch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/CpuBound.h"
#include "tests/support/TempHome.h"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, so a file several levels down can be made in one call.
void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// The card and home folders are separate temporary trees, so any path under home that shows up in
// the result can only have been reached through a link.
TEST(SearchFiles, MatchesExtensionsInAnyCaseInNameOrderAndFollowsNoLink) {
  vxtest::TempDir card;
  vxtest::TempDir home;
  Touch(home.Path() / "private" / "secret.jpg");
  const fs::path dcim = card.Path() / "DCIM";
  Touch(dcim / "100X" / "IMG_0002.JPG");
  Touch(dcim / "100X" / "IMG_0001.JPG");
  Touch(dcim / "100X" / "MVI_0003.MOV");
  Touch(dcim / "100X" / "NOEXT");
  Touch(dcim / "101X" / "img_0001.jpeg");
  Touch(dcim / "101X" / "deep" / "er" / "P.Png");
  // It is absent from the expected list: only files are matched, not folders, whatever their
  // names.
  fs::create_directories(dcim / "101X" / "IMG_0009.JPG");  // a folder with a photo's name
  // If either link were followed, secret.jpg would appear as 102LINK/secret.jpg or as
  // 100X/IMG_0004.JPG.
  fs::create_directory_symlink(home.Path() / "private", dcim / "102LINK");
  fs::create_symlink(home.Path() / "private" / "secret.jpg", dcim / "100X" / "IMG_0004.JPG");

  const std::vector<std::string> found = SearchFiles({dcim, {".jpg", ".jpeg", ".png"}}, nullptr, {});
  const std::string d = dcim.string();
  // The order is by the whole path, byte by byte: IMG_0001 comes before IMG_0002 although it was
  // made later, and 101X/deep/... comes before 101X/img_... because 'd' sorts before 'i'.
  // MVI_0003.MOV and NOEXT are left out, while P.Png and .jpeg match.
  EXPECT_EQ(found, (std::vector<std::string>{d + "/100X/IMG_0001.JPG", d + "/100X/IMG_0002.JPG",
                                             d + "/101X/deep/er/P.Png", d + "/101X/img_0001.jpeg"}));

  // A root that is itself a link is not searched either.
  fs::create_directory_symlink(home.Path() / "private", card.Path() / "DCIM2");
  EXPECT_TRUE(SearchFiles({card.Path() / "DCIM2", {".jpg"}}, nullptr, {}).empty());
  // Depth limit: the two-level-deep photo is left out at depth 2.
  TSearchRequest shallow{dcim, {".png"}, 2};
  // P.Png is the only .png in the tree, so an empty result shows that the depth cut it off.
  EXPECT_TRUE(SearchFiles(shallow, nullptr, {}).empty());
}

// A mount inside the searched tree is another volume: not entered. Needs a private mount namespace.
TEST(SearchFiles, StaysOnTheRootsFileSystem) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root for a private mount namespace; the folder form above ran instead";
  }
  vxtest::TempDir card;
  Touch(card.Path() / "DCIM" / "100X" / "A.JPG");
  fs::create_directories(card.Path() / "DCIM" / "MNT");
  // The mount is made in a child process, so the test process keeps its own mounts.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Marking / as private, recursively, keeps the tmpfs mount from spreading outside the new
    // namespace. Exit code 2 means setup was refused, and the parent turns that into a skip.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(2);
    }
    const fs::path mnt = card.Path() / "DCIM" / "MNT";
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
      _exit(2);
    }
    std::ofstream(mnt / "B.JPG") << "y";
    const auto found = SearchFiles({card.Path() / "DCIM", {".jpg"}}, nullptr, {});
    // The child reports only through its exit code, and _exit skips the parent's test teardown
    // that the child inherited.
    _exit(found.size() == 1 && found[0].ends_with("/100X/A.JPG") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(vxtest::WaitChild(pid, &status), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) {
    GTEST_SKIP() << "mounting is not allowed here (no CAP_SYS_ADMIN)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the tmpfs mounted inside the tree was searched";
}

TEST(TFileSearch, EventsArriveOnTheOwnersThreadAndEndComesOnce) {
  vxtest::TempDir card;
  for (int i = 0; i < 5; ++i) {
    Touch(card.Path() / ("F" + std::to_string(i)) / "IMG.JPG");
  }
  PumpedDispatcher owner;
  const auto ownerId = std::this_thread::get_id();
  std::vector<size_t> progress;
  std::vector<std::string> paths;
  int ends = 0;
  // It starts as true, so the check after Pump proves that End set it to false.
  bool stopped = true;
  TFileSearch search(owner);
  search.Start({card.Path(), {".jpg"}}, {[&](size_t n) {
                                           EXPECT_EQ(std::this_thread::get_id(), ownerId);
                                           progress.push_back(n);
                                         },
                                         [&](const std::vector<std::string>& p, bool s) {
                                           EXPECT_EQ(std::this_thread::get_id(), ownerId);
                                           paths = p;
                                           stopped = s;
                                           ++ends;
                                         }});
  // After Join the worker is done, but its events stay queued until the owner calls Pump on this
  // thread.
  search.Join();
  EXPECT_EQ(ends, 0) << "nothing runs before the owner pumps";
  owner.Pump();
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(paths.size(), 5u);
  ASSERT_FALSE(progress.empty());
  // Five matching files, one in each F folder, so the last progress count is 5.
  EXPECT_EQ(progress.back(), 5u);

  // Stopped before it runs: End still comes, marked stopped; a destroyed list drops its events.
  ends = 0;
  {
    TFileSearch second(owner);
    // The progress callback is left empty; only End is given.
    second.Start({card.Path(), {".jpg"}}, {{}, [&](const std::vector<std::string>&, bool s) {
                                             stopped = s;
                                             ++ends;
                                           }});
    second.Stop();
    second.Join();
    owner.Pump();
    EXPECT_EQ(ends, 1);
    // This search finishes, but it is destroyed at the end of the block before any Pump, so its
    // queued End must not run afterwards.
    TFileSearch third(owner);
    third.Start({card.Path(), {".jpg"}}, {{}, [&](const std::vector<std::string>&, bool) { ++ends; }});
    third.Join();
  }
  owner.Pump();
  EXPECT_EQ(ends, 1) << "the destroyed list's End was dropped";
}

}  // namespace
}  // namespace vx::platform
