// Folder commands with scripted answers: what is created, renamed and trashed, and what is asked.
#include "tests/support/CpuBound.h"
#include "workspace/browser/FolderCommands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <vector>

#include "platform/gui/Dialogs.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FusefatCard.h"
#include "tests/support/NormalUser.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using platform::ScriptedDialogs;

// A child's exit code where it could have no card of its own.
constexpr int kNoCard = 77;

TEST(FolderCommands, CreateTakesOnlyAPlainNameAndNothingOnCancel) {
  vxtest::TempHome home;
  vxtest::TempDir dir;
  const fs::path base = dir.Path() / "photos";
  fs::create_directory(base);
  struct Case {
    std::optional<QString> answer;
    const char* created;  // nullptr: nothing new anywhere
    bool error;
  } cases[] = {
      {QStringLiteral("Holiday"), "photos/Holiday", false},
      {QStringLiteral("Holiday"), "photos/Holiday", false},  // already there: found, no error
      {QStringLiteral("../x"), nullptr, true},
      {QStringLiteral("a/b"), nullptr, true},
      {QStringLiteral(".."), nullptr, true},
      {QString(), nullptr, true},
      {std::nullopt, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer->toStdString() : "(cancel)");
    ScriptedDialogs script;
    script.Inputs = {c.answer};
    std::string made = "stale";
    EXPECT_EQ(CreateFolderCommand(nullptr, base.string(), &made), base.string());
    EXPECT_EQ(made, c.created != nullptr ? (dir.Path() / c.created).string() : std::string());
    ASSERT_EQ(script.Queried.size(), 1u);
    EXPECT_EQ(script.Queried[0].Caption, QStringLiteral("Input folder name"));
    EXPECT_EQ(script.Queried[0].Prompt, QStringLiteral("Create new folder"));
    EXPECT_EQ(script.Queried[0].Default, QStringLiteral("New folder"));
    ASSERT_EQ(script.Asked.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_EQ(script.Asked[0].Text, QStringLiteral("Cant create folder with such name!"));
      EXPECT_EQ(script.Asked[0].Type, platform::mtError);
    }
    if (c.created != nullptr) {
      EXPECT_TRUE(fs::is_directory(dir.Path() / c.created));
    }
    // Nothing beside the base folder, nothing else inside it.
    size_t top = 0, inside = 0;
    for (auto& e : fs::directory_iterator(dir.Path())) {
      (void)e;
      ++top;
    }
    for (auto& e : fs::recursive_directory_iterator(base)) {
      (void)e;
      ++inside;
    }
    EXPECT_EQ(top, 1u);
    EXPECT_EQ(inside, 1u) << "only Holiday";
  }
}

TEST(FolderCommands, RenameNeverReplacesAndIgnoresInvalidNames) {
  vxtest::TempHome home;
  vxtest::TempDir dir;
  const fs::path a = dir.Path() / "a";
  const fs::path empty = dir.Path() / "empty";
  fs::create_directory(a);
  fs::create_directory(empty);
  vxtest::WriteFile(a / "p.jpg", "photo");
  struct Case {
    std::optional<QString> answer;
    const char* result;  // folder selected afterwards, relative
    bool error;
  } cases[] = {
      {QStringLiteral("empty"), "a", true},  // an empty folder of that name would be replaced by rename()
      {QStringLiteral("b:c"), "a", false},
      {QStringLiteral("../up"), "a", false},
      {QStringLiteral("a"), "a", false},
      {std::nullopt, "a", false},
      {QStringLiteral("renamed"), "renamed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer->toStdString() : "(cancel)");
    ScriptedDialogs script;
    script.Inputs = {c.answer};
    EXPECT_EQ(RenameFolderCommand(nullptr, a.string()), (dir.Path() / c.result).string());
    ASSERT_EQ(script.Queried.size(), 1u);
    EXPECT_EQ(script.Queried[0].Prompt, QStringLiteral("Enter new name for directory a"));
    EXPECT_EQ(script.Queried[0].Default, QStringLiteral("a"));
    ASSERT_EQ(script.Asked.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_EQ(script.Asked[0].Text, QStringLiteral("Cant rename folder with such name!"));
    }
    EXPECT_TRUE(fs::is_directory(empty));
    EXPECT_EQ(vxtest::ReadFile(dir.Path() / c.result / "p.jpg"), "photo");
  }
  EXPECT_FALSE(fs::exists(a));
}

TEST(FolderCommands, DeleteGoesToTheTrashAfterConfirmation) {
  vxtest::TempHome home;
  vxtest::TempDir dir;
  const fs::path victim = dir.Path() / "old";
  fs::create_directory(victim);
  vxtest::WriteFile(victim / "p.jpg", "photo");
  {
    ScriptedDialogs script;
    script.Answers = {platform::mrCancel};
    EXPECT_EQ(DeleteFolderCommand(nullptr, victim.string()), victim.string());
    ASSERT_EQ(script.Asked.size(), 1u);
    EXPECT_EQ(script.Asked[0].Text,
              QString::fromStdString("Do you want to delete this folder?\n" + victim.string()));
    EXPECT_EQ(script.Asked[0].Buttons, platform::mbOK | platform::mbCancel);
    EXPECT_TRUE(fs::exists(victim / "p.jpg"));
  }
  ScriptedDialogs script;
  script.Answers = {platform::mrOk};
  EXPECT_EQ(DeleteFolderCommand(nullptr, victim.string()), dir.Path().string());
  EXPECT_FALSE(fs::exists(victim));
  const fs::path trash = home.Home() / ".local/share/Trash";
  EXPECT_EQ(vxtest::ReadFile(trash / "files/old/p.jpg"), "photo");
  EXPECT_TRUE(fs::exists(trash / "info/old.trashinfo"));
}

// When the user's trash cannot be made (here HOME is a file), the trash service puts the folder
// into "files" of the current folder; the command brings it back, and never deletes it for good. When its
// name was taken in the meantime, it cannot come back: the user is told where it is.
TEST(FolderCommands, DeleteWithoutAUsableTrashKeepsTheFolder) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "its name taken meanwhile" : "brought back");
    vxtest::TempHome home;
    vxtest::TempDir dir;
    const fs::path victim = dir.Path() / "old";
    fs::create_directory(victim);
    vxtest::WriteFile(victim / "p.jpg", "photo");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.Path());
    vxtest::WriteFile(dir.Path() / "home", "");
    setenv("HOME", (dir.Path() / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.Path() / "home/.local/share").c_str(), 1);
    SetAfterTrashForTests([&](const fs::path&) {
      if (taken) {
        fs::create_directory(victim);
      }
    });
    ScriptedDialogs script;
    script.Answers = {platform::mrOk};
    const std::string after = DeleteFolderCommand(nullptr, victim.string());
    SetAfterTrashForTests(nullptr);
    fs::current_path(cwd);
    ASSERT_EQ(script.Asked.size(), 2u);
    EXPECT_EQ(script.Asked[1].Type, platform::mtError);
    if (!taken) {
      EXPECT_EQ(after, victim.string());
      EXPECT_EQ(vxtest::ReadFile(victim / "p.jpg"), "photo");
      EXPECT_FALSE(fs::exists(dir.Path() / "info/old.trashinfo"));
      EXPECT_EQ(script.Asked[1].Text.toStdString(),
                "The folder \"" + victim.string() + "\" was not deleted: there is no trash for it.");
      continue;
    }
    EXPECT_EQ(after, dir.Path().string());
    EXPECT_EQ(vxtest::ReadFile(dir.Path() / "files/old/p.jpg"), "photo");
    EXPECT_TRUE(fs::is_empty(victim)) << "the folder that took the name is left as it is";
    EXPECT_EQ(script.Asked[1].Text.toStdString(),
              "The folder \"" + victim.string() + "\" is now at \"" + (dir.Path() / "files/old").string() +
                  "\": there is no trash for it, and it could not be moved back (File exists).");
  }
}

// A folder on a card that has no trash it could go to, where the user's own trash is on another drive: the
// user hears what stops it on the card, not how the move to the other drive failed. Needs a private mount
// namespace (root) for a card of its own, a tmpfs: made read-only, or with a top folder only root may
// write (as user nobody, who owns the folder and the one holding it).
TEST(FolderCommands, DeleteOnACardWithoutATrashIsToldTheCardsReason) {
  vxtest::TempDir dir;
  fs::permissions(dir.Path(), static_cast<fs::perms>(0755), fs::perm_options::replace);
  const fs::path card = dir.Path() / "card";
  const fs::path folder = card / "DCIM/100";
  fs::create_directories(card);
  const struct {
    const char* Name;
    bool ReadOnly;
    const char* Reason;
  } rows[] = {
      {"a tmpfs card mounted read-only", true, "Read-only file system"},
      {"a tmpfs card whose top folder only root may write, as user nobody", false,
       "there is no trash for it on its drive"},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each user's own trash.
    const fs::path home = dir.Path() / ("home" + std::to_string(index++));
    fs::create_directories(home);
    vxtest::GiveToNormalUser(home);
    const vxtest::ChildRun run = vxtest::RunInChild([&]() -> std::string {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
        _exit(kNoCard);
      }
      fs::create_directories(folder);
      { std::ofstream(folder / "p.jpg") << "photo"; }
      if (row.ReadOnly) {
        if (mount(nullptr, card.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
          _exit(kNoCard);
        }
      } else {
        vxtest::GiveToNormalUser(card / "DCIM");
        if (!vxtest::BecomeNormalUser()) {
          _exit(kNoCard);
        }
      }
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
      ScriptedDialogs script;
      script.Answers = {platform::mrOk};
      const std::string after = DeleteFolderCommand(nullptr, folder.string());
      std::string told = after == folder.string() ? "" : "(went to " + after + ")\n";
      told += script.Asked.size() == 2 ? script.Asked[1].Text.toStdString() : std::string("(nothing told)");
      if (vxtest::ReadFile(folder / "p.jpg") != "photo") {
        told += "\n(the photo is gone)";
      }
      return told;
    });
    if (run.ExitedWith(kNoCard)) {
      std::printf("[ form     ] %s: skipped, no private mount namespace or other user here\n", row.Name);
      continue;
    }
    std::printf("[ form     ] %s: ran\n", row.Name);
    EXPECT_EQ(run.Told(),
              "The folder \"" + folder.string() + "\" was not deleted: " + std::string(row.Reason) + ".");
  }
}

// A FAT card image made in Work, mounted through fusefat at Work/card in a child of its own (a private
// mount namespace, HOME in Work) where Body runs on it; then unmounted, mounted again and listed, each file
// with what it holds. The child's report: what Body told, then what the card holds. It exits with kNoCard
// where no card could be mounted.
vxtest::ChildRun OnAFatCard(const fs::path& work,
                            const std::function<std::string(const fs::path& card)>& body) {
  return vxtest::RunInChild([&]() -> std::string {
    const fs::path image = work / "card.img";
    const fs::path card = work / "card";
    fs::create_directories(card);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        vxtest::RunTool({"/usr/bin/truncate", "-s", "16M", image.string()}) != 0 ||
        vxtest::RunTool({"/usr/sbin/mkfs.vfat", image.string()}) != 0 || !vxtest::MountFusefat(image, card)) {
      _exit(kNoCard);
    }
    setenv("HOME", (work / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (work / "home/.local/share").c_str(), 1);
    std::string told = body(card);
    // The driver writes the card back as it ends.
    if (!vxtest::UnmountFusefat(image, card)) {
      return told + "\nthe fusefat driver never ended after its unmount";
    }
    if (!vxtest::MountFusefat(image, card)) {
      _exit(kNoCard);
    }
    told += "\nmounted again:";
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(card)) {
      const std::string name = e.path().lexically_relative(card).string();
      files.push_back(e.is_directory() ? name + "/" : name + "=" + vxtest::ReadFile(e.path()));
    }
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      told += " " + f;
    }
    if (!vxtest::UnmountFusefat(image, card)) {
      told += "\nthe fusefat driver never ended after its unmount";
    }
    return told;
  });
}

// On a FAT card mounted through fusefat, whose driver moves a folder by leaving it empty and renames no
// folder onto another: renaming a folder is refused, and so is its move to the trash, with the reason;
// mounted again, the card holds the folder with its photos.
TEST(FolderCommands, OnAFatCardThroughFusefatRenameAndDeleteKeepThePhotos) {
  if (!vxtest::FusefatUsable()) {
    GTEST_SKIP() << "needs root, /dev/fuse and fusefat";
  }
  vxtest::TempDir dir;
  const fs::path folder = dir.Path() / "card" / "DCIM" / "101X";
  const vxtest::ChildRun run = OnAFatCard(dir.Path(), [&](const fs::path&) {
    fs::create_directories(folder);
    vxtest::WriteFile(folder / "IMG_0001.JPG", "first photo");
    vxtest::WriteFile(folder / "IMG_0002.JPG", "second photo");
    std::string told;
    {
      ScriptedDialogs script;
      script.Inputs = {QStringLiteral("Trip")};
      told += "rename: " + RenameFolderCommand(nullptr, folder.string()) + "; ";
      told += script.Asked.empty() ? "(nothing told)" : script.Asked[0].Text.toStdString();
    }
    {
      ScriptedDialogs script;
      script.Answers = {platform::mrOk};
      told += "\ndelete: " + DeleteFolderCommand(nullptr, folder.string()) + "; ";
      told += script.Asked.size() == 2 ? script.Asked[1].Text.toStdString() : std::string("(nothing told)");
    }
    return told;
  });
  if (run.ExitedWith(kNoCard)) {
    GTEST_SKIP() << "no FAT card could be mounted through fusefat here";
  }
  EXPECT_EQ(run.Told(), "rename: " + folder.string() + "; Cant rename folder with such name!\ndelete: " +
                            folder.string() + "; The folder \"" + folder.string() +
                            "\" was not deleted: its drive empties a folder it moves, so it cannot go to the "
                            "trash.\nmounted again: DCIM/ DCIM/101X/ DCIM/101X/IMG_0001.JPG=first photo "
                            "DCIM/101X/IMG_0002.JPG=second photo");
  std::cout << "[          ] ran over a FAT image mounted through fusefat in a private namespace\n";
}

// On the same card, what a delete killed while it tried the drive left beside the folder (made here by
// hand: a folder of our name holding our empty file) goes with the next delete there; one a live program
// holds, one whose file holds a note, and a user's folder holding an empty "f" stay, as the card shows
// mounted again.
TEST(FolderCommands, OnAFatCardThroughFusefatTheNextDeleteTakesWhatAKilledOneLeft) {
  if (!vxtest::FusefatUsable()) {
    GTEST_SKIP() << "needs root, /dev/fuse and fusefat";
  }
  vxtest::TempDir dir;
  const fs::path dcim = dir.Path() / "card" / "DCIM";
  const std::string killed = ".vx-00000000000000a1.tmp";
  const std::string held = ".vx-00000000000000a2.tmp";
  const std::string noted = ".vx-00000000000000a3.tmp";
  const vxtest::ChildRun run = OnAFatCard(dir.Path(), [&](const fs::path&) {
    fs::create_directories(dcim / "101X");
    vxtest::WriteFile(dcim / "101X" / "IMG_0001.JPG", "photo");
    for (const std::string& name : {killed, held, noted, std::string("Trip")}) {
      fs::create_directory(dcim / name);
      vxtest::WriteFile(dcim / name / "f", name == noted ? "note" : "");
    }
    const int holder = open((dcim / held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string told = holder >= 0 && flock(holder, LOCK_EX) == 0 ? "" : "(not held) ";
    {
      ScriptedDialogs script;
      script.Answers = {platform::mrOk};
      DeleteFolderCommand(nullptr, (dcim / "101X").string());
      told += script.Asked.size() == 2 ? script.Asked[1].Text.toStdString() : std::string("(nothing told)");
    }
    close(holder);
    return told;
  });
  if (run.ExitedWith(kNoCard)) {
    GTEST_SKIP() << "no FAT card could be mounted through fusefat here";
  }
  EXPECT_EQ(run.Told(), "The folder \"" + (dcim / "101X").string() +
                            "\" was not deleted: its drive empties a folder it moves, so it cannot go to the "
                            "trash.\nmounted again: DCIM/ DCIM/" +
                            held + "/ DCIM/" + held + "/f= DCIM/" + noted + "/ DCIM/" + noted +
                            "/f=note DCIM/101X/ DCIM/101X/IMG_0001.JPG=photo DCIM/Trip/ DCIM/Trip/f=");
  std::cout << "[          ] ran over a FAT image mounted through fusefat in a private namespace\n";
}

// A folder the user may not take out of its parent (as user "nobody", whose own trash is usable): it stays,
// and the user is told why in the system's words.
TEST(FolderCommands, DeleteRefusedByTheParentIsToldWithTheReason) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: another user";
  }
  vxtest::TempDir dir;
  fs::permissions(dir.Path(), static_cast<fs::perms>(0755), fs::perm_options::replace);
  const fs::path home = dir.Path() / "home";
  const fs::path victim = dir.Path() / "old";
  fs::create_directories(home);
  fs::create_directory(victim);
  vxtest::WriteFile(victim / "p.jpg", "photo");
  vxtest::GiveToNormalUser(home);
  vxtest::GiveToNormalUser(victim);
  const std::string told = vxtest::RunAsNormalUser([&] {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ScriptedDialogs script;
    script.Answers = {platform::mrOk};
    const std::string after = DeleteFolderCommand(nullptr, victim.string());
    return (after == victim.string() ? std::string() : "(went to " + after + ")\n") +
           (script.Asked.size() == 2 ? script.Asked[1].Text.toStdString() : std::string("(nothing told)"));
  });
  EXPECT_EQ(told, "The folder \"" + victim.string() + "\" was not deleted: Permission denied.");
  EXPECT_EQ(vxtest::ReadFile(victim / "p.jpg"), "photo");
}

// The trash cannot take a mount point; it must stay with its content and nothing may be deleted
// in its place. Needs a private mount namespace (root); otherwise the root folder stands in.
TEST(FolderCommands, DeleteLeavesAMountPointAlone) {
  vxtest::TempHome home;
  vxtest::TempDir dir;
  const fs::path mnt = dir.Path() / "card";
  fs::create_directory(mnt);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
      _exit(77);
    }
    { std::ofstream(mnt / "p.jpg") << "photo"; }
    ScriptedDialogs script;
    script.Answers = {platform::mrOk};
    const std::string after = DeleteFolderCommand(nullptr, mnt.string());
    const bool kept = after == mnt.string() && vxtest::ReadFile(mnt / "p.jpg") == "photo" &&
                      script.Asked.size() == 2 &&
                      script.Asked[1].Text.toStdString() ==
                          "The folder \"" + mnt.string() + "\" was not deleted: it is a mount point.";
    umount(mnt.c_str());
    _exit(kept ? 0 : 1);
  }
  int status = 0;
  vxtest::WaitChild(child, &status);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    ScriptedDialogs script;
    script.Answers = {platform::mrOk};
    EXPECT_EQ(DeleteFolderCommand(nullptr, "/"), "/");
    ASSERT_EQ(script.Asked.size(), 2u);
    EXPECT_EQ(script.Asked[1].Text.toStdString(), "The folder \"/\" was not deleted: it is a mount point.");
    GTEST_SKIP() << "no private mount namespace here; checked the root folder instead";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "a mounted card folder was deleted or moved, or not told why it stayed";
  EXPECT_TRUE(fs::is_directory(mnt));
}

}  // namespace
}  // namespace vx
