// Folder commands with scripted answers: what is created, renamed and trashed, and what is asked.
#include "tests/support/CpuBound.h"
#include "workspace/browser/FolderCommands.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/gui/Dialogs.h"
#include "tests/support/NormalUser.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using platform::ScriptedDialogs;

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
// into "files" of the current folder; the command brings it back, and never deletes it for good.
TEST(FolderCommands, DeleteWithoutAUsableTrashKeepsTheFolder) {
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
  ScriptedDialogs script;
  script.Answers = {platform::mrOk};
  EXPECT_EQ(DeleteFolderCommand(nullptr, victim.string()), victim.string());
  fs::current_path(cwd);
  EXPECT_EQ(vxtest::ReadFile(victim / "p.jpg"), "photo");
  EXPECT_FALSE(fs::exists(dir.Path() / "info/old.trashinfo"));
  ASSERT_EQ(script.Asked.size(), 2u);
  EXPECT_EQ(script.Asked[1].Type, platform::mtError);
  EXPECT_EQ(script.Asked[1].Text.toStdString(),
            "The folder \"" + victim.string() + "\" was not deleted: there is no trash for it.");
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
