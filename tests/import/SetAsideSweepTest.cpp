// A move or an import with delete killed while a photo waits under its hidden name for its removal, after
// which the user deletes or damages the copy in the target, or removes the target folder, as one does who
// clears a half-done import to start again. The next move, import or camera download from that card puts
// the photo back under its own name, whole, and says so; an import takes it as any other photo, also from
// a folder where it was the last photo, and says under which names it came back and was imported. Nothing
// is ever lost: the photo may end in both places, never in none. A file of the user's caught under the
// hidden name comes back the same way.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/FileFailures.h"
#include "import/CameraDownload.h"
#include "import/CardCopy.h"
#include "import/ImportOutcome.h"
#include "platform/Camera.h"
#include "platform/FileSearch.h"
#include "platform/SourceRemoval.h"
#include "platform/gui/Dialogs.h"
#include "tests/import/CardRuns.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FusefatCard.h"
#include "tests/support/HookGuards.h"
#include "tests/support/LeakCheckPause.h"
#include "workspace/browser/MoveThread.h"

namespace vxtest {
namespace {

std::vector<std::string> OursIn(const fs::path& folder) {
  std::vector<std::string> ours;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(".vx-", 0) == 0) {
      ours.push_back(e.path().filename().string());
    }
  }
  return ours;
}

const std::string kBack =
    "1 file that a stopped move or import had set aside in a photo's folder is back in it.\nIMG_0001.JPG";
const std::string kCameBackAndImported =
    "1 file that a stopped move or import had set aside in a photo's folder came back and was then "
    "imported.";
const std::string kImported = kCameBackAndImported + "\nIMG_0001.JPG: imported as \"IMG_0001.JPG\".";
const std::string kQuestion = "File IMG_0001.JPG already exists. Do you want to overwrite it?\n--\n";

// What was killed while the photo waited aside.
enum class Killed { Move, Import };
// What was under the hidden name when the run was killed.
enum class Caught { Photo, UsersFile };
// What the user did to the target before the next run.
enum class Meanwhile { Nothing, CopyDeleted, CopyTruncated, TargetFolderGone };
// The next run from the card.
enum class Next { MoveAnother, Import, ImportDeleting, CameraDeleting };

class SetAsideSweep : public ImportFixture {
 protected:
  // Kills Run in a child at the moment the photo (or, Caught::UsersFile, a file of the user's renamed over
  // it just before) lies under its hidden name.
  void KillWhileAside(Caught caught, const std::function<void()>& run) {
    const pid_t child = fork();
    if (child == 0) {
      vxtest::CrossDeviceMoves acrossFileSystems;
      vxtest::RemovalHook hook([&](vx::platform::TRemovalStep step, const fs::path& path, const fs::path&) {
        if (step == vx::platform::TRemovalStep::BeforeSetAside && caught == Caught::UsersFile) {
          fs::rename(users_, path);
        } else if (step == vx::platform::TRemovalStep::SetAside) {
          raise(SIGKILL);
        }
      });
      run();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(vxtest::WaitChild(child, &status), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  // Everything the user was told, one message after another.
  std::string Told() const {
    std::string out;
    for (const auto& q : dialogs_.Asked) {
      out += (out.empty() ? "" : "\n--\n") + q.Text.toStdString();
    }
    return out;
  }

  // The whole import of the card through the import manager: the search, then the copy.
  std::string ImportTheCard(bool deleteAfter) {
    UseOneCard(card_);
    Configure(deleteAfter);
    Import().StartImport();
    RunToEnd();
    return Told();
  }

  std::string DownloadFromTheCardAsACamera() {
    vxtest::LeakCheckPause pause;
    auto backend = vx::platform::MakeGphotoCameraBackend();
    std::vector<vx::platform::TSetAsideFound> found;
    vx::TCameraDownloadHooks hooks;
    hooks.AskOverwrite = [](const std::string&) { return vx::TOverwriteAnswer{false, false}; };
    const std::vector<vx::TCameraDownloadFile> results =
        vx::RunCameraDownload(*backend, {"Directory Browse", "disk:" + card_.string()},
                              DeletingImport(download_.Path()), hooks, &found);
    shownAs_ = vx::ImportOutcomeIcon(results, found);
    return vx::ImportOutcomeMessage(results, {vx::dtCamera, "Directory Browse", false}, found);
  }

  // The icon the end message of the last import or camera download shows.
  vx::platform::TMsgDlgType ShownAs(Next next) const {
    return next == Next::CameraDeleting ? shownAs_ : dialogs_.Asked.back().Type;
  }

  vx::platform::ScriptedDialogs dialogs_;
  vx::platform::TMsgDlgType shownAs_ = vx::platform::mtInformation;
  TempDir elsewhere_;
  fs::path users_ = elsewhere_.Path() / "users-file";
};

TEST_F(SetAsideSweep, ThePhotoComesBackWholeAndToldWhateverBecameOfItsCopy) {
  const std::string photo = Noise(300000, 7);
  struct Row {
    Killed killed;
    Caught caught;
    Meanwhile meanwhile;
  };
  std::vector<Row> rows;
  for (const Killed killed : {Killed::Move, Killed::Import}) {
    for (const Meanwhile meanwhile :
         {Meanwhile::CopyDeleted, Meanwhile::CopyTruncated, Meanwhile::TargetFolderGone}) {
      rows.push_back({killed, Caught::Photo, meanwhile});
    }
    rows.push_back({killed, Caught::UsersFile, Meanwhile::Nothing});
  }
  const char* const nextNames[] = {"a move of another photo", "an import", "an import with delete",
                                   "a camera download with delete"};
  const char* const meanwhileNames[] = {"nothing", "the copy deleted", "the copy truncated",
                                        "the target folder removed"};
  for (const Row& row : rows) {
    for (const Next next : {Next::MoveAnother, Next::Import, Next::ImportDeleting, Next::CameraDeleting}) {
      SCOPED_TRACE(std::string(row.killed == Killed::Move ? "move" : "import with delete") + " killed with " +
                   (row.caught == Caught::Photo ? "the photo" : "a user's file") + " aside, then " +
                   meanwhileNames[static_cast<int>(row.meanwhile)] + ", then " +
                   nextNames[static_cast<int>(next)]);
      dialogs_.Asked.clear();
      fs::remove_all(card_ / "DCIM");
      fs::remove_all(download_.Path());
      fs::create_directories(download_.Path());
      const fs::path folder = card_ / "DCIM" / "100X";
      const fs::path source = folder / "IMG_0001.JPG";
      Spit(source, photo);
      // A move takes photos of one folder; an import walks the whole card, so the photo aside is the last
      // one in its folder.
      const fs::path other = (next == Next::MoveAnother ? folder : card_ / "DCIM" / "101X") / "IMG_0002.JPG";
      Spit(other, "second");
      Spit(users_, "the user's own");

      KillWhileAside(row.caught, [&] {
        if (row.killed == Killed::Move) {
          MoveWithTheBrowser({source}, download_.Path());
        } else {
          vx::RunCardCopy({source.string()}, DeletingImport(download_.Path()), {});
        }
      });
      ASSERT_EQ(OursIn(folder).size(), 1u) << "killed while aside";
      ASSERT_FALSE(fs::exists(source));
      ASSERT_TRUE(ReadFile(download_.Path() / "IMG_0001.JPG") == photo);
      const fs::path copy = download_.Path() / "IMG_0001.JPG";
      switch (row.meanwhile) {
        case Meanwhile::Nothing:
          break;
        case Meanwhile::CopyDeleted:
          fs::remove(copy);
          break;
        case Meanwhile::CopyTruncated:
          fs::resize_file(copy, 1000);
          break;
        case Meanwhile::TargetFolderGone:
          fs::remove_all(download_.Path());
          break;
      }

      std::string told;
      const TempDir moved;
      switch (next) {
        case Next::MoveAnother: {
          vxtest::CrossDeviceMoves acrossFileSystems;
          told = MoveWithTheBrowser({other}, moved.Path());
          break;
        }
        case Next::Import:
          told = ImportTheCard(false);
          break;
        case Next::ImportDeleting:
          told = ImportTheCard(true);
          break;
        case Next::CameraDeleting:
          fs::create_directories(download_.Path());
          told = DownloadFromTheCardAsACamera();
          break;
      }

      EXPECT_TRUE(OursIn(folder).empty());
      const std::string was = row.caught == Caught::Photo ? photo : "the user's own";
      // An import whose target still holds a file of that name asks first, and the answer was no; else it
      // imports what came back, and says so. What came back stays on the card unless the next run imported
      // it and took it off.
      const bool targetHeldIt =
          row.meanwhile == Meanwhile::Nothing || row.meanwhile == Meanwhile::CopyTruncated;
      const bool cardImport = next == Next::Import || next == Next::ImportDeleting;
      const bool imported = next != Next::MoveAnother && !targetHeldIt;
      EXPECT_EQ(told, (cardImport && targetHeldIt ? kQuestion : "") + (imported ? kImported : kBack));
      if (next != Next::MoveAnother) {
        EXPECT_EQ(ShownAs(next), vx::platform::mtWarning) << "nothing failed";
      }
      if (next == Next::MoveAnother || next == Next::Import || targetHeldIt) {
        EXPECT_TRUE(ReadFile(source) == was);
      } else {
        EXPECT_FALSE(fs::exists(source));
      }
      if (imported) {
        EXPECT_TRUE(ReadFile(copy) == was) << "imported whole, under the name told";
      }
      if (row.caught == Caught::UsersFile) {
        EXPECT_TRUE(ReadFile(copy) == photo) << "the photo's copy is never replaced by the user's file";
      }
      EXPECT_EQ(fs::exists(other), next == Next::Import);
    }
  }
}

// The sweep cannot tell whether the name a file came back under was its own: a photo beside a file that
// took its name meanwhile, or whose long name was shortened to fit the hidden one, comes back under another
// name, and a file of the user's that only looked like a hidden name of ours is renamed. Imported by the
// same run, it lands in the download folder under that name, a photo beside the copy the stopped run made
// of it: it is told by the name it came back under and the name it was imported as, whether or not the
// import then took it off the card.
TEST_F(SetAsideSweep, WhatCameBackAndWasImportedIsToldUnderBothNames) {
  const std::string photo = Noise(200000, 8);
  const fs::path folder = card_ / "DCIM" / "100X";
  const std::string longName = std::string(250, 'n') + ".JPG";
  const std::string shortened = std::string(237, 'n') + ".JPG";
  const std::string users = "the user's own";
  struct Case {
    const char* What;
    // The photo's name when the run that set it aside was killed; empty: the user's file, no run stopped.
    std::string Photo;
    // A file that took the photo's name on the card meanwhile.
    std::string Taking;
    std::string CameBackAs;
    std::string Line;
  };
  const Case cases[] = {
      {"a photo beside a new file under its name", "IMG_0001.JPG", "IMG_0001.JPG", "IMG_0001 (2).JPG",
       "IMG_0001 (2).JPG: imported as \"IMG_0001 (2).JPG\"; its name \"IMG_0001.JPG\" was taken, so it came "
       "back under this one."},
      {"a photo whose long name was shortened", longName, "", shortened,
       shortened + ": imported as \"" + shortened + "\"."},
      {"a user's file named like a hidden one", "", "", "IMG_0005.JPG",
       "IMG_0005.JPG: imported as \"IMG_0005.JPG\"."},
  };
  const char* const nextNames[] = {"", "an import", "an import with delete", "a camera download with delete"};
  for (const Case& c : cases) {
    for (const Next next : {Next::Import, Next::ImportDeleting, Next::CameraDeleting}) {
      SCOPED_TRACE(std::string(c.What) + ", then " + nextNames[static_cast<int>(next)]);
      dialogs_.Asked.clear();
      fs::remove_all(card_ / "DCIM");
      fs::remove_all(download_.Path());
      fs::create_directories(download_.Path());
      if (c.Photo.empty()) {
        Spit(folder / vx::platform::SetAsideName("IMG_0005.JPG"), users);
      } else {
        const fs::path source = folder / c.Photo;
        Spit(source, photo);
        KillWhileAside(Caught::Photo,
                       [&] { vx::RunCardCopy({source.string()}, DeletingImport(download_.Path()), {}); });
        ASSERT_EQ(OursIn(folder).size(), 1u) << "killed while aside";
        ASSERT_TRUE(ReadFile(download_.Path() / c.Photo) == photo);
      }
      if (!c.Taking.empty()) {
        Spit(folder / c.Taking, "a new photo");
      }

      const std::string told = next == Next::CameraDeleting ? DownloadFromTheCardAsACamera()
                                                            : ImportTheCard(next == Next::ImportDeleting);

      // The new file meets the stopped run's copy in the target: the card import asks, and is told no.
      const bool asked = next != Next::CameraDeleting && !c.Taking.empty();
      EXPECT_EQ(told, (asked ? kQuestion : "") + kCameBackAndImported + "\n" + c.Line);
      EXPECT_EQ(ShownAs(next), vx::platform::mtWarning) << "nothing failed";
      const std::string was = c.Photo.empty() ? users : photo;
      EXPECT_TRUE(ReadFile(download_.Path() / c.CameBackAs) == was) << "imported under the name told";
      if (!c.Photo.empty()) {
        EXPECT_TRUE(ReadFile(download_.Path() / c.Photo) == photo) << "the stopped run's copy";
      }
      EXPECT_TRUE(OursIn(folder).empty());
      if (next == Next::Import) {
        EXPECT_TRUE(ReadFile(folder / c.CameBackAs) == was);
      } else {
        EXPECT_FALSE(fs::exists(folder / c.CameBackAs));
      }
      if (!c.Taking.empty()) {
        EXPECT_EQ(ReadFile(folder / c.Taking), "a new photo");
      }
    }
  }
}

// A file that could not be put back (its name and a hundred free names beside it taken) is told with the
// error icon: it is still out of view. What only came back is told with a warning (above).
TEST_F(SetAsideSweep, WhatCouldNotBePutBackIsToldAsAnError) {
  const fs::path folder = card_ / "DCIM" / "100X";
  Spit(folder / "IMG_0001.JPG", "a photo");
  Spit(folder / vx::platform::SetAsideName("NOTES.TXT"), "the user's own");
  Spit(folder / "NOTES.TXT", "other notes");
  for (int n = 2; n <= 101; ++n) {
    Spit(folder / ("NOTES (" + std::to_string(n) + ").TXT"), "other notes");
  }
  EXPECT_EQ(
      ImportTheCard(false),
      "1 file that a stopped move or import had set aside in a photo's folder could not be put back; it "
      "stays there under a hidden name.\n"
      "NOTES.TXT: File exists; its hidden name is \".vx-aside.NOTES.TXT.tmp\".");
  EXPECT_EQ(dialogs_.Asked.back().Type, vx::platform::mtError);
  EXPECT_EQ(ReadFile(folder / vx::platform::SetAsideName("NOTES.TXT")), "the user's own");
  EXPECT_EQ(ReadFile(download_.Path() / "IMG_0001.JPG"), "a photo");
}

constexpr int kNoFatCard = 3;

// The same on a FAT card mounted through fusefat, unmounted and mounted again between the killed run and
// the next import, as a card pulled and put back: its files get their numbers afresh at each mount, so
// nothing about the file under the hidden name can be told from them. The photo, or the file of the user's
// caught aside, comes back under its name, whole, is told, and the photo is imported again; the user's file
// never takes the place of the photo's copy.
TEST(SetAsideOnAFatCard, MountedAgainEverythingComesBackAndIsTold) {
  if (!vxtest::FusefatUsable()) {
    GTEST_SKIP() << "needs root, /dev/fuse and fusefat; SetAsideSweep ran over a folder instead";
  }
  TempDir work;
  const fs::path image = work.Path() / "card.img";
  const fs::path mount = work.Path() / "card";
  const fs::path target = work.Path() / "target";
  const std::string photo = Noise(300000, 9);
  const vxtest::ChildRun run = vxtest::RunInChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(kNoFatCard);
    }
    fs::create_directories(mount);
    auto mountCard = [&] { return vxtest::MountFusefat(image, mount); };
    std::string report;
    // A driver that never ended leaves the card unwritten: told, so the report differs.
    auto unmountCard = [&] {
      if (!vxtest::UnmountFusefat(image, mount)) {
        report += "the fusefat driver never ended after its unmount\n";
      }
    };
    for (const Killed killed : {Killed::Move, Killed::Import}) {
      for (const Caught caught : {Caught::Photo, Caught::UsersFile}) {
        report += std::string(killed == Killed::Move ? "move" : "import") + " killed with " +
                  (caught == Caught::Photo ? "the photo" : "a user's file") + " aside\n";
        fs::remove_all(target);
        fs::create_directories(target);
        fs::remove(image);
        if (RunTool({"/usr/bin/truncate", "-s", "16M", image.string()}) != 0 ||
            RunTool({"/usr/sbin/mkfs.vfat", "-n", "CARD01", image.string()}) != 0 || !mountCard()) {
          _exit(kNoFatCard);
        }
        const fs::path folder = mount / "DCIM" / "100X";
        const fs::path source = folder / "IMG_0001.JPG";
        Spit(source, photo);
        Spit(folder / "NOTES.TXT", "the user's own");
        Spit(mount / "DCIM" / "101X" / "IMG_0002.JPG", "second");
        const pid_t child = fork();
        if (child == 0) {
          vxtest::RemovalHook hook(
              [&](vx::platform::TRemovalStep step, const fs::path& path, const fs::path&) {
                if (step == vx::platform::TRemovalStep::BeforeSetAside && caught == Caught::UsersFile) {
                  fs::rename(folder / "NOTES.TXT", path);
                } else if (step == vx::platform::TRemovalStep::SetAside) {
                  raise(SIGKILL);
                }
              });
          if (killed == Killed::Move) {
            MoveWithTheBrowser({source}, target);
          } else {
            vx::RunCardCopy({source.string()}, DeletingImport(target), {});
          }
          _exit(0);
        }
        int status = 0;
        vxtest::WaitChild(child, &status);
        report += WIFSIGNALED(status) ? "killed; hidden: " : "not killed; hidden: ";
        for (const std::string& name : OursIn(folder)) {
          report += name + " ";
        }
        report += "\n";
        unmountCard();
        if (caught == Caught::Photo) {
          fs::remove(target / "IMG_0001.JPG");
        }
        if (!mountCard()) {
          _exit(kNoFatCard);
        }

        report += "told: " + SearchAndImportKeeping(mount, target, "CARD01") + "\n";
        report += "hidden now: " + std::to_string(OursIn(folder).size()) + "\n";
        report +=
            "on the card: " + std::string(ReadFile(source) == photo ? "the photo" : ReadFile(source)) + "\n";
        report += "in the target: " +
                  std::string(ReadFile(target / "IMG_0001.JPG") == photo ? "the photo" : "something else") +
                  "\n";
        unmountCard();
      }
    }
    return report;
  });
  if (run.ExitedWith(kNoFatCard)) {
    GTEST_SKIP() << "no FAT card could be mounted through fusefat here";
  }
  std::string expected;
  for (const char* killed : {"move", "import"}) {
    for (const bool photoAside : {true, false}) {
      // The photo's copy was removed from the target, so the import takes it again; the user's file meets
      // the photo's copy there and is not imported.
      expected += std::string(killed) + " killed with " + (photoAside ? "the photo" : "a user's file") +
                  " aside\nkilled; hidden: " + vx::platform::SetAsideName("IMG_0001.JPG") +
                  " \ntold: " + (photoAside ? kImported : kBack) +
                  "\nhidden now: 0\non the card: " + (photoAside ? "the photo" : "the user's own") +
                  "\nin the target: the photo\n";
    }
  }
  EXPECT_EQ(run.Told(), expected);
  std::cout << "[          ] ran over a FAT image mounted through fusefat in a private namespace\n";
}

}  // namespace
}  // namespace vxtest
