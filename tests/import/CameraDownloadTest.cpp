// Camera downloads over the fake backend and over libgphoto2's Directory Browse driver.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "import/CameraDownload.h"
#include "import/ImportOutcome.h"
#include "platform/OwnTemporaries.h"
#include "tests/support/LeakCheckPause.h"
#include "tests/support/RefusedNaming.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using platform::CameraItem;
using platform::DetectedCamera;
using platform::FakeCameraBackend;

struct Recorded {
  std::vector<int> values;
  std::vector<std::string> asked;
  std::vector<std::string> folderErrors;
};

TCameraDownloadHooks Hooks(Recorded& rec, std::vector<TOverwriteAnswer> answers = {},
                           const std::atomic<bool>* cancel = nullptr) {
  TCameraDownloadHooks hooks;
  hooks.Report = [&rec](int value, const std::string&) {
    rec.values.push_back(value);
    return true;
  };
  auto queue = std::make_shared<std::vector<TOverwriteAnswer>>(std::move(answers));
  hooks.AskOverwrite = [&rec, queue](const std::string& name) {
    rec.asked.push_back(name);
    TOverwriteAnswer a = queue->empty() ? TOverwriteAnswer{} : queue->front();
    if (!queue->empty()) {
      queue->erase(queue->begin());
    }
    return a;
  };
  hooks.FolderError = [&rec](const std::string& m) { rec.folderErrors.push_back(m); };
  hooks.Cancel = cancel;
  return hooks;
}

TDeviceOptions Options(const fs::path& download, bool deleteAfter) {
  TDeviceOptions o;
  o.Name = "Fake Cam";
  o.DownloadPath = download.string();
  o.CreateSubfolder = false;
  o.DeleteAfterImport = deleteAfter;
  return o;
}

FakeCameraBackend::Camera TenPictures() {
  FakeCameraBackend::Camera cam;
  cam.Id = {"Fake Cam", "usb:001,004"};
  for (int i = 1; i <= 10; ++i) {
    cam.Files["/DCIM/100A/IMG_" + std::to_string(i) + ".JPG"] =
        "photo " + std::to_string(i) + std::string(5000, 'p');
  }
  return cam;
}

TEST(CameraDownload, OverwriteCancelWithDoNotAskKeepsThoseOnTheCamera) {
  vxtest::TempDir dir;
  FakeCameraBackend fake;
  fake.Cameras.push_back(TenPictures());
  fake.Cameras[0].Files["/DCIM/100A/MVI_11.MOV"] = "movie";
  for (int i : {2, 5, 9}) {
    vxtest::WriteFile(dir.Path() / ("IMG_" + std::to_string(i) + ".JPG"), "old");
  }
  Recorded rec;
  auto results = RunCameraDownload(fake, fake.Cameras[0].Id, Options(dir.Path(), true),
                                   Hooks(rec, {TOverwriteAnswer{false, true}}));
  EXPECT_EQ(rec.asked, (std::vector<std::string>{"IMG_2.JPG"}));
  int downloaded = 0;
  for (const auto& r : results) {
    downloaded += r.Downloaded;
    EXPECT_EQ(r.Downloaded, r.Deleted) << r.Item;
  }
  EXPECT_EQ(downloaded, 7);
  for (int i = 1; i <= 10; ++i) {
    std::string name = "IMG_" + std::to_string(i) + ".JPG";
    bool existed = i == 2 || i == 5 || i == 9;
    EXPECT_EQ(vxtest::ReadFile(dir.Path() / name),
              existed ? "old" : "photo " + std::to_string(i) + std::string(5000, 'p'));
    EXPECT_EQ(fake.Cameras[0].Files.count("/DCIM/100A/" + name), existed ? 1u : 0u) << name;
  }
  // The video is neither downloaded nor deleted.
  EXPECT_EQ(fake.Cameras[0].Files.count("/DCIM/100A/MVI_11.MOV"), 1u);
  EXPECT_FALSE(fs::exists(dir.Path() / "MVI_11.MOV"));
  // Download values rise to 100, then deletion values above it up to 200.
  auto hundred = std::find(rec.values.begin(), rec.values.end(), 100);
  ASSERT_NE(hundred, rec.values.end());
  EXPECT_TRUE(std::is_sorted(rec.values.begin(), rec.values.end()));
  EXPECT_GT(*(hundred + 1), 100);
  EXPECT_LE(rec.values.back(), 200);
  // Nothing half-written is left beside the photos.
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    EXPECT_FALSE(platform::IsOwnTemporaryName(e.path().filename().string())) << e.path();
  }
}

TEST(CameraDownload, SameNameInTwoFoldersGetsANumberedNameAndBothLeave) {
  vxtest::TempDir dir;
  FakeCameraBackend fake;
  FakeCameraBackend::Camera cam;
  cam.Id = {"Fake Cam", "usb:1"};
  cam.Files = {{"/DCIM/100TEST/IMG_0001.JPG", "first"}, {"/DCIM/101TEST/IMG_0001.JPG", "second"}};
  fake.Cameras.push_back(cam);
  Recorded rec;
  RunCameraDownload(fake, cam.Id, Options(dir.Path(), true), Hooks(rec));
  EXPECT_TRUE(rec.asked.empty());
  EXPECT_EQ(vxtest::ReadFile(dir.Path() / "IMG_0001.JPG"), "first");
  EXPECT_EQ(vxtest::ReadFile(dir.Path() / "IMG_0001 (2).JPG"), "second");
  EXPECT_TRUE(fake.Cameras[0].Files.empty());
}

// A download is an ordinary data file of the user's: 0666 less the umask, not the private temporary file
// it was fetched into.
TEST(CameraDownload, DownloadsAreOrdinaryDataFiles) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    vxtest::TempDir dir;
    FakeCameraBackend fake;
    FakeCameraBackend::Camera cam;
    cam.Id = {"Fake Cam", "usb:1"};
    cam.Files = {{"/DCIM/100TEST/IMG_0001.JPG", "first"}};
    fake.Cameras.push_back(cam);
    Recorded rec;
    {
      const vxtest::ScopedUmask umask(mask);
      RunCameraDownload(fake, cam.Id, Options(dir.Path(), false), Hooks(rec));
    }
    struct stat st {};
    ASSERT_EQ(stat((dir.Path() / "IMG_0001.JPG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
  }
}

TEST(CameraDownload, CancelFailureAndAbsentCameraDeleteNothingNotDownloaded) {
  {  // Cancel during the third picture: 100 is still reported, nothing is deleted.
    vxtest::TempDir dir;
    FakeCameraBackend fake;
    fake.Cameras.push_back(TenPictures());
    std::atomic<bool> cancel{false};
    fake.BeforeDownload = [&](const std::string& path) {
      if (path == "/DCIM/100A/IMG_3.JPG") {
        cancel = true;
      }
    };
    Recorded rec;
    auto results =
        RunCameraDownload(fake, fake.Cameras[0].Id, Options(dir.Path(), true), Hooks(rec, {}, &cancel));
    EXPECT_EQ(rec.values.back(), 100);
    EXPECT_EQ(fake.Cameras[0].Files.size(), 10u);
    EXPECT_FALSE(fs::exists(dir.Path() / "IMG_3.JPG"));
    EXPECT_FALSE(fs::exists(dir.Path() / "IMG_4.JPG"));
  }
  {  // A transfer that fails half-way leaves no file and its picture on the camera.
    vxtest::TempDir dir;
    FakeCameraBackend fake;
    fake.Cameras.push_back(TenPictures());
    fake.Cameras[0].FailDownload = {"/DCIM/100A/IMG_4.JPG"};
    Recorded rec;
    RunCameraDownload(fake, fake.Cameras[0].Id, Options(dir.Path(), true), Hooks(rec));
    EXPECT_FALSE(fs::exists(dir.Path() / "IMG_4.JPG"));
    EXPECT_EQ(fake.Cameras[0].Files.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 9);
  }
  {  // Cannot be opened, or another camera now sits on that port: nothing happens.
    vxtest::TempDir dir;
    FakeCameraBackend fake;
    fake.Cameras.push_back(TenPictures());
    DetectedCamera listed = fake.Cameras[0].Id;
    fake.Cameras[0].Id.Model = "Other Cam";
    Recorded rec;
    EXPECT_TRUE(RunCameraDownload(fake, listed, Options(dir.Path(), true), Hooks(rec)).empty());
    fake.Cameras[0].Id = listed;
    fake.Cameras[0].FailOpen = true;
    EXPECT_TRUE(RunCameraDownload(fake, listed, Options(dir.Path(), true), Hooks(rec)).empty());
    EXPECT_EQ(fake.Cameras[0].Files.size(), 10u);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
  }
  {  // A subfolder name that leads elsewhere: the folder message, nothing downloaded.
    vxtest::TempDir dir;
    FakeCameraBackend fake;
    fake.Cameras.push_back(TenPictures());
    TDeviceOptions o = Options(dir.Path(), true);
    o.CreateSubfolder = true;
    o.SubfolderName = "../x";
    Recorded rec;
    RunCameraDownload(fake, fake.Cameras[0].Id, o, Hooks(rec));
    ASSERT_EQ(rec.folderErrors.size(), 1u);
    // The folder on a line of its own under the message.
    EXPECT_EQ(rec.folderErrors[0].rfind("Cant create directory with such name!\n", 0), 0u);
    EXPECT_EQ(rec.folderErrors[0].find('\r'), std::string::npos);
    EXPECT_EQ(fake.Cameras[0].Files.size(), 10u);
  }
  {  // A file stands where the folder should be: the folder and the system's reason follow the message.
    vxtest::TempDir dir;
    vxtest::WriteFile(dir.Path() / "blocker", "x");
    FakeCameraBackend fake;
    fake.Cameras.push_back(TenPictures());
    TDeviceOptions o = Options(dir.Path() / "blocker", true);
    o.CreateSubfolder = true;
    o.SubfolderName = "2015.03.05";
    Recorded rec;
    RunCameraDownload(fake, fake.Cameras[0].Id, o, Hooks(rec));
    ASSERT_EQ(rec.folderErrors.size(), 1u);
    EXPECT_EQ(rec.folderErrors[0], "Cant create directory with such name!\n" +
                                       (dir.Path() / "blocker" / "2015.03.05").string() +
                                       "\nNot a directory");
    EXPECT_EQ(fake.Cameras[0].Files.size(), 10u);
  }
}

TEST(CameraDownload, CameraNamesNeverLeaveTheTargetFolder) {
  struct Case {
    std::string name;
    std::string file;
  } cases[] = {{"IMG_1.JPG", "IMG_1.JPG"},
               {"..", ""},
               {"...JPG", ""},
               {"a\x01"
                "b.JPG",
                ""},
               {"a\nb.JPG", ""},
               {"noextension", ""},
               {"a:b.JPG", ""},
               {std::string("a\0b.JPG", 7), ""}};
  for (const Case& c : cases) {
    CameraItem item{"/DCIM", c.name, false, 1};
    EXPECT_EQ(CameraItemFileName(item), c.file) << c.name;
  }
}

// A folder served as a camera by the real camera library.
fs::path MakeFolderCamera(const fs::path& root) {
  fs::path cam = root / "camera";
  fs::create_directories(cam / "DCIM" / "100TEST");
  fs::create_directories(cam / "DCIM" / "101TEST");
  vxtest::WriteFile(cam / "DCIM" / "100TEST" / "IMG_0001.JPG", std::string(200000, '1'));
  vxtest::WriteFile(cam / "DCIM" / "101TEST" / "IMG_0001.JPG", std::string(150000, '2'));
  vxtest::WriteFile(cam / "DCIM" / "101TEST" / "MVI_0002.MOV", "movie");
  return cam;
}

TEST(CameraDownload, ThroughTheCameraLibraryBothPhotosArriveBeforeTheyLeave) {
  vxtest::LeakCheckPause pause;
  vxtest::TempDir dir;
  fs::path cam = MakeFolderCamera(dir.Path());
  fs::create_directories(dir.Path() / "download");
  auto backend = platform::MakeGphotoCameraBackend();
  DetectedCamera id{"Directory Browse", "disk:" + cam.string()};
  Recorded rec;
  TCameraDownloadHooks hooks = Hooks(rec);
  // Each deletion finds its photo already complete at the target.
  hooks.Report = [&](int value, const std::string& file) {
    if (value > 100) {
      EXPECT_EQ(fs::file_size(dir.Path() / "download" / "IMG_0001.JPG"), 200000u) << file;
      EXPECT_EQ(fs::file_size(dir.Path() / "download" / "IMG_0001 (2).JPG"), 150000u) << file;
    }
    rec.values.push_back(value);
    return true;
  };
  auto results = RunCameraDownload(*backend, id, Options(dir.Path() / "download", true), hooks);
  EXPECT_EQ(vxtest::ReadFile(dir.Path() / "download" / "IMG_0001.JPG"), std::string(200000, '1'));
  EXPECT_EQ(vxtest::ReadFile(dir.Path() / "download" / "IMG_0001 (2).JPG"), std::string(150000, '2'));
  EXPECT_FALSE(fs::exists(cam / "DCIM" / "100TEST" / "IMG_0001.JPG"));
  EXPECT_FALSE(fs::exists(cam / "DCIM" / "101TEST" / "IMG_0001.JPG"));
  EXPECT_TRUE(fs::exists(cam / "DCIM" / "101TEST" / "MVI_0002.MOV"));
  EXPECT_GT(rec.values.back(), 100);
}

// A card served as a camera whose photo is replaced under its name (another file renamed over it) after it
// was downloaded and before it is deleted: that file stays, untouched, the download stays, and the user is
// told; the other photo leaves as asked.
TEST(CameraDownload, FileRenamedOverAPhotoOnTheCameraStays) {
  vxtest::LeakCheckPause pause;
  vxtest::TempDir dir;
  fs::path cam = MakeFolderCamera(dir.Path());
  const fs::path photo = cam / "DCIM" / "100TEST" / "IMG_0001.JPG";
  auto backend = platform::MakeGphotoCameraBackend();
  Recorded rec;
  TCameraDownloadHooks hooks = Hooks(rec);
  bool renamed = false;
  hooks.Report = [&](int value, const std::string&) {
    if (value == 100 && !renamed) {
      vxtest::WriteFile(cam / "spare", "another file");
      renamed = rename((cam / "spare").c_str(), photo.c_str()) == 0;
    }
    return true;
  };
  const auto results = RunCameraDownload(*backend, {"Directory Browse", "disk:" + cam.string()},
                                         Options(dir.Path() / "download", true), hooks);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(ImportOutcomeMessage(results, {dtCamera, "camera", false}),
            "1 photo was imported but could not be deleted from the camera: another file took its name on "
            "the camera "
            "since it was downloaded, and was left there.\nIMG_0001.JPG");
  EXPECT_EQ(vxtest::ReadFile(photo), "another file");
  EXPECT_EQ(vxtest::ReadFile(dir.Path() / "download" / "IMG_0001.JPG"), std::string(200000, '1'));
  EXPECT_EQ(vxtest::ReadFile(dir.Path() / "download" / "IMG_0001 (2).JPG"), std::string(150000, '2'));
  EXPECT_FALSE(fs::exists(cam / "DCIM" / "101TEST" / "IMG_0001.JPG"));
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(photo.parent_path())) {
    EXPECT_EQ(e.path(), photo) << "nothing of ours left beside it";
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(CameraDownload, KilledAtRandomPointsEveryPhotoIsOnTheCameraOrCompleteAtTheTarget) {
  std::mt19937 random(20261212);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    vxtest::TempDir dir;
    fs::path cam = MakeFolderCamera(dir.Path());
    fs::path download = dir.Path() / "download";
    fs::create_directories(download);
    pid_t child = fork();
    if (child == 0) {
      auto backend = platform::MakeGphotoCameraBackend();
      Recorded rec;
      RunCameraDownload(*backend, {"Directory Browse", "disk:" + cam.string()}, Options(download, true),
                        Hooks(rec));
      _exit(0);
    }
    usleep(std::uniform_int_distribution<int>(0, 60000)(random));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const std::pair<std::string, std::string> photos[] = {{"100TEST", std::string(200000, '1')},
                                                          {"101TEST", std::string(150000, '2')}};
    for (const auto& [folder, content] : photos) {
      bool onCamera = fs::exists(cam / "DCIM" / folder / "IMG_0001.JPG");
      bool atTarget = false;
      for (const auto& e : fs::directory_iterator(download)) {
        if (e.path().filename().string()[0] != '.' && vxtest::ReadFile(e.path()) == content) {
          atTarget = true;
        }
      }
      EXPECT_TRUE(onCamera || atTarget) << folder;
    }
    // No partial file under a final name.
    for (const auto& e : fs::directory_iterator(download)) {
      std::string name = e.path().filename().string();
      if (name[0] != '.') {
        std::string data = vxtest::ReadFile(e.path());
        EXPECT_TRUE(data == std::string(200000, '1') || data == std::string(150000, '2')) << name;
      }
    }
  }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Where the system refuses to name the nameless files a download writes (the download and its second
// read for the check), every picture still arrives under its name (two of one name among them), leaves
// the camera as asked, and nothing of ours stays in the folder, named or nameless.
TEST(CameraDownload, RefusedNamingStillDownloads) {
  for (const int error : {EPERM, EACCES, ENOENT}) {
    SCOPED_TRACE(strerror(error));
    vxtest::TempDir dir;
    FakeCameraBackend fake;
    FakeCameraBackend::Camera cam = TenPictures();
    cam.Files["/DCIM/101A/IMG_1.JPG"] = "the other IMG_1" + std::string(4000, 'q');
    fake.Cameras.push_back(cam);
    Recorded rec;
    vxtest::RefusedNaming refused(error);
    RunCameraDownload(fake, cam.Id, Options(dir.Path(), true), Hooks(rec));
    EXPECT_TRUE(rec.asked.empty());
    EXPECT_TRUE(fake.Cameras[0].Files.empty()) << "a picture stayed on the camera";
    for (const auto& [path, content] : cam.Files) {
      const std::string name =
          path == "/DCIM/101A/IMG_1.JPG" ? "IMG_1 (2).JPG" : fs::path(path).filename().string();
      EXPECT_EQ(vxtest::ReadFile(dir.Path() / name), content) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator{}), 11);
    vxtest::ExpectNothingOfOursIn(dir.Path());
    EXPECT_TRUE(vxtest::StartsNamed(dir.Path())) << "the download never met the refusal";
  }
}

// A folder served as a camera that goes away while its third picture comes: the pictures that did not
// arrive are named, and that the camera was disconnected is said once, in place of what each transfer
// gave. One that still answers and lists the picture left on it is not taken for gone.
TEST(CameraDownload, ThroughTheCameraLibraryAConnectionDroppedIsToldOnce) {
  vxtest::LeakCheckPause pause;
  for (const bool dropped : {true, false}) {
    SCOPED_TRACE(dropped ? "the folder removed" : "the folder still there");
    vxtest::TempDir dir;
    const fs::path cam = dir.Path() / "camera";
    const fs::path download = dir.Path() / "download";
    std::set<std::string> pictures;
    fs::create_directories(cam / "DCIM" / "100TEST");
    for (int i = 1; i <= 6; ++i) {
      const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
      vxtest::WriteFile(cam / "DCIM" / "100TEST" / name, std::string(100000 + i, static_cast<char>('0' + i)));
      pictures.insert(name);
    }
    fs::create_directories(download);
    auto backend = platform::MakeGphotoCameraBackend();
    const DetectedCamera id{"Directory Browse", "disk:" + cam.string()};
    Recorded rec;
    TCameraDownloadHooks hooks = Hooks(rec);
    std::string shorter;
    uintmax_t listed = 0;
    // The camera lists its pictures in its own order: the trouble comes with the third it sends.
    std::set<std::string> sent;
    hooks.Report = [&](int, const std::string& file) {
      if (!file.empty() && sent.insert(file).second && sent.size() == 3) {
        if (dropped) {
          fs::remove_all(cam);
        } else {
          // The camera still answers; a picture comes shorter than it was listed and stays on it.
          for (const std::string& name : pictures) {
            if (sent.count(name) == 0) {
              shorter = name;
              listed = fs::file_size(cam / "DCIM" / "100TEST" / name);
              fs::resize_file(cam / "DCIM" / "100TEST" / name, 50000);
              break;
            }
          }
        }
      }
      return true;
    };
    const auto results = RunCameraDownload(*backend, id, Options(download, false), hooks);
    const bool holds = CameraHoldsWhatStayed(*backend, id, results);
    EXPECT_EQ(holds, !dropped);
    const std::string told = ImportOutcomeMessage(results, {dtCamera, "Directory Browse", !holds});
    std::set<std::string> left = pictures;
    for (const auto& e : fs::directory_iterator(download)) {
      left.erase(e.path().filename().string());
    }
    ASSERT_FALSE(left.empty());
    ASSERT_LT(left.size(), pictures.size());
    const std::string head = dropped ? "The camera \"Directory Browse\" was disconnected.\n\n" +
                                           std::to_string(left.size()) +
                                           " photos were not imported. They stay on the camera.\n"
                                     : std::string("1 photo was not imported: ");
    ASSERT_EQ(told.substr(0, head.size()), head) << told;
    if (dropped) {
      std::set<std::string> named;
      std::istringstream lines(told.substr(head.size()));
      for (std::string line; std::getline(lines, line);) {
        named.insert(line);
      }
      EXPECT_EQ(named, left) << told;
    } else {
      EXPECT_EQ(left, std::set<std::string>{shorter});
      EXPECT_EQ(told, "1 photo was not imported: the camera sent 50000 of " + std::to_string(listed) +
                          " bytes. It stays on the camera.\n" + shorter);
    }
  }
}

// A folder served as a camera from which something else removes pictures while they come: when the first
// has arrived, it and two not yet sent are removed. Those that never arrived are told as no longer on the
// camera, never as staying on it; the others arrive (and leave it, when asked), and the camera, still
// there, is not taken for disconnected.
TEST(CameraDownload, ThroughTheCameraLibraryPicturesRemovedMeanwhileAreToldGone) {
  vxtest::LeakCheckPause pause;
  for (const bool deleteAfter : {false, true}) {
    SCOPED_TRACE(deleteAfter ? "deleting after import" : "keeping them on the camera");
    vxtest::TempDir dir;
    const fs::path cam = dir.Path() / "camera";
    const fs::path photos = cam / "DCIM" / "100TEST";
    const fs::path download = dir.Path() / "download";
    std::map<std::string, std::string> pictures;
    fs::create_directories(photos);
    for (int i = 1; i <= 6; ++i) {
      const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
      pictures[name] = std::string(100000 + i, static_cast<char>('0' + i));
      vxtest::WriteFile(photos / name, pictures[name]);
    }
    fs::create_directories(download);
    auto backend = platform::MakeGphotoCameraBackend();
    const DetectedCamera id{"Directory Browse", "disk:" + cam.string()};
    Recorded rec;
    TCameraDownloadHooks hooks = Hooks(rec);
    std::string first;
    std::set<std::string> removed;
    hooks.Report = [&](int, const std::string& file) {
      if (!file.empty() && first.empty()) {
        // The camera sends in its own order: the first it sent, and two it has not.
        first = file;
        removed.insert(first);
        for (const auto& [name, content] : pictures) {
          if (removed.size() < 3) {
            removed.insert(name);
          }
        }
        for (const std::string& name : removed) {
          fs::remove(photos / name);
        }
      }
      return true;
    };
    const auto results = RunCameraDownload(*backend, id, Options(download, deleteAfter), hooks);
    ASSERT_EQ(removed.size(), 3u);
    ASSERT_EQ(removed.count(first), 1u);
    // Without the check, the first had arrived whole before it went.
    std::set<std::string> gone = removed;
    if (!deleteAfter) {
      gone.erase(first);
    }
    const bool holds = CameraHoldsWhatStayed(*backend, id, results);
    EXPECT_TRUE(holds);
    const std::string told = ImportOutcomeMessage(results, {dtCamera, "Directory Browse", !holds});
    const std::string head =
        std::to_string(gone.size()) + " photos were not imported: they were no longer on the camera.\n";
    ASSERT_EQ(told.substr(0, head.size()), head) << told;
    std::set<std::string> named;
    std::istringstream lines(told.substr(head.size()));
    for (std::string line; std::getline(lines, line);) {
      named.insert(line);
    }
    EXPECT_EQ(named, gone) << told;
    for (const auto& [name, content] : pictures) {
      if (gone.count(name) != 0) {
        EXPECT_FALSE(fs::exists(download / name)) << name;
      } else {
        EXPECT_EQ(vxtest::ReadFile(download / name), content) << name;
        EXPECT_EQ(fs::exists(photos / name), !deleteAfter && removed.count(name) == 0) << name;
      }
    }
  }
}

}  // namespace
}  // namespace vx
