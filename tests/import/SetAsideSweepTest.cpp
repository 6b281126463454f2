// A move killed while a photo waits under its hidden name for its removal: the next move or import from
// that folder ends that removal, and a file of the user's caught under such a name comes back to its folder
// and is told.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/FileFailures.h"
#include "import/CameraDownload.h"
#include "import/CardCopy.h"
#include "platform/Camera.h"
#include "platform/SourceRemoval.h"
#include "tests/support/CpuBound.h"
#include "tests/support/HookGuards.h"
#include "tests/support/LeakCheckPause.h"
#include "tests/support/TempHome.h"
#include "workspace/browser/MoveThread.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

std::string Move(const std::vector<fs::path>& files, const fs::path& dest) {
  platform::InlineDispatcher gui;
  TProgressProtocol progress;
  const uint64_t id = progress.Start("Moving files", ptMove);
  TMoveThread move(gui, files, dest, TProgressReporter(progress, gui, rrProgress, id));
  move.Execute();
  return MoveFailureMessage(move.Failures());
}

TDeviceOptions DeletingImport(const fs::path& target) {
  TDeviceOptions o;
  o.DownloadPath = target.string();
  o.CreateSubfolder = false;
  o.DeleteAfterImport = true;
  return o;
}

// What takes Photo out of its folder into Target; what it told of files put back.
using NextRun =
    std::function<std::string(const fs::path& card, const fs::path& photo, const fs::path& target)>;

std::string MoveAgain(const fs::path&, const fs::path& photo, const fs::path& target) {
  return Move({photo}, target);
}

std::string CardImport(const fs::path&, const fs::path& photo, const fs::path& target) {
  std::vector<platform::TSetAsideFound> found;
  RunCardCopy({photo.string()}, DeletingImport(target), {}, &found);
  return FoundSetAsideMessage(found);
}

// The card's folder served as a camera by the camera library's Directory Browse driver.
std::string CameraDownload(const fs::path& card, const fs::path&, const fs::path& target) {
  vxtest::LeakCheckPause pause;
  auto backend = platform::MakeGphotoCameraBackend();
  std::vector<platform::TSetAsideFound> found;
  RunCameraDownload(*backend, {"Directory Browse", "disk:" + card.string()}, DeletingImport(target), {},
                    &found);
  return FoundSetAsideMessage(found);
}

std::vector<std::string> OursIn(const fs::path& folder) {
  std::vector<std::string> ours;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(".vx-", 0) == 0) {
      ours.push_back(e.path().filename().string());
    }
  }
  return ours;
}

TEST(SetAsideSweep, NextMoveOrImportEndsWhatAMoveKilledWhileAPhotoWaitedAsideLeft) {
  struct Case {
    const char* Name;
    bool OtherFileCaught;  // another file renamed over the photo just before it was set aside
    const char* LeftUnderItsName;
    std::string Told;
  };
  const Case cases[] = {
      {"the photo aside", false, nullptr, ""},
      {"another file caught aside", true, "other",
       "1 file that a stopped move or import had set aside in a photo's folder is back in it.\nIMG_0001.JPG"},
  };
  struct Run {
    const char* Name;
    NextRun Take;
  };
  const Run runs[] = {{"move", MoveAgain}, {"card import", CardImport}, {"camera download", CameraDownload}};
  for (const Case& c : cases) {
    for (const Run& run : runs) {
      SCOPED_TRACE(std::string(c.Name) + ", then a " + run.Name);
      vxtest::TempDir dir;
      const fs::path card = dir.Path() / "card";
      const fs::path src = card / "DCIM" / "100X";
      const fs::path dst = dir.Path() / "photos";
      fs::create_directories(src);
      fs::create_directories(dst);
      const std::string photo(300000, 'p');
      vxtest::WriteFile(src / "IMG_0001.JPG", photo);
      vxtest::WriteFile(src / "IMG_0002.JPG", "second");
      vxtest::WriteFile(dir.Path() / "other", "other");

      const pid_t child = fork();
      if (child == 0) {
        vxtest::CrossDeviceMoves acrossFileSystems;
        vxtest::RemovalHook hook([&](platform::TRemovalStep step, const fs::path& path, const fs::path&) {
          if (step == platform::TRemovalStep::BeforeSetAside && c.OtherFileCaught) {
            fs::rename(dir.Path() / "other", path);
          } else if (step == platform::TRemovalStep::SetAside) {
            raise(SIGKILL);
          }
        });
        Move({src / "IMG_0001.JPG"}, dst);
        _exit(0);
      }
      int status = 0;
      ASSERT_EQ(vxtest::WaitChild(child, &status), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      ASSERT_EQ(OursIn(src).size(), 1u) << "killed while set aside";
      EXPECT_FALSE(fs::exists(src / "IMG_0001.JPG"));

      vxtest::CrossDeviceMoves acrossFileSystems;
      EXPECT_EQ(run.Take(card, src / "IMG_0002.JPG", dst), c.Told);
      EXPECT_TRUE(OursIn(src).empty());
      EXPECT_TRUE(OursIn(dst).empty());
      EXPECT_TRUE(vxtest::ReadFile(dst / "IMG_0001.JPG") == photo);
      EXPECT_EQ(vxtest::ReadFile(dst / "IMG_0002.JPG"), "second");
      EXPECT_FALSE(fs::exists(src / "IMG_0002.JPG"));
      if (c.LeftUnderItsName != nullptr) {
        EXPECT_EQ(vxtest::ReadFile(src / "IMG_0001.JPG"), c.LeftUnderItsName);
      } else {
        EXPECT_FALSE(fs::exists(src / "IMG_0001.JPG"));
      }
    }
  }
}

}  // namespace
}  // namespace vx
