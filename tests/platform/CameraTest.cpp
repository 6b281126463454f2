// Cameras through libgphoto2's "Directory Browse" driver serving a folder, and the fake backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Camera.h"
#include "tests/support/LeakCheckPause.h"
#include "tests/support/TempHome.h"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;

// Rewinds to offset 0 before reading, because the download leaves the descriptor at the end of
// what it wrote. Reads in 4096-byte pieces until read returns 0 or -1.
std::string ReadFd(int fd) {
  std::string out;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// The folder becomes the camera's storage when it is opened as model "Directory Browse" with port
// "disk:" plus the folder's path.
TEST(Camera, DirectoryBrowseDriverServesAFolderAsACamera) {
  vxtest::LeakCheckPause pause;
  vxtest::TempDir dir;
  fs::path root = dir.Path() / "camera";
  fs::create_directories(root / "DCIM" / "100TEST");
  fs::create_directories(root / "DCIM" / "101TEST");
  // Both folders hold a file named IMG_0001.JPG, so any step that picked items by name alone would
  // find the wrong one.
  std::string first(300000, 'a'), second = "second photo";
  vxtest::WriteFile(root / "DCIM" / "100TEST" / "IMG_0001.JPG", first);
  vxtest::WriteFile(root / "DCIM" / "101TEST" / "IMG_0001.JPG", second);
  vxtest::WriteFile(root / "DCIM" / "101TEST" / "MVI_0002.MOV", "movie");

  auto backend = MakeGphotoCameraBackend();
  std::string error;
  // A model the driver does not know makes Open return null and fill error. The same error string
  // is then reused for the real open.
  EXPECT_EQ(backend->Open({"No Such Model 9000", "disk:" + root.string()}, &error), nullptr);
  EXPECT_FALSE(error.empty());
  auto session = backend->Open({"Directory Browse", "disk:" + root.string()}, &error);
  ASSERT_NE(session, nullptr) << error;

  // Items mixes folders and files. Only the files are kept, as "folder|name", and sorted so the
  // check does not depend on the order the driver lists them in.
  std::vector<CameraItem> items = session->Items();
  std::vector<std::string> files;
  for (const CameraItem& item : items) {
    if (!item.IsFolder) {
      files.push_back(item.Folder + "|" + item.Name);
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files, (std::vector<std::string>{"/DCIM/100TEST|IMG_0001.JPG", "/DCIM/101TEST|IMG_0001.JPG",
                                             "/DCIM/101TEST|MVI_0002.MOV"}));
  // Of the three files, only the two JPGs count as pictures; the MOV is left out.
  EXPECT_EQ(CountPictures(items), 2);
  // A folder comes before what it holds.
  auto at = [&](const std::string& folder, const std::string& name) {
    // Gives the index of the first item with this folder and name, or items.size() when there is
    // none.
    return std::find_if(items.begin(), items.end(),
                        [&](const CameraItem& i) { return i.Folder == folder && i.Name == name; }) -
           items.begin();
  };
  EXPECT_LT(at("/DCIM", "100TEST"), at("/DCIM/100TEST", "IMG_0001.JPG"));

  const CameraItem& big = items[at("/DCIM/100TEST", "IMG_0001.JPG")];
  EXPECT_EQ(big.Size, first.size());
  // The name is split at its dot, and neither part keeps the dot.
  EXPECT_EQ(big.BaseName(), "IMG_0001");
  EXPECT_EQ(big.Extension(), "JPG");
  vxtest::TempDir out;
  int fd = open((out.Path() / "a").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  int last = -1;
  // The callback must report percentages that never go down, ending at 100. Returning true lets
  // the download go on.
  ASSERT_TRUE(session->Download(
      big, fd,
      [&](int p) {
        EXPECT_GE(p, last);
        last = p;
        return true;
      },
      &error))
      << error;
  EXPECT_EQ(last, 100);
  EXPECT_EQ(ReadFd(fd), first);
  close(fd);

  vx::platform::CameraDeleteFailure failure;
  // Only the copy in 101TEST is deleted and its namesake in 100TEST stays, which shows the delete
  // goes by folder as well as name. If it fails, the reason is in failure.Reason.
  ASSERT_TRUE(session->Delete(items[at("/DCIM/101TEST", "IMG_0001.JPG")], &failure)) << failure.Reason;
  EXPECT_FALSE(fs::exists(root / "DCIM" / "101TEST" / "IMG_0001.JPG"));
  EXPECT_TRUE(fs::exists(root / "DCIM" / "100TEST" / "IMG_0001.JPG"));
}

// A look at a camera served from a folder (the import window counting its pictures) leaves what a stopped
// import set aside there as it is; the import's own listing, which tells what it put back, brings it back.
TEST(Camera, OnlyAnImportsListingPutsBackWhatWasSetAside) {
  vxtest::LeakCheckPause pause;
  vxtest::TempDir dir;
  const fs::path folder = dir.Path() / "camera" / "DCIM" / "100TEST";
  fs::create_directories(folder);
  // The photo exists only under the name a stopped import gives a file it sets aside.
  const fs::path aside = folder / SetAsideName("IMG_0001.JPG");
  vxtest::WriteFile(aside, "photo");
  auto backend = MakeGphotoCameraBackend();
  std::string error;
  const DetectedCamera camera{"Directory Browse", "disk:" + (dir.Path() / "camera").string()};
  auto look = backend->Open(camera, &error);
  ASSERT_NE(look, nullptr) << error;
  // A plain open lists no picture, reports nothing set aside, and leaves the set-aside file where
  // it is.
  EXPECT_EQ(CountPictures(look->Items()), 0);
  EXPECT_TRUE(look->FoundSetAside().empty());
  EXPECT_TRUE(fs::exists(aside));
  // The first session is closed before the import opens the same camera.
  look.reset();

  auto import = backend->Open(camera, &error);
  ASSERT_NE(import, nullptr) << error;
  import->SweepSetAsidesWhileListing();
  EXPECT_EQ(CountPictures(import->Items()), 1);
  ASSERT_EQ(import->FoundSetAside().size(), 1u);
  EXPECT_EQ(import->FoundSetAside()[0].File, folder / "IMG_0001.JPG");
  EXPECT_EQ(vxtest::ReadFile(folder / "IMG_0001.JPG"), "photo");
}

TEST(Camera, FakeBackendKeepsTreeOrderAndScriptedFailures) {
  FakeCameraBackend fake;
  FakeCameraBackend::Camera cam;
  cam.Id = {"Fake Cam", "usb:001,002"};
  cam.Files = {{"/DCIM/100A/IMG_1.JPG", "one"},
               {"/DCIM/100A/IMG_2.JPG", std::string(10000, 'x')},
               {"/DCIM/101A/MVI_3.MOV", "movie"}};
  cam.FailDownload = {"/DCIM/100A/IMG_2.JPG"};
  fake.Cameras.push_back(cam);
  std::string error;
  // Same model but a different port gives null, so a camera is matched on both values.
  EXPECT_EQ(fake.Open({"Fake Cam", "usb:009,009"}, &error), nullptr);
  auto session = fake.Open(cam.Id, &error);
  ASSERT_NE(session, nullptr);
  std::vector<std::string> order;
  for (const CameraItem& i : session->Items()) {
    order.push_back(i.Folder + "|" + i.Name + (i.IsFolder ? "/" : ""));
  }
  // A folder comes right before its contents, depth first, from the root "/" down.
  EXPECT_EQ(order, (std::vector<std::string>{"/|DCIM/", "/DCIM|100A/", "/DCIM/100A|IMG_1.JPG",
                                             "/DCIM/100A|IMG_2.JPG", "/DCIM|101A/", "/DCIM/101A|MVI_3.MOV"}));
  vxtest::TempDir out;
  int fd = open((out.Path() / "a").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  // IMG_2 is in FailDownload, so this download fails even with no progress callback.
  EXPECT_FALSE(session->Download({"/DCIM/100A", "IMG_2.JPG", false, 10000}, fd, {}, &error));
  EXPECT_FALSE(session->Download(
      {"/DCIM/100A", "IMG_1.JPG", false, 3}, fd, [](int) { return false; }, &error));
  close(fd);
  // A null failure pointer is accepted. The file is removed from fake.Cameras[0], the backend's
  // own copy of cam.
  EXPECT_TRUE(session->Delete({"/DCIM/100A", "IMG_1.JPG", false, 3}, nullptr));
  EXPECT_EQ(fake.Cameras[0].Files.count("/DCIM/100A/IMG_1.JPG"), 0u);
}

// A picture the camera kept is told with what the camera no longer reports of it, and nothing more.
TEST(Camera, UncheckedReasonNamesWhatTheCameraNoLongerReports) {
  struct Row {
    bool SizeGone;
    bool TimeGone;
    const char* Named;
  };
  // Covers each case where something is gone. When both are gone they are joined with "and".
  const Row rows[] = {{true, false, "size"}, {false, true, "time"}, {true, true, "size and time"}};
  for (const Row& r : rows) {
    EXPECT_EQ(CameraUncheckedReason(r.SizeGone, r.TimeGone),
              std::string("the camera no longer reports its ") + r.Named +
                  ", so it could not be checked as the picture copied");
  }
}

}  // namespace
}  // namespace vx::platform
