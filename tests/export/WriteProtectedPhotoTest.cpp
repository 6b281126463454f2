// A photo whose write permission is off for the user is never replaced by any of the ways the program
// replaces a photo's content: the browser's quarter turn (a multi-page TIFF's too), Apply over the open
// photo, "Replace originals" and an import from a card or a camera that overwrites. Each runs for real as a
// normal user; the photo stays byte-identical and the user is told with its name, as each of them tells its
// other refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/ProgressProtocol.h"
#include "imaging/buffer/BandRunner.h"
#include "import/CameraDownload.h"
#include "import/CardCopy.h"
#include "import/ImportOutcome.h"
#include "import/ImportWorker.h"
#include "platform/Camera.h"
#include "platform/WorkerThread.h"
#include "tests/export/SaveTestSupport.h"
#include "tests/support/NormalUser.h"
#include "workspace/browser/ImageActionsThread.h"

namespace vxtest {
namespace {

// An import into Folder that answers "overwrite" to every name it meets, counting the questions.
struct OverwritingImport {
  explicit OverwritingImport(const fs::path& folder) {
    Options.DownloadPath = folder.string();
    Options.CreateSubfolder = false;
    Hooks.AskOverwrite = [this](const std::string&) {
      ++Asked;
      return vx::TOverwriteAnswer{true, false};
    };
  }
  OverwritingImport(const OverwritingImport&) = delete;
  OverwritingImport& operator=(const OverwritingImport&) = delete;
  // Empty when the one name was asked about once, as it must be.
  std::string AskedOnce() const { return Asked == 1 ? "" : "(asked " + std::to_string(Asked) + " times)"; }

  vx::TDeviceOptions Options;
  vx::TImportWorkerHooks Hooks;
  int Asked = 0;
};

// ImageMagick's mean of every sample, 0..1.
double Mean(const fs::path& File) {
  std::string out;
  EXPECT_EQ(RunArgs({"/usr/bin/identify", "-format", "%[fx:mean]", File.string()}, &out), 0);
  return out.empty() ? 0.0 : std::stod(out);
}

std::string Size(const fs::path& File) {
  std::string out;
  EXPECT_EQ(RunArgs({"/usr/bin/identify", "-format", "%w %h", File.string()}, &out), 0);
  return out;
}

enum class Way {
  TurnJpeg,
  TurnPng,
  TurnTiff,
  Apply,
  ReplaceJpeg,
  ReplaceMotionPhoto,
  ImportOverwrite,
  CameraOverwrite
};

TEST(WriteProtectedPhoto, NeverReplacedAndToldByName) {
  SaveHarness h;
  const fs::path home = h.home.Home();
  const fs::path stage = home / "stage";
  const fs::path photos = home / "photos";
  const fs::path card = home / "card" / "DCIM" / "100X";
  fs::create_directories(stage);
  fs::create_directories(card);
  ASSERT_EQ(chmod(home.c_str(), 0755), 0);
  MakeCameraJpeg(stage / "DSC_0001.JPG", 320, 240, 1, 3);
  ASSERT_EQ(
      RunArgs({"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", (stage / "scan.png").string()}), 0);
  // Three pages of their own sizes.
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "40x30", "xc:red", "-size", "20x50", "xc:blue", "-size",
                     "30x30", "xc:lime", (stage / "pages.tif").string()}),
            0);
  MakeMotionPhoto(stage / "PXL_0001.MP.jpg", stage / "tail.bin");
  MakeCameraJpeg(card / "IMG_0001.JPG", 160, 120, 1, 9);
  fs::copy_file(stage / "DSC_0001.JPG", stage / "IMG_0001.JPG");
  fs::copy_file(stage / "DSC_0001.JPG", stage / "IMG_0002.JPG");
  const std::string fromCard = ReadFile(card / "IMG_0001.JPG");
  // The settings the batches read and write live in this home too.
  GiveToNormalUser(home);

  struct Row {
    const char* what;
    Way way;
    const char* file;
  };
  const Row rows[] = {
      {"browser turn of a JPEG", Way::TurnJpeg, "DSC_0001.JPG"},
      {"browser turn of a PNG", Way::TurnPng, "scan.png"},
      {"browser turn of a multi-page TIFF", Way::TurnTiff, "pages.tif"},
      {"Apply over the open photo", Way::Apply, "DSC_0001.JPG"},
      {"Replace originals of a JPEG", Way::ReplaceJpeg, "DSC_0001.JPG"},
      {"Replace originals of a motion photo", Way::ReplaceMotionPhoto, "PXL_0001.MP.jpg"},
      {"card import answering overwrite", Way::ImportOverwrite, "IMG_0001.JPG"},
      {"camera download answering overwrite", Way::CameraOverwrite, "IMG_0002.JPG"},
  };
  for (const mode_t mode : {mode_t{0444}, mode_t{0555}, mode_t{0644}}) {
    for (const Row& row : rows) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
      SCOPED_TRACE(std::string(row.what) + ", mode " + octal);
      fs::remove_all(photos);
      fs::create_directory(photos);
      const fs::path photo = photos / row.file;
      fs::copy_file(stage / row.file, photo);
      ASSERT_EQ(chmod(photo.c_str(), mode), 0);
      GiveToNormalUser(photos);
      const std::string before = ReadFile(photo);
      const double meanBefore = Mean(photo);

      const std::string told = RunAsNormalUser([&]() -> std::string {
        // Pool threads an earlier test started in this process did not come through the fork.
        vx::SetBandThreadsFailForTests(true);
        switch (row.way) {
          case Way::TurnJpeg:
          case Way::TurnPng:
          case Way::TurnTiff: {
            vx::platform::InlineDispatcher gui;
            vx::TProgressProtocol p;
            const uint64_t id = p.Start("Rotating images", vx::ptRotate);
            vx::TImageActionsThread worker(gui, {photo}, vx::iaRotateRight,
                                           vx::TProgressReporter(p, gui, vx::rrProgress, id));
            worker.Start();
            while (!worker.Finished()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return vx::RotateRefusalMessage(worker.Refusals());
          }
          case Way::Apply: {
            // What the single-photo frame's Apply hands the engine for a JPEG without watermarks.
            vx::TRenderOptions r;
            r.Brightness = 60;
            if (!h.engine->SaveFile(photo.string(), r, true, {})) {
              return "(not started)";
            }
            h.RunToEnd();
            return h.results.empty() ? "(no end)" : vx::SaveBatchMessage(h.results.back());
          }
          case Way::ReplaceJpeg:
          case Way::ReplaceMotionPhoto:
            h.Options().SetReplaceOriginalImages(true);
            h.Options().SetConvertImages(false);
            if (!h.engine->SaveFiles({photo.string()}, std::string())) {
              return "(not started)";
            }
            h.RunToEnd();
            return h.results.empty() ? "(no end)" : vx::SaveBatchMessage(h.results.back());
          case Way::ImportOverwrite: {
            OverwritingImport import(photos);
            const auto results =
                vx::RunCardCopy({(card / "IMG_0001.JPG").string()}, import.Options, import.Hooks);
            return import.AskedOnce() + vx::ImportOutcomeMessage(results, {vx::dtFlash, "card", false});
          }
          case Way::CameraOverwrite: {
            vx::platform::FakeCameraBackend camera;
            camera.Cameras.push_back(
                {{"Fake Cam", "usb:001,004"}, {{"/DCIM/100A/IMG_0002.JPG", fromCard}}, {}, {}});
            OverwritingImport import(photos);
            import.Options.Name = "Fake Cam";
            const auto results =
                vx::RunCameraDownload(camera, camera.Cameras[0].Id, import.Options, import.Hooks);
            return import.AskedOnce() + vx::ImportOutcomeMessage(results, {vx::dtCamera, "camera", false});
          }
        }
        return "(no such way)";
      });

      EXPECT_EQ(FolderNames(photos), std::vector<std::string>{row.file}) << "a file of ours was left";
      if (mode != 0644) {
        EXPECT_TRUE(ReadFile(photo) == before) << "a write-protected photo was replaced";
        EXPECT_EQ(fs::status(photo).permissions() & fs::perms::all, static_cast<fs::perms>(mode));
        std::string reason;
        switch (row.way) {
          case Way::TurnJpeg:
          case Way::TurnPng:
          case Way::TurnTiff:
            reason = "1 photo was not rotated and is left as it was.\n" + std::string(row.file) +
                     ": it could not be written back: Permission denied.";
            EXPECT_EQ(told, reason);
            break;
          case Way::Apply:
          case Way::ReplaceJpeg:
          case Way::ReplaceMotionPhoto:
            EXPECT_EQ(told, "1 photo was not saved: Permission denied.\n" + std::string(row.file));
            break;
          case Way::ImportOverwrite:
          case Way::CameraOverwrite:
            EXPECT_EQ(told, "1 photo was not imported: Permission denied. It stays on the " +
                                std::string(row.way == Way::ImportOverwrite ? "card" : "camera") + ".\n" +
                                row.file);
            break;
        }
        continue;
      }
      EXPECT_EQ(told, "");
      EXPECT_TRUE(ReadFile(photo) != before) << "not replaced";
      switch (row.way) {
        case Way::TurnJpeg:
          EXPECT_EQ(Size(photo), "240 320");
          break;
        case Way::TurnPng:
          EXPECT_EQ(Size(photo), "30 40");
          break;
        case Way::TurnTiff: {
          std::string pages;
          EXPECT_EQ(RunArgs({"/usr/bin/identify", "-format", "%w %h,", photo.string()}, &pages), 0);
          EXPECT_EQ(pages, "30 40,50 20,30 30,");
          break;
        }
        case Way::Apply:
          EXPECT_GT(Mean(photo), meanBefore + 0.1) << "not brightened";
          break;
        case Way::ReplaceJpeg:
          EXPECT_EQ(Identify(photo), "JPEG 320 240 80");
          break;
        case Way::ReplaceMotionPhoto:
          ExpectPictureThenTail(photo, stage / "tail.bin");
          break;
        case Way::ImportOverwrite:
        case Way::CameraOverwrite:
          EXPECT_TRUE(ReadFile(photo) == fromCard) << "not the card's photo";
          break;
      }
    }
  }
}

// "Replace originals" over a batch where photos fail for two reasons: two write-protected ones and a damaged
// one, each alone in its thread, so they are met in any order. The end names every photo under its reason,
// in the batch's order; the photo that could be saved is, and the others stay as they were.
TEST(WriteProtectedPhoto, ReplaceOriginalsNamesEveryPhotoUnderItsReason) {
  SaveHarness h;
  const fs::path home = h.home.Home();
  const fs::path photos = home / "photos";
  fs::create_directories(photos);
  ASSERT_EQ(chmod(home.c_str(), 0755), 0);
  const std::vector<std::string> names = {"IMG_1.JPG", "IMG_2.JPG", "IMG_3.JPG", "IMG_4.JPG"};
  std::vector<std::string> files;
  for (size_t i = 0; i < names.size(); ++i) {
    MakeCameraJpeg(photos / names[i], 160, 120, 1, static_cast<int>(i) + 2);
    files.push_back((photos / names[i]).string());
  }
  WriteFile(photos / "IMG_2.JPG", "not a picture");
  ASSERT_EQ(chmod((photos / "IMG_1.JPG").c_str(), 0444), 0);
  ASSERT_EQ(chmod((photos / "IMG_4.JPG").c_str(), 0444), 0);
  GiveToNormalUser(home);
  std::vector<std::string> before;
  for (const std::string& f : files) {
    before.push_back(ReadFile(f));
  }

  const std::string told = RunAsNormalUser([&]() -> std::string {
    vx::SetBandThreadsFailForTests(true);
    vx::platform::SetProcessorCountForTests(4);
    h.Options().SetReplaceOriginalImages(true);
    h.Options().SetConvertImages(false);
    if (!h.engine->SaveFiles(files, std::string())) {
      return "(not started)";
    }
    h.RunToEnd();
    return h.results.empty() ? "(no end)" : vx::SaveBatchMessage(h.results.back());
  });

  EXPECT_EQ(told,
            "2 photos were not saved: Permission denied.\nIMG_1.JPG\nIMG_4.JPG\n\n"
            "1 photo was not saved: the file could not be read.\nIMG_2.JPG");
  for (size_t i : {0u, 1u, 3u}) {
    EXPECT_TRUE(ReadFile(files[i]) == before[i]) << names[i] << " was replaced";
  }
  EXPECT_TRUE(ReadFile(files[2]) != before[2]) << "the writable photo was not saved";
  EXPECT_EQ(Identify(files[2]), "JPEG 160 120 80");
}

}  // namespace
}  // namespace vxtest
