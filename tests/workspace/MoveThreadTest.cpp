// The move worker on real files: what moves, what stays, what it reports, and a move killed midway.
#include "workspace/browser/MoveThread.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/FileCopy.h"
#include "platform/FileMove.h"
#include "platform/OwnTemporaries.h"
#include "platform/SourceRemoval.h"
#include "tests/support/ChildRun.h"
#include "tests/support/CpuBound.h"
#include "tests/support/HookGuards.h"
#include "tests/support/RefusedNaming.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Runs a move to its end on this thread and gives the values it reported, the final one last.
std::vector<int> RunMove(const std::vector<fs::path>& files, const fs::path& dest,
                         std::vector<TMoveFailure>* failures = nullptr) {
  platform::InlineDispatcher gui;
  TProgressProtocol p;
  std::vector<int> values;
  p.SetDisplayHandler([&](const TProgressDisplay& d) {
    if (d.PanelVisible && p.IsBusy() && *p.Progress() >= 0 && values.size() < 1000) {
      values.push_back(*p.Progress());
    }
  });
  p.SetEndHandler([&](TProgressType, bool) { values.push_back(-*p.Progress()); });
  const uint64_t id = p.Start("Moving files", ptMove);
  values.clear();  // the start's own display
  TMoveThread move(gui, files, dest, TProgressReporter(p, gui, rrProgress, id));
  move.Execute();
  EXPECT_FALSE(p.IsBusy());
  if (failures != nullptr) {
    *failures = move.Failures();
  }
  return values;
}

// In a child: a tmpfs card mounted at Card in a private mount namespace of its own (root only).
bool MountTmpfsCard(const fs::path& card) {
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("tmpfs", card.c_str(), "tmpfs", 0, "size=8m") == 0;
}

// Body run in a child with a tmpfs card mounted at Card; the child's exit code: Body's, or kNoCard when no
// card could be mounted.
constexpr int kNoCard = 77;
int WithTmpfsCard(const fs::path& card, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (!MountTmpfsCard(card)) {
      _exit(kNoCard);
    }
    const int code = body();
    umount2(card.c_str(), MNT_DETACH);
    _exit(code);
  }
  int status = 0;
  if (child < 0 || vxtest::WaitChild(child, &status) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

std::string Content(int i) {
  return "photo " + std::to_string(i) +
         std::string(static_cast<size_t>(1000 + i * 37), static_cast<char>('a' + i));
}

TEST(MoveThread, MoveTable) {
  for (bool crossDevice : {false, true}) {
    SCOPED_TRACE(crossDevice ? "across file systems (injected)" : "same file system");
    vxtest::CrossDeviceMoves moves(crossDevice);
    vxtest::TempDir dir;
    const fs::path src = dir.Path() / "src";
    const fs::path dst = dir.Path() / "dst";
    fs::create_directories(src);
    fs::create_directories(dst);
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i) {
      files.push_back(src / ("p" + std::to_string(i) + ".jpg"));
      vxtest::WriteFile(files.back(), Content(i));
    }
    // p1 is taken at the target; p2 is moved onto its own folder by a second run.
    vxtest::WriteFile(dst / "p1.jpg", "other");
    EXPECT_EQ(RunMove(files, dst), (std::vector<int>{0, 33, 67, -100}));
    EXPECT_EQ(vxtest::ReadFile(dst / "p0.jpg"), Content(0));
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_EQ(vxtest::ReadFile(files[1]), Content(1)) << "both stay";
    EXPECT_EQ(vxtest::ReadFile(dst / "p1.jpg"), "other");
    EXPECT_EQ(vxtest::ReadFile(dst / "p2.jpg"), Content(2));

    EXPECT_EQ(RunMove({files[1]}, src), (std::vector<int>{0, -100}));
    EXPECT_EQ(vxtest::ReadFile(files[1]), Content(1)) << "onto its own folder";
    // Nothing left behind: no temporary files in either folder.
    size_t count = 0;
    for (auto& e : fs::directory_iterator(dst)) {
      (void)e;
      ++count;
    }
    EXPECT_EQ(count, 3u);
  }
}

// A card whose first read of one photo gives other bytes (the same size): that photo stays on the card,
// no file takes its name at the target, the move tells why; the others move, and a second move takes it
// whole. A taken name is still not told.
TEST(MoveThread, CardThatMisreadsOnceKeepsThePhotoAndTellsWhy) {
  vxtest::CrossDeviceMoves moves;
  vxtest::TempDir dir;
  const fs::path card = dir.Path() / "card";
  const fs::path dst = dir.Path() / "dst";
  fs::create_directories(card);
  fs::create_directories(dst);
  std::vector<fs::path> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(card / ("m" + std::to_string(i) + ".jpg"));
    vxtest::WriteFile(files.back(), Content(i));
  }
  files.push_back(card / "taken.jpg");
  vxtest::WriteFile(files.back(), Content(3));
  vxtest::WriteFile(dst / "taken.jpg", "other");
  bool misread = false;
  std::vector<TMoveFailure> failures;
  {
    vxtest::ReadHook misreadOnce([&](const fs::path& file, uint64_t offset, char* data, size_t size) {
      if (file == files[1] && offset == 0 && size > 100 && !misread) {
        misread = true;
        data[100] ^= 0x5A;
      }
    });
    EXPECT_EQ(RunMove(files, dst, &failures), (std::vector<int>{0, 25, 50, 75, -100}));
  }
  ASSERT_TRUE(misread);

  EXPECT_EQ(vxtest::ReadFile(files[1]), Content(1)) << "the photo left the card";
  EXPECT_FALSE(fs::exists(dst / "m1.jpg")) << "the copy that did not read back has the photo's name";
  for (int i : {0, 2}) {
    EXPECT_FALSE(fs::exists(files[static_cast<size_t>(i)]));
    EXPECT_EQ(vxtest::ReadFile(dst / files[static_cast<size_t>(i)].filename()), Content(i));
  }
  EXPECT_EQ(vxtest::ReadFile(files[3]), Content(3));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].File, files[1]);
  EXPECT_EQ(MoveFailureMessage(failures),
            "1 photo was not moved; it stays where it was.\n"
            "m1.jpg: the copy did not read back as the original and was removed.");

  EXPECT_EQ(RunMove({files[1]}, dst, &failures), (std::vector<int>{0, -100}));
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(vxtest::ReadFile(dst / "m1.jpg"), Content(1));
  EXPECT_FALSE(fs::exists(files[1]));
}

// From a tmpfs card to the disk, for real, in a private mount namespace (root only).
TEST(MoveThread, MovesFromAnotherFileSystem) {
  vxtest::TempDir dir;
  const fs::path card = dir.Path() / "card";
  const fs::path dst = dir.Path() / "dst";
  fs::create_directories(card);
  fs::create_directories(dst);
  const int code = WithTmpfsCard(card, [&] {
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i) {
      files.push_back(card / ("c" + std::to_string(i) + ".jpg"));
      vxtest::WriteFile(files.back(), Content(i));
    }
    vxtest::WriteFile(dst / "c2.jpg", "other");
    const bool reports = RunMove(files, dst) == std::vector<int>{0, 33, 67, -100};
    const bool ok = reports && !fs::exists(files[0]) && vxtest::ReadFile(dst / "c0.jpg") == Content(0) &&
                    !fs::exists(files[1]) && vxtest::ReadFile(dst / "c1.jpg") == Content(1) &&
                    vxtest::ReadFile(files[2]) == Content(2) && vxtest::ReadFile(dst / "c2.jpg") == "other";
    return ok ? 0 : 1;
  });
  if (code == kNoCard) {
    GTEST_SKIP() << "no private mount namespace; the injected cross-device case of MoveTable covers the copy";
  }
  EXPECT_EQ(code, 0);
}

// Every photo that did not move because a folder is gone is told by name, and the message says which was
// gone: the target folder that does not exist (named once; on one file system and across two), and a card
// pulled (lazily unmounted, as a desktop does) while the move runs, which leaves 17 of 20 photos no longer
// in their folder: 15 named, and the rest counted.
TEST(MoveThread, PhotosLeftBecauseAFolderIsGoneAreCountedAndNamed) {
  for (bool crossDevice : {false, true}) {
    SCOPED_TRACE(crossDevice ? "across file systems (injected)" : "same file system");
    vxtest::CrossDeviceMoves moves(crossDevice);
    vxtest::TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i) {
      files.push_back(dir.Path() / ("g" + std::to_string(i) + ".jpg"));
      vxtest::WriteFile(files.back(), Content(i));
    }
    std::vector<TMoveFailure> failures;
    EXPECT_EQ(RunMove(files, dir.Path() / "no such folder", &failures), (std::vector<int>{0, 33, 67, -100}));
    EXPECT_EQ(MoveFailureMessage(failures),
              "3 photos were not moved; they stay where they were, since the "
              "target folder \"" +
                  (dir.Path() / "no such folder").string() + "\" does not exist.\ng0.jpg\ng1.jpg\ng2.jpg");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(vxtest::ReadFile(files[static_cast<size_t>(i)]), Content(i));
    }
  }

  vxtest::TempDir dir;
  const fs::path card = dir.Path() / "card";
  const fs::path dst = dir.Path() / "dst";
  const fs::path report = dir.Path() / "report.txt";
  fs::create_directories(card);
  fs::create_directories(dst);
  const int code = WithTmpfsCard(card, [&] {
    std::vector<fs::path> files;
    for (int i = 0; i < 20; ++i) {
      files.push_back(card / ("IMG_" + std::to_string(100 + i) + ".JPG"));
      vxtest::WriteFile(files.back(), Content(i));
    }
    TMoveThread::SetBeforeEachFileForTests([&](size_t index) {
      if (index == 3) {
        umount2(card.c_str(), MNT_DETACH);
      }
    });
    std::vector<TMoveFailure> failures;
    RunMove(files, dst, &failures);
    TMoveThread::SetBeforeEachFileForTests({});
    std::ofstream(report) << MoveFailureMessage(failures);
    return 0;
  });
  if (code == kNoCard) {
    GTEST_SKIP() << "no private mount namespace for the pulled card; the missing target folder ran";
  }
  ASSERT_EQ(code, 0);
  std::string expected = "17 photos were not moved; they are no longer in their folder.";
  for (int i = 3; i < 18; ++i) {
    expected += "\nIMG_" + std::to_string(100 + i) + ".JPG";
  }
  expected += "\nand 2 more.";
  EXPECT_EQ(vxtest::ReadFile(report), expected);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(vxtest::ReadFile(dst / ("IMG_" + std::to_string(100 + i) + ".JPG")), Content(i));
  }
}

// While a move runs, one photo is deleted from its folder and the target folder is renamed away (with a
// trailing separator in the target, as a tree folder may give it): the message names the gone folder once,
// above the photos that stay, and tells apart the photo that is no longer there and the photo whose copy
// did not read back. On one file system and across two.
TEST(MoveThread, GoneFolderAndGonePhotoAreToldApart) {
  for (bool crossDevice : {false, true}) {
    SCOPED_TRACE(crossDevice ? "across file systems (injected)" : "same file system");
    vxtest::CrossDeviceMoves moves(crossDevice);
    vxtest::TempDir dir;
    const fs::path src = dir.Path() / "src";
    const fs::path dst = dir.Path() / "Holidays 2026";
    fs::create_directories(src);
    fs::create_directories(dst);
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
      files.push_back(src / ("DSC_000" + std::to_string(i) + ".JPG"));
      vxtest::WriteFile(files.back(), Content(i));
    }
    TMoveThread::SetBeforeEachFileForTests([&](size_t index) {
      if (index == 1) {
        fs::remove(files[1]);
      } else if (index == 3) {
        fs::rename(dst, dir.Path() / "renamed");
      }
    });
    bool misread = false;
    std::vector<TMoveFailure> failures;
    {
      vxtest::ReadHook misreadOnce([&](const fs::path& file, uint64_t offset, char* data, size_t size) {
        if (file == files[2] && offset == 0 && size > 100 && !misread) {
          misread = true;
          data[100] ^= 0x5A;
        }
      });
      RunMove(files, fs::path(dst.string() + "/"), &failures);
    }
    TMoveThread::SetBeforeEachFileForTests({});
    std::string expected = "3 photos were not moved; they stay where they were, since the target folder \"" +
                           dst.string() +
                           "\" does not exist.\nDSC_0003.JPG\nDSC_0004.JPG\nDSC_0005.JPG\n\n"
                           "1 photo was not moved; it is no longer in its folder.\nDSC_0001.JPG";
    if (crossDevice) {
      expected +=
          "\n\n1 photo was not moved; it stays where it was.\n"
          "DSC_0002.JPG: the copy did not read back as the original and was removed.";
    }
    EXPECT_EQ(MoveFailureMessage(failures), expected);
    EXPECT_EQ(vxtest::ReadFile(dir.Path() / "renamed" / "DSC_0000.JPG"), Content(0));
    for (int i = 3; i < 6; ++i) {
      EXPECT_EQ(vxtest::ReadFile(files[static_cast<size_t>(i)]), Content(i));
    }
  }
}

// A card whose photos cannot be removed by the user moving them (their folder is not theirs to change):
// the photos are copied whole to the target and stay on the card, and the move tells them as copied but
// not removed, with the system's reason, never as "not moved". Off a tmpfs card in a private mount
// namespace where the test may mount one, else across file systems injected over a folder; as root, the
// move runs as "nobody" in a child, since root may change any folder.
TEST(MoveThread, PhotosThatCannotLeaveTheirFolderAreToldAsCopied) {
  vxtest::TempDir dir;
  const fs::path card = dir.Path() / "card";
  const fs::path dst = dir.Path() / "dst";
  fs::create_directories(card);
  fs::create_directories(dst);
  // Runs in a child: the card's folder read-only to the mover, the move, and what it told, with a last line
  // when a photo did not stay on the card.
  const auto moveOff = [&](bool forced) -> std::string {
    const fs::path photos = card / "DCIM";
    fs::create_directories(photos);
    std::vector<fs::path> files;
    for (int i = 1; i <= 2; ++i) {
      files.push_back(photos / ("IMG_000" + std::to_string(i) + ".JPG"));
      vxtest::WriteFile(files.back(), Content(i));
    }
    if (geteuid() == 0) {
      if (chmod(dir.Path().c_str(), 0755) != 0 || chmod(card.c_str(), 0755) != 0 ||
          chown(dst.c_str(), 65534, 65534) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
          setuid(65534) != 0) {
        return "(could not become nobody)";
      }
    } else {
      fs::permissions(photos, fs::perms::owner_read | fs::perms::owner_exec);
    }
    vxtest::CrossDeviceMoves moves(forced);
    std::vector<TMoveFailure> failures;
    RunMove(files, dst, &failures);
    const bool stayed = vxtest::ReadFile(files[0]) == Content(1) && vxtest::ReadFile(files[1]) == Content(2);
    return (forced ? "a folder\n" : "a tmpfs card\n") + MoveFailureMessage(failures) +
           (stayed ? "" : "\n(a photo did not stay on the card)");
  };
  vxtest::ChildRun run = vxtest::RunInChild([&] {
    if (!MountTmpfsCard(card)) {
      _exit(kNoCard);
    }
    return moveOff(false);
  });
  if (run.ExitedWith(kNoCard)) {
    run = vxtest::RunInChild([&] { return moveOff(true); });
  }
  const std::string report = run.Told();
  const size_t form = report.find('\n');
  ASSERT_NE(form, std::string::npos) << report;
  std::cout << "[          ] moved off " << report.substr(0, form) << "\n";
  EXPECT_EQ(report.substr(form + 1),
            "2 photos were copied to \"" + dst.string() +
                "\" but could not be removed from their folder; the copies stay.\n"
                "IMG_0001.JPG: Permission denied.\nIMG_0002.JPG: Permission denied.");
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(vxtest::ReadFile(dst / ("IMG_000" + std::to_string(i) + ".JPG")), Content(i));
  }
}

// A photo a stopped move had left under its hidden name on a card that is now mounted read-only cannot be
// put back: the next move from its folder tells it as staying under that hidden name, with the reason,
// never as back, and it stays byte for byte. In the same move, a file set aside in a writable folder whose
// name a photo took meanwhile is told as back under a free name. The card is a tmpfs remounted read-only in
// a private mount namespace (root only).
TEST(MoveThread, SetAsideThatCannotBePutBackIsToldAsStayingHidden) {
  vxtest::TempDir dir;
  const fs::path card = dir.Path() / "card";
  const fs::path disk = dir.Path() / "disk";
  const fs::path dst = dir.Path() / "dst";
  fs::create_directories(card);
  fs::create_directories(disk);
  fs::create_directories(dst);
  vxtest::WriteFile(disk / "IMG_3.JPG", Content(3));
  vxtest::WriteFile(disk / platform::SetAsideName("IMG_3.JPG"), Content(4));
  vxtest::WriteFile(disk / "IMG_5.JPG", Content(5));
  const std::string hidden = platform::SetAsideName("IMG_1.JPG");
  const vxtest::ChildRun run = vxtest::RunInChild([&]() -> std::string {
    const fs::path folder = card / "DCIM" / "100X";
    if (!MountTmpfsCard(card)) {
      _exit(kNoCard);
    }
    fs::create_directories(folder);
    vxtest::WriteFile(folder / hidden, Content(1));
    vxtest::WriteFile(folder / "IMG_2.JPG", Content(2));
    if (mount(nullptr, card.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      _exit(kNoCard);
    }
    std::vector<TMoveFailure> failures;
    RunMove({folder / "IMG_2.JPG", disk / "IMG_5.JPG"}, dst, &failures);
    std::string text = MoveFailureMessage(failures);
    std::error_code ec;
    if (vxtest::ReadFile(folder / hidden) != Content(1) || fs::exists(folder / "IMG_1.JPG", ec)) {
      text += "\n(the hidden photo did not stay as it was)";
    }
    return text;
  });
  if (run.ExitedWith(kNoCard)) {
    GTEST_SKIP() << "no private mount namespace for a read-only card";
  }
  std::cout << "[          ] ran over a tmpfs card remounted read-only in a private mount namespace\n";
  EXPECT_EQ(run.Told(),
            "1 photo was copied to \"" + dst.string() +
                "\" but could not be removed from its folder; the copy stays.\n"
                "IMG_2.JPG: Read-only file system.\n\n"
                "1 file that a stopped move or import had set aside in a photo's folder is back in it.\n"
                "IMG_3.JPG: its name was taken, so it was given the name \"IMG_3 (2).JPG\".\n\n"
                "1 file that a stopped move or import had set aside in a photo's folder could not be put "
                "back; it stays there under a hidden name.\n"
                "IMG_1.JPG: Read-only file system; its hidden name is \"" +
                hidden + "\".");
  EXPECT_EQ(vxtest::ReadFile(dst / "IMG_2.JPG"), Content(2));
  EXPECT_EQ(vxtest::ReadFile(dst / "IMG_5.JPG"), Content(5));
  EXPECT_EQ(vxtest::ReadFile(disk / "IMG_3.JPG"), Content(3));
  EXPECT_EQ(vxtest::ReadFile(disk / "IMG_3 (2).JPG"), Content(4));
}

// A move killed at random points: every photo exists complete at the source or at the target.
TEST(MoveThread, KilledMoveLosesNoPhoto) {
  std::mt19937 random(20261212);
  const int files = 6;
  auto content = [](int i) { return std::string(static_cast<size_t>(3 << 20), static_cast<char>('A' + i)); };
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    vxtest::TempDir dir;
    const fs::path src = dir.Path() / "src";
    const fs::path dst = dir.Path() / "dst";
    fs::create_directories(src);
    fs::create_directories(dst);
    std::vector<fs::path> list;
    for (int i = 0; i < files; ++i) {
      list.push_back(src / ("k" + std::to_string(i) + ".jpg"));
      vxtest::WriteFile(list.back(), content(i));
    }
    const bool crossDevice = run % 2 == 1;
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeFd[0]);
      vxtest::CrossDeviceMoves moves(crossDevice);
      (void)!write(pipeFd[1], "g", 1);
      RunMove(list, dst);
      _exit(0);
    }
    close(pipeFd[1]);
    char go = 0;
    (void)!read(pipeFd[0], &go, 1);
    close(pipeFd[0]);
    usleep(std::uniform_int_distribution<useconds_t>(0, crossDevice ? 60000 : 2000)(random));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    for (int i = 0; i < files; ++i) {
      const fs::path at = src / list[static_cast<size_t>(i)].filename();
      const fs::path to = dst / list[static_cast<size_t>(i)].filename();
      const bool atSource = fs::exists(at) && vxtest::ReadFile(at) == content(i);
      const bool atTarget = fs::exists(to) && vxtest::ReadFile(to) == content(i);
      EXPECT_TRUE(atSource || atTarget) << list[static_cast<size_t>(i)];
      if (fs::exists(to)) {
        EXPECT_TRUE(atTarget) << "a partial file under the photo's name";
      }
    }
  }
}

// Where our files take the named form (forced, or after the system refused to name a nameless one), a move
// killed mid-copy leaves a file of ours in the target; the next move there takes it away, so no name of
// ours stays, and the photo the killed move was copying is still whole in its folder.
TEST(MoveThread, NextMoveSweepsWhatAKilledMoveLeft) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "naming refused" : "named form");
    vxtest::TempDir dir;
    const fs::path src = dir.Path() / "src";
    const fs::path dst = dir.Path() / "dst";
    fs::create_directories(src);
    fs::create_directories(dst);
    const std::vector<fs::path> files = {src / "a0.jpg", src / "a1.jpg", src / "a2.jpg"};
    const std::string big(static_cast<size_t>(3 << 20), 'k');
    vxtest::WriteFile(files[0], Content(0));
    vxtest::WriteFile(files[1], big);
    vxtest::WriteFile(files[2], Content(2));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      vxtest::CrossDeviceMoves moves;
      vxtest::NamedTemporaries named(!refused);
      std::optional<vxtest::RefusedNaming> refusal;
      if (refused) {
        refusal.emplace(EPERM);
      }
      // The first photo moves whole (meeting the refusal); the second dies after its first chunk.
      vxtest::ReadHook killer([&](const fs::path& file, uint64_t offset, char*, size_t) {
        if (file == files[1] && offset > 0) {
          kill(getpid(), SIGKILL);
        }
      });
      RunMove({files[0], files[1]}, dst);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(vxtest::WaitChild(child, &status), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the move was not killed mid-copy";
    auto ours = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dst)) {
        if (platform::IsOwnTemporaryName(e.path().filename().string())) {
          names.push_back(e.path().filename().string());
        }
      }
      return names;
    };
    ASSERT_EQ(ours().size(), 1u) << "the killed move left no file of ours to sweep";
    EXPECT_EQ(vxtest::ReadFile(dst / "a0.jpg"), Content(0));

    std::vector<TMoveFailure> failures;
    EXPECT_EQ(RunMove({files[2]}, dst, &failures), (std::vector<int>{0, -100}));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(ours(), std::vector<std::string>{}) << "the next move left the killed one's file";
    EXPECT_EQ(vxtest::ReadFile(dst / "a2.jpg"), Content(2));
    EXPECT_EQ(vxtest::ReadFile(files[1]), big);
    EXPECT_FALSE(fs::exists(dst / "a1.jpg"));
  }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

constexpr uid_t kNobody = 65534;

// How the target (or, in the last two rows, the photos' own folder) turns a move away.
enum class Refusal {
  TargetNotWritableForUser,
  TargetNotWritableForUserAcross,
  ReadOnlyTarget,
  FullTarget,
  SourceNotWritableForUser,
  ReadOnlyCard,
};

struct RefusalRow {
  Refusal Form;
  const char* Name;
  int Photos;
  // The system's words the folder is named with; empty when the refusal is the photos' own folder's.
  const char* Reason;
};

// Moves Photos from Source to Target in a child that first drops to user "nobody" or sets up its private
// mounts, as the row asks; gives what the user is told, followed by a line for every photo no longer whole
// where it was. "(skipped)" when the child could not take that form.
std::string RefusedMove(const RefusalRow& Row, const fs::path& Source, const fs::path& Target,
                        const std::vector<fs::path>& Photos) {
  const vxtest::ChildRun run = vxtest::RunInChild([&]() -> std::string {
    const bool asUser = Row.Form == Refusal::TargetNotWritableForUser ||
                        Row.Form == Refusal::TargetNotWritableForUserAcross ||
                        Row.Form == Refusal::SourceNotWritableForUser;
    if (asUser && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(kNoCard);
    }
    if (!asUser &&
        (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
      _exit(kNoCard);
    }
    auto readOnly = [](const fs::path& folder) {
      return mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
             mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    };
    if ((Row.Form == Refusal::ReadOnlyTarget && !readOnly(Target)) ||
        (Row.Form == Refusal::ReadOnlyCard && !readOnly(Source))) {
      _exit(kNoCard);
    }
    if (Row.Form == Refusal::FullTarget) {
      if (mount("tmpfs", Target.c_str(), "tmpfs", 0, "size=256k") != 0) {
        _exit(kNoCard);
      }
      const int filler = open((Target / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      const std::string block(4096, 'f');
      while (filler >= 0 && write(filler, block.data(), block.size()) > 0) {
      }
      while (filler >= 0 && write(filler, block.data(), 1) > 0) {
      }
    }
    vxtest::CrossDeviceMoves moves(Row.Form == Refusal::TargetNotWritableForUserAcross);
    std::vector<std::string> before;
    for (const fs::path& photo : Photos) {
      before.push_back(vxtest::ReadFile(photo));
    }
    std::vector<TMoveFailure> failures;
    RunMove(Photos, Target, &failures);
    std::string text = MoveFailureMessage(failures);
    for (size_t i = 0; i < Photos.size(); ++i) {
      std::error_code ec;
      if (!fs::exists(Photos[i], ec) || vxtest::ReadFile(Photos[i]) != before[i]) {
        text += "\n(" + Photos[i].filename().string() + " not whole where it was)";
      }
    }
    return text;
  });
  return run.ExitedWith(kNoCard) ? "(skipped)" : run.Told();
}

// A target folder that takes no photo (not writable for the user, on one file system and across two; a
// read-only file system; a full one) is named once, with the system's reason, above the photos it left where
// they were, 15 named and the rest counted. A refusal that is the photos' own folder's (one the user may not
// write, a read-only card) is no fault of the target's: it is not named.
TEST(MoveThread, RefusingTargetFolderIsNamedOnce) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: another user and private mounts";
  }
  const RefusalRow rows[] = {
      {Refusal::TargetNotWritableForUser, "a folder the user may not write", 17, "Permission denied"},
      {Refusal::TargetNotWritableForUserAcross, "a folder the user may not write, across file systems", 2,
       "Permission denied"},
      {Refusal::ReadOnlyTarget, "a read-only bind mount", 2, "Read-only file system"},
      {Refusal::FullTarget, "a full tmpfs", 2, "No space left on device"},
      {Refusal::SourceNotWritableForUser, "a photos' folder the user may not write", 2, ""},
      {Refusal::ReadOnlyCard, "a read-only card (bind mount)", 2, ""},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.Name);
    vxtest::TempDir dir;
    fs::permissions(dir.Path(), static_cast<fs::perms>(0755), fs::perm_options::replace);
    const fs::path source = dir.Path() / "DCIM";
    const fs::path target = dir.Path() / "Holidays 2026";
    fs::create_directories(source);
    fs::create_directories(target);
    std::vector<fs::path> photos;
    for (int i = 0; i < row.Photos; ++i) {
      photos.push_back(source / ("IMG_" + std::to_string(10001 + i).substr(1) + ".jpg"));
      vxtest::WriteFile(photos.back(), Content(i));
    }
    // The user's own folder: the other side of the move.
    if (row.Form == Refusal::TargetNotWritableForUser ||
        row.Form == Refusal::TargetNotWritableForUserAcross) {
      ASSERT_EQ(chown(source.c_str(), kNobody, kNobody), 0);
    } else if (row.Form == Refusal::SourceNotWritableForUser) {
      ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
    }
    const std::string told = RefusedMove(row, source, target, photos);
    if (told == "(skipped)") {
      std::printf("[ form     ] %s: skipped, no private mount namespace\n", row.Name);
      continue;
    }
    std::printf("[ form     ] %s: ran\n", row.Name);
    if (*row.Reason == '\0') {
      if (row.Form == Refusal::ReadOnlyCard) {
        // Off another mount the copies arrived whole; only the card kept its photos.
        EXPECT_EQ(told.rfind("2 photos were copied to \"" + target.string() +
                                 "\" but could not be removed from their folder; the copies stay.\n",
                             0),
                  0u)
            << told;
      } else {
        EXPECT_EQ(told.find(target.string()), std::string::npos) << told;
      }
      EXPECT_EQ(told.find("target folder"), std::string::npos) << told;
      for (const fs::path& photo : photos) {
        EXPECT_NE(told.find(photo.filename().string()), std::string::npos) << told;
      }
      EXPECT_EQ(told.find("not whole"), std::string::npos) << told;
      continue;
    }
    std::string expected = std::to_string(row.Photos) +
                           " photos were not moved; they stay where they were, since the target folder \"" +
                           target.string() + "\" could not be written: " + row.Reason + ".";
    for (int i = 0; i < row.Photos && i < 15; ++i) {
      expected += "\n" + photos[static_cast<size_t>(i)].filename().string();
    }
    if (row.Photos > 15) {
      expected += "\nand " + std::to_string(row.Photos - 15) + " more.";
    }
    EXPECT_EQ(told, expected);
  }
}

// Photos that moved within one drive while another file took their old names are told as moved, apart from
// those left in both folders (one file under two names) and those that stayed: one paragraph each, counted.
TEST(MoveThread, MovedPastAnotherFileAndInBothAreToldApart) {
  auto failure = [](const char* name, TMoveLeft left, const char* reason) {
    TMoveFailure f;
    f.File = fs::path("/card/DCIM/100X") / name;
    f.Reason = reason;
    f.Left = left;
    f.Folder = "/card/DCIM/101X";
    return f;
  };
  struct Case {
    std::vector<TMoveFailure> Failures;
    std::string Told;
  };
  const Case cases[] = {
      {{failure("a.jpg", mlAnotherFileLeft, "")},
       "1 photo was moved to \"/card/DCIM/101X\", and another file that took its name in its folder while it "
       "was moved was left there.\na.jpg"},
      {{failure("a.jpg", mlAnotherFileLeft, ""),
        failure("b.jpg", mlAnotherFileLeft, "it was left under the name \"b (2).jpg\""),
        failure("c.jpg", mlInBoth, "Permission denied")},
       "1 photo is now in both its folder and \"/card/DCIM/101X\": it could not be removed from its folder.\n"
       "c.jpg: Permission denied.\n\n"
       "2 photos were moved to \"/card/DCIM/101X\", and other files that took their names in their folder "
       "while "
       "they were moved were left there.\na.jpg\nb.jpg: it was left under the name \"b (2).jpg\"."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MoveFailureMessage(c.Failures), c.Told);
  }
}

}  // namespace
}  // namespace vx
