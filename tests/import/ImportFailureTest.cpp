// Imports that go wrong part of the way: a card that gives other bytes on the first read, a card pulled
// mid-import, a download folder that takes no more, a camera that sends a picture differently twice or
// not at all, a camera disconnected mid-download. The photos not imported stay where they were, every
// photo that left its source has an equal copy, and the user is told each photo left and why, a source
// that went away once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "import/ImportModuleUnit.h"
#include "import/ImportOutcome.h"
#include "platform/Camera.h"
#include "platform/FileCopy.h"
#include "platform/gui/Dialogs.h"
#include "tests/import/ImportFixture.h"

namespace vxtest {
namespace {

using vx::platform::FakeCameraBackend;

// The copy layer's reads, seen per file: the test's hook gets the file and how many files came before it.
class ReadWatch {
 public:
  using THook =
      std::function<void(const fs::path& file, size_t index, uint64_t offset, char* data, size_t size)>;
  explicit ReadWatch(THook hook) : hook_(std::move(hook)) {
    vx::platform::SetReadHookForTests([this](const fs::path& file, uint64_t offset, char* data, size_t size) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto [it, fresh] = order_.try_emplace(file.string(), order_.size());
      (void)fresh;
      hook_(file, it->second, offset, data, size);
    });
  }
  ~ReadWatch() { vx::platform::SetReadHookForTests({}); }
  // True until the file is read a second time from offset 0.
  bool FirstRead(const fs::path& file, uint64_t offset) {
    if (offset == 0) {
      ++reads_[file.string()];
    }
    return reads_[file.string()] == 1;
  }

 private:
  THook hook_;
  std::mutex mutex_;
  std::map<std::string, size_t> order_;
  std::map<std::string, int> reads_;
};

class ImportFailures : public ImportFixture {
 protected:
  // What the user was told, each message once.
  std::vector<std::string> Told() const {
    std::vector<std::string> out;
    for (const auto& q : dialogs_.Asked) {
      out.push_back(q.Text.toStdString());
    }
    return out;
  }

  // A fake camera "Cam A" holding IMG_1001.JPG to IMG_1003.JPG, made ready by Adjust, selected to import
  // into the download folder and delete after import. The camera as the backend keeps it.
  FakeCameraBackend::Camera& UseCamera(const std::function<void(FakeCameraBackend::Camera&)>& Adjust) {
    auto fake = std::make_unique<FakeCameraBackend>();
    FakeCameraBackend* backend = fake.get();
    vx::platform::SetCameraBackend(std::move(fake));
    FakeCameraBackend::Camera cam;
    cam.Id = {"Cam A", "usb:001,002"};
    for (int i = 1; i <= 3; ++i) {
      cam.Files["/DCIM/100CAM/IMG_100" + std::to_string(i) + ".JPG"] = Noise(20000 + i, i);
    }
    Adjust(cam);
    backend->Cameras.push_back(cam);
    Configure(/*deleteAfter=*/true);
    backend_ = backend;
    return backend->Cameras.back();
  }

  vx::platform::ScriptedDialogs dialogs_;
  FakeCameraBackend* backend_ = nullptr;
};

// What an import tells of the photos it left on the card or camera, whatever the worker recorded.
TEST(ImportOutcomeMessage, GroupedByReasonEachPhotoNamed) {
  // One photo: its name, whether it arrived (and only its deletion failed), and why it stays.
  struct Left {
    std::string Name;
    bool Imported;
    std::string Reason;
    // Something else removed it from the source (before it was read, or before it was to be deleted).
    bool Gone = false;
  };
  struct Case {
    const char* what;
    vx::TImportSource source;
    std::vector<Left> left;
    std::string told;
  };
  const vx::TImportSource card{vx::dtFlash, "CARD01 (/media/card)", false};
  const vx::TImportSource camera{vx::dtCamera, "Cam A", false};
  vx::TImportSource cardGone = card;
  cardGone.Gone = true;
  vx::TImportSource cameraGone = camera;
  cameraGone.Gone = true;
  std::vector<Left> seventeen;
  std::string seventeenNames;
  for (int i = 1; i <= 17; ++i) {
    seventeen.push_back({"IMG_" + std::to_string(100 + i) + ".JPG", false, "Input/output error"});
    seventeenNames += i <= 15 ? "\nIMG_" + std::to_string(100 + i) + ".JPG" : "";
  }
  const std::vector<Case> table = {
      {"all went as asked", card, {}, ""},
      {"one photo",
       card,
       {{"IMG_1.JPG", false, "File too large"}},
       "1 photo was not imported: File too large. It stays on the card.\nIMG_1.JPG"},
      {"photos grouped by reason, in the order they met them",
       card,
       {{"IMG_1.JPG", false, "Input/output error"},
        {"IMG_2.JPG", false, "the copy did not read back as the photo on the card and was removed"},
        {"IMG_3.JPG", false, "Input/output error"}},
       "2 photos were not imported: Input/output error. They stay on the card.\nIMG_1.JPG\nIMG_3.JPG\n\n"
       "1 photo was not imported: the copy did not read back as the photo on the card and was removed. It "
       "stays on the card.\nIMG_2.JPG"},
      {"photos not imported come before photos kept",
       card,
       {{"IMG_3.JPG", true, "Read-only file system"},
        {"IMG_1.JPG", false, "File too large"},
        {"IMG_4.JPG", true, "Read-only file system"}},
       "1 photo was not imported: File too large. It stays on the card.\nIMG_1.JPG\n\n"
       "2 photos were imported but could not be deleted from the card: Read-only file system. They stay on "
       "the card.\nIMG_3.JPG\nIMG_4.JPG"},
      {"fifteen named, then how many more", card, seventeen,
       "17 photos were not imported: Input/output error. They stay on the card." + seventeenNames +
           "\nand 2 more."},
      {"a reason with its own full stop keeps just that one",
       camera,
       {{"IMG_1.JPG", true, "Camera is busy."}},
       "1 photo was imported but could not be deleted from the camera: Camera is busy. It stays on the "
       "camera.\nIMG_1.JPG"},
      {"a card removed is said once, instead of each photo's reason",
       cardGone,
       {{"IMG_3.JPG", true, "Transport endpoint is not connected"},
        {"IMG_4.JPG", false, "No such file or directory"},
        {"IMG_5.JPG", false, "Input/output error"},
        {"IMG_6.JPG", false, "the copy did not read back as the photo on the card and was removed"}},
       "The card \"CARD01 (/media/card)\" was removed.\n\n"
       "3 photos were not imported. They stay on the card.\nIMG_4.JPG\nIMG_5.JPG\nIMG_6.JPG\n\n"
       "1 photo was imported but could not be deleted from the card. It stays on the card.\nIMG_3.JPG"},
      {"a camera disconnected",
       cameraGone,
       {{"IMG_1003.JPG", false, "I/O problem"}, {"IMG_1004.JPG", false, "Unspecified error"}},
       "The camera \"Cam A\" was disconnected.\n\n"
       "2 photos were not imported. They stay on the camera.\nIMG_1003.JPG\nIMG_1004.JPG"},
      {"a source gone with nothing left on it is not told", cardGone, {}, ""},
      {"photos something else removed from the card are told as no longer on it, on their own",
       card,
       {{"IMG_1.JPG", false, "No such file or directory", true},
        {"IMG_2.JPG", false, "No such file or directory"},
        {"IMG_3.JPG", false, "No such file or directory", true},
        {"IMG_4.JPG", true, "Read-only file system"}},
       "2 photos were not imported: they were no longer on the card.\nIMG_1.JPG\nIMG_3.JPG\n\n"
       "1 photo was not imported: No such file or directory. It stays on the card.\nIMG_2.JPG\n\n"
       "1 photo was imported but could not be deleted from the card: Read-only file system. It stays on "
       "the card.\nIMG_4.JPG"},
      {"a photo something else removed from the card after it arrived is not said to stay",
       card,
       {{"IMG_5.JPG", true, "No such file or directory", true}},
       "1 photo was imported but could not be deleted from the card: it was no longer on the "
       "card.\nIMG_5.JPG"},
      {"one picture no longer on the camera",
       camera,
       {{"IMG_1003.JPG", false, "Unspecified error", true}},
       "1 photo was not imported: it was no longer on the camera.\nIMG_1003.JPG"},
      {"a card removed is said once, also for the photos gone from it before",
       cardGone,
       {{"IMG_1.JPG", false, "No such file or directory", true}, {"IMG_2.JPG", false, "Input/output error"}},
       "The card \"CARD01 (/media/card)\" was removed.\n\n"
       "2 photos were not imported. They stay on the card.\nIMG_1.JPG\nIMG_2.JPG"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    // A card's records and a camera's come to the same words; the source decides where they stay.
    std::vector<vx::TCardCopyFile> copies(1);
    std::vector<vx::TCameraDownloadFile> downloads(1);
    for (const Left& l : c.left) {
      vx::TCardCopyFile& copy = copies.emplace_back();
      copy.Source = "/media/card/DCIM/100X/" + l.Name;
      vx::TCameraDownloadFile& download = downloads.emplace_back();
      download.Item = "/DCIM/100CAM/" + l.Name;
      copy.Failed = download.Failed = !l.Imported;
      copy.SourceGone = download.SourceGone = l.Gone;
      copy.DeleteFailed = download.DeleteFailed = l.Imported;
      (l.Imported ? copy.DeleteReason : copy.Reason) = l.Reason;
      (l.Imported ? download.DeleteReason : download.Reason) = l.Reason;
    }
    EXPECT_EQ(vx::ImportOutcomeMessage(copies, c.source), c.told);
    EXPECT_EQ(vx::ImportOutcomeMessage(downloads, c.source), c.told);
  }
}

TEST_F(ImportFailures, CardTable) {
  struct Case {
    const char* what;
    int photos;
    bool deleteAfter;
    // Sets the trouble up; called with the card's photo folder and the watch's place for the hook.
    std::function<ReadWatch::THook(const fs::path& folder, ReadWatch*& watch)> trouble;
    // What the message says before it names the photos not imported ("@" stands for the card's mount
    // path); empty: nothing to tell.
    std::string told;
    std::set<std::string> staying;    // photos left on the card
    std::set<std::string> removed{};  // photos something else took off the card before they were copied
  };
  const std::vector<Case> table = {
      {"every copy reads back", 3, true, nullptr, "", {}},
      {"the card gives other bytes on the first read",
       3,
       true,
       [](const fs::path& folder, ReadWatch*& watch) -> ReadWatch::THook {
         return [&watch, folder](const fs::path& file, size_t, uint64_t offset, char* data, size_t size) {
           if (file == folder / "IMG_0002.JPG" && watch->FirstRead(file, offset) && size > 100) {
             data[100] ^= 0x5a;  // same size, other bytes
           }
         };
       },
       "1 photo was not imported: the copy did not read back as the photo on the card and was removed. It "
       "stays on the card.",
       {"IMG_0002.JPG"}},
      {"the card's photos are removed while the fifth is read",
       10,
       false,
       [](const fs::path& folder, ReadWatch*&) -> ReadWatch::THook {
         return [folder](const fs::path& file, size_t index, uint64_t, char*, size_t) {
           if (index == 4 && file.parent_path() == folder) {
             // The open file still reads; the others are gone.
             for (const auto& e : fs::directory_iterator(folder)) {
               if (e.path() != file) {
                 fs::remove(e.path());
               }
             }
           }
         };
       },
       "5 photos were not imported: they were no longer on the card.",
       {},
       {"IMG_0006.JPG", "IMG_0007.JPG", "IMG_0008.JPG", "IMG_0009.JPG", "IMG_0010.JPG"}},
      {"deleting after import, a photo ahead and the photo being read are removed from the card",
       6,
       true,
       [](const fs::path& folder, ReadWatch*& watch) -> ReadWatch::THook {
         return [&watch, folder](const fs::path& file, size_t, uint64_t offset, char*, size_t) {
           if (file == folder / "IMG_0002.JPG" && offset == 0 && watch->FirstRead(file, offset)) {
             // The one being read is gone before its copy is checked against it.
             fs::remove(folder / "IMG_0002.JPG");
             fs::remove(folder / "IMG_0004.JPG");
           }
         };
       },
       "2 photos were not imported: they were no longer on the card.",
       {},
       {"IMG_0002.JPG", "IMG_0004.JPG"}},
      {"the card is taken away while the fifth photo is read",
       10,
       false,
       [](const fs::path& folder, ReadWatch*&) -> ReadWatch::THook {
         return [folder](const fs::path& file, size_t index, uint64_t, char*, size_t) {
           if (index == 4 && file.parent_path() == folder) {
             // The open file still reads; the card's mount path leads nowhere now.
             fs::remove_all(folder.parent_path().parent_path());
           }
         };
       },
       "The card \"CARD01 (@)\" was removed.\n\n5 photos were not imported. They stay on the card.",
       {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    dialogs_.Asked.clear();
    fs::remove_all(card_ / "DCIM");
    for (const auto& e : fs::directory_iterator(download_.Path())) {
      fs::remove_all(e.path());
    }
    const fs::path folder = card_ / "DCIM" / "100X";
    std::map<std::string, std::string> before;
    for (int i = 1; i <= c.photos; ++i) {
      char name[32];
      snprintf(name, sizeof name, "IMG_%04d.JPG", i);
      Spit(folder / name, Noise(150000 + 1000 * i, i));
    }
    for (const auto& e : fs::directory_iterator(folder)) {
      before[e.path().filename().string()] = Sha256(e.path());
    }
    ReadWatch* watch = nullptr;
    std::unique_ptr<ReadWatch> owned;
    if (c.trouble) {
      owned = std::make_unique<ReadWatch>(c.trouble(folder, watch));
      watch = owned.get();
    }
    UseOneCard(card_);
    Configure(c.deleteAfter);
    Import().StartImport();
    RunToEnd();
    owned.reset();

    const std::vector<std::string> told = Told();
    if (c.told.empty()) {
      EXPECT_TRUE(told.empty()) << told.front();
    } else {
      ASSERT_EQ(told.size(), 1u);
      std::string head = c.told;
      if (const size_t at = head.find('@'); at != std::string::npos) {
        head.replace(at, 1, card_.string());
      }
      ASSERT_EQ(told[0].substr(0, head.size() + 1), head + "\n") << told[0];
      // Each photo not imported is named, once.
      std::set<std::string> named;
      std::istringstream lines(told[0].substr(head.size() + 1));
      for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(named.insert(line).second) << line;
      }
      std::set<std::string> notImported;
      for (const auto& [name, hash] : before) {
        if (!fs::exists(download_.Path() / name)) {
          notImported.insert(name);
        }
      }
      EXPECT_EQ(named, notImported) << told[0];
      EXPECT_EQ(dialogs_.Asked[0].Type, vx::platform::mtError);
    }
    // A photo that left the card has an equal copy; one that stays is as it was.
    for (const auto& [name, hash] : before) {
      if (fs::exists(folder / name)) {
        EXPECT_EQ(Sha256(folder / name), hash) << name;
      } else if (c.removed.count(name) != 0) {
        EXPECT_FALSE(fs::exists(download_.Path() / name)) << name;
      } else if (c.deleteAfter) {
        EXPECT_EQ(Sha256(download_.Path() / name), hash) << name << " left the card without an equal copy";
      }
    }
    if (c.deleteAfter) {
      std::set<std::string> staying;
      for (const std::string& rel : Tree(folder)) {
        staying.insert(rel);
      }
      EXPECT_EQ(staying, c.staying);
      // A copy that did not read back never has the photo's name.
      for (const std::string& name : c.staying) {
        EXPECT_FALSE(fs::exists(download_.Path() / name)) << name;
      }
    }
  }
}

// The download folder takes no file over 700,000 bytes (a full disk's failure without filling one): the
// six large photos stay on the card, the six small ones arrive and leave it, and the user is told.
TEST_F(ImportFailures, DownloadFolderThatTakesNoMore) {
  const fs::path folder = card_ / "DCIM" / "100X";
  std::map<std::string, std::string> before;
  std::set<std::string> large;
  for (int i = 1; i <= 12; ++i) {
    char name[32];
    snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    const bool big = i > 6;
    Spit(folder / name, Noise(big ? 900000 : 90000, i));
    before[name] = Sha256(folder / name);
    if (big) {
      large.insert(name);
    }
  }
  UseOneCard(card_);
  Configure(/*deleteAfter=*/true);
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit lim = old;
  lim.rlim_cur = 700000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  Import().StartImport();
  RunToEnd();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);

  std::set<std::string> staying;
  for (const std::string& rel : Tree(folder)) {
    staying.insert(rel);
    EXPECT_EQ(Sha256(folder / rel), before.at(rel));
  }
  EXPECT_EQ(staying, large);
  for (const auto& [name, hash] : before) {
    if (large.count(name) == 0) {
      EXPECT_EQ(Sha256(download_.Path() / name), hash) << name;
    }
  }
  const std::vector<std::string> told = Told();
  ASSERT_EQ(told.size(), 1u);
  // The large ones, in the order the search found them.
  const std::string head = "6 photos were not imported: File too large. They stay on the card.\n";
  ASSERT_EQ(told[0].substr(0, head.size()), head) << told[0];
  std::istringstream lines(told[0].substr(head.size()));
  std::set<std::string> named;
  for (std::string line; std::getline(lines, line);) {
    named.insert(line);
  }
  EXPECT_EQ(named, large) << told[0];
}

// A camera that sends one picture differently the second time, and fails to send another: both stay on
// the camera, neither has a file under its name in the folder, and the user is told.
TEST_F(ImportFailures, CameraThatSendsOtherBytesOnceOrNothing) {
  FakeCameraBackend::Camera& live =
      UseCamera([](FakeCameraBackend::Camera& cam) { cam.FailDownload.insert("/DCIM/100CAM/IMG_1003.JPG"); });
  FakeCameraBackend* backend = backend_;
  const std::string original = live.Files["/DCIM/100CAM/IMG_1002.JPG"];
  int sends = 0;
  backend->BeforeDownload = [&](const std::string& path) {
    if (path == "/DCIM/100CAM/IMG_1002.JPG") {
      std::string altered = original;
      altered[500] ^= 0x5a;
      live.Files[path] = ++sends == 1 ? altered : original;
    }
  };
  Import().StartImport();
  RunToEnd();

  EXPECT_EQ(sends, 2);
  EXPECT_EQ(live.Files.size(), 2u);
  EXPECT_EQ(live.Files.count("/DCIM/100CAM/IMG_1001.JPG"), 0u);
  EXPECT_EQ(live.Files["/DCIM/100CAM/IMG_1002.JPG"], original);
  EXPECT_EQ(Tree(download_.Path()), (std::vector<std::string>{"IMG_1001.JPG"}));
  EXPECT_EQ(ReadFile(download_.Path() / "IMG_1001.JPG"), Noise(20001, 1));
  EXPECT_EQ(Told(),
            (std::vector<std::string>{"1 photo was not imported: the download did not match a second read "
                                      "from the camera and was removed. It stays on the camera.\n"
                                      "IMG_1002.JPG\n\n"
                                      "1 photo was not imported: transfer failed. It stays on the camera.\n"
                                      "IMG_1003.JPG"}));
  vx::platform::SetCameraBackend(nullptr);
}

// A camera that refuses to delete two pictures after they arrived whole: they stay on it, and the user is
// told which and why.
TEST_F(ImportFailures, CameraThatRefusesToDeleteTellsThePicturesLeftOnIt) {
  const FakeCameraBackend::Camera& live = UseCamera([](FakeCameraBackend::Camera& cam) {
    cam.FailDelete = {"/DCIM/100CAM/IMG_1001.JPG", "/DCIM/100CAM/IMG_1003.JPG"};
  });
  Import().StartImport();
  RunToEnd();

  EXPECT_EQ(live.Files.size(), 2u);
  EXPECT_EQ(live.Files.count("/DCIM/100CAM/IMG_1002.JPG"), 0u);
  EXPECT_EQ(Tree(download_.Path()),
            (std::vector<std::string>{"IMG_1001.JPG", "IMG_1002.JPG", "IMG_1003.JPG"}));
  EXPECT_EQ(Told(),
            (std::vector<std::string>{"2 photos were imported but could not be deleted from the camera: "
                                      "cannot delete. They stay on the camera.\n"
                                      "IMG_1001.JPG\nIMG_1003.JPG"}));
  vx::platform::SetCameraBackend(nullptr);
}

// A camera whose connection drops after two pictures arrived: the four left on it are named, and that it
// was disconnected is said once instead of what each failed transfer gave; the two that arrived are not
// deleted from it, since it no longer answers.
TEST_F(ImportFailures, CameraDisconnectedMidDownloadIsToldOnce) {
  FakeCameraBackend::Camera& live = UseCamera([](FakeCameraBackend::Camera& cam) {
    for (int i = 4; i <= 6; ++i) {
      cam.Files["/DCIM/100CAM/IMG_100" + std::to_string(i) + ".JPG"] = Noise(20000 + i, i);
    }
  });
  backend_->BeforeDownload = [&live](const std::string& path) {
    if (path == "/DCIM/100CAM/IMG_1003.JPG" && !live.FailOpen) {
      live.FailOpen = true;
      for (const auto& [file, data] : live.Files) {
        live.FailDownload.insert(file);
        live.FailDelete.insert(file);
      }
    }
  };
  Import().StartImport();
  RunToEnd();

  EXPECT_EQ(live.Files.size(), 6u);
  EXPECT_EQ(Tree(download_.Path()), (std::vector<std::string>{"IMG_1001.JPG", "IMG_1002.JPG"}));
  EXPECT_EQ(Told(), (std::vector<std::string>{"The camera \"Cam A\" was disconnected.\n\n"
                                              "4 photos were not imported. They stay on the camera.\n"
                                              "IMG_1003.JPG\nIMG_1004.JPG\nIMG_1005.JPG\nIMG_1006.JPG\n\n"
                                              "2 photos were imported but could not be deleted from the "
                                              "camera. They stay on the camera.\n"
                                              "IMG_1001.JPG\nIMG_1002.JPG"}));
  vx::platform::SetCameraBackend(nullptr);
}

}  // namespace
}  // namespace vxtest
