// A photo changed on its card or camera after it was copied (the same file rewritten in place with its size
// kept, as a phone or camera app writing a rating does) never leaves with it: the card import, the move and
// the camera download each keep it where it was, with what it holds now, and say it changed; its copy holds
// what was copied.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "import/CameraDownload.h"
#include "import/CardCopy.h"
#include "import/ImportOutcome.h"
#include "platform/Camera.h"
#include "tests/import/CardRuns.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/HookGuards.h"
#include "tests/support/LeakCheckPause.h"
#include "workspace/browser/MoveThread.h"

namespace vxtest {
namespace {

// Eleven bytes of the photo written anew, its size kept.
void Rate(const fs::path& photo) {
  const int fd = open(photo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "rating=5***", 11, 100), 11);
  close(fd);
}

// The hook between a camera download's downloads and its deletes, for the guard's lifetime.
class BeforeCameraDeletes {
 public:
  explicit BeforeCameraDeletes(std::function<void()> hook) {
    vx::SetBeforeCameraDeletesForTests(std::move(hook));
  }
  ~BeforeCameraDeletes() { vx::SetBeforeCameraDeletesForTests({}); }
  BeforeCameraDeletes(const BeforeCameraDeletes&) = delete;
  BeforeCameraDeletes& operator=(const BeforeCameraDeletes&) = delete;
};

std::string DownloadFrom(const fs::path& card, const fs::path& target) {
  vxtest::LeakCheckPause pause;
  auto backend = vx::platform::MakeGphotoCameraBackend();
  const std::vector<vx::TCameraDownloadFile> results = vx::RunCameraDownload(
      *backend, {"Directory Browse", "disk:" + card.string()}, DeletingImport(target), {});
  return vx::ImportOutcomeMessage(results, {vx::dtCamera, "Directory Browse", false});
}

TEST(ChangedAfterCopy, PhotoRewrittenInPlaceStaysAndIsTold) {
  enum class When { AtTheRemoval, BetweenDownloadsAndDeletes };
  struct Case {
    const char* Name;
    When Changed;
    std::function<std::string(const fs::path& card, const fs::path& photo, const fs::path& target)> Run;
    std::string Told;
  };
  const std::string card =
      "1 photo was imported but could not be deleted from the card: it changed on the card after it was "
      "copied. It stays on the card.\nIMG_0001.JPG";
  const std::string camera =
      "1 photo was imported but could not be deleted from the camera: it changed on the camera after it was "
      "copied. It stays on the camera.\nIMG_0001.JPG";
  const Case cases[] = {
      {"card import", When::AtTheRemoval,
       [](const fs::path&, const fs::path& photo, const fs::path& target) {
         return vx::ImportOutcomeMessage(vx::RunCardCopy({photo.string()}, DeletingImport(target), {}),
                                         {vx::dtFlash, "CARD", false});
       },
       card},
      {"move", When::AtTheRemoval,
       [](const fs::path&, const fs::path& photo, const fs::path& target) {
         vxtest::CrossDeviceMoves acrossFileSystems;
         return MoveWithTheBrowser({photo}, target);
       },
       "1 photo was copied to \"TARGET\" but could not be removed from its folder; the copy stays.\n"
       "IMG_0001.JPG: it changed after it was copied."},
      {"camera served from a folder, changed at its removal", When::AtTheRemoval,
       [](const fs::path& root, const fs::path&, const fs::path& target) {
         return DownloadFrom(root, target);
       },
       camera},
      {"camera served from a folder, changed before the deletes", When::BetweenDownloadsAndDeletes,
       [](const fs::path& root, const fs::path&, const fs::path& target) {
         return DownloadFrom(root, target);
       },
       camera},
      {"camera of its own, changed before the deletes", When::BetweenDownloadsAndDeletes,
       [](const fs::path& root, const fs::path&, const fs::path& target) {
         PlainCameras plain;
         return DownloadFrom(root, target);
       },
       camera},
  };
  const std::string photo = Noise(50000, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir root;
    TempDir target;
    const fs::path source = root.Path() / "DCIM" / "100X" / "IMG_0001.JPG";
    Spit(source, photo);
    // A time of its own, so that a rewrite within the clock's next tick still shows.
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    RemovalHook atRemoval([&](vx::platform::TRemovalStep step, const fs::path& path, const fs::path&) {
      if (c.Changed == When::AtTheRemoval && step == vx::platform::TRemovalStep::BeforeSetAside) {
        Rate(path);
      }
    });
    BeforeCameraDeletes beforeDeletes([&] {
      if (c.Changed == When::BetweenDownloadsAndDeletes) {
        Rate(source);
      }
    });
    const std::string told = c.Run(root.Path(), source, target.Path());
    std::string expected = c.Told;
    if (const size_t at = expected.find("TARGET"); at != std::string::npos) {
      expected.replace(at, 6, target.Path().string());
    }
    EXPECT_EQ(told, expected);
    if (!fs::exists(source)) {
      ADD_FAILURE() << "the changed photo left with its copy";
      continue;
    }
    std::string rated = photo;
    rated.replace(100, 11, "rating=5***");
    EXPECT_TRUE(ReadFile(source) == rated);
    EXPECT_TRUE(ReadFile(target.Path() / "IMG_0001.JPG") == photo) << "the copy holds what was copied";
  }
}

// A camera of its own that reported a picture's size and time as it was downloaded but reports nothing of it
// before the delete (its report fails) keeps the picture: nothing shows it is still the picture copied. The
// import says why, and never that the camera, which still opens and lists the picture's folder, was
// disconnected.
TEST(ChangedAfterCopy, PictureTheCameraNoLongerReportsStays) {
  TempDir root;
  TempDir target;
  const fs::path source = root.Path() / "DCIM" / "100X" / "IMG_0001.JPG";
  const std::string photo = Noise(50000, 6);
  Spit(source, photo);
  // Between the downloads and the deletes the camera's report of the picture fails: the camera library's
  // folder driver reports nothing of a name that leads nowhere.
  BeforeCameraDeletes beforeDeletes([&] {
    fs::remove(source);
    fs::create_symlink("nowhere", source);
  });
  PlainCameras plain;
  vxtest::LeakCheckPause pause;
  auto backend = vx::platform::MakeGphotoCameraBackend();
  EXPECT_EQ(CameraImportThreadOver(*backend, root.Path(), target.Path()),
            "1 photo was imported but could not be deleted from the camera: the camera no longer reports its "
            "size and time, so it could not be checked as the picture copied. It stays on the camera.\n"
            "IMG_0001.JPG");
  EXPECT_TRUE(fs::is_symlink(source)) << "deleted unchecked";
  EXPECT_TRUE(ReadFile(target.Path() / "IMG_0001.JPG") == photo);
}

}  // namespace
}  // namespace vxtest
