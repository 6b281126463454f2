// Imports that go wrong part of the way: a card that gives other bytes on the first read, a card pulled
// mid-import, a download folder that takes no more, a camera that sends a picture differently twice or
// not at all. The photos not imported stay where they were, every photo that left its source has an equal
// copy, and the user is told how many did not come and why the first did not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "import/ImportModuleUnit.h"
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
  using THook = std::function<void(const fs::path& file, size_t index, uint64_t offset, char* data, size_t size)>;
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

TEST(ImportFailureMessage, CountsAndFirstReason) {
  EXPECT_EQ(vx::ImportFailureMessage(0, "x", "card"), "");
  EXPECT_EQ(vx::ImportFailureMessage(1, "IMG_1.JPG: File too large", "card"),
            "1 photo was not imported; it stays on the card.\nIMG_1.JPG: File too large");
  EXPECT_EQ(vx::ImportFailureMessage(6, "", "camera"), "6 photos were not imported; they stay on the camera.");
}

TEST_F(ImportFailures, CardTable) {
  struct Case {
    const char* what;
    int photos;
    bool deleteAfter;
    // Sets the trouble up; called with the card's photo folder and the watch's place for the hook.
    std::function<ReadWatch::THook(const fs::path& folder, ReadWatch*& watch)> trouble;
    std::string told;  // empty: nothing to tell
    std::set<std::string> staying;  // photos left on the card
  };
  const std::vector<Case> table = {
      {"every copy reads back", 3, true, nullptr, "", {}},
      {"the card gives other bytes on the first read", 3, true,
       [](const fs::path& folder, ReadWatch*& watch) -> ReadWatch::THook {
         return [&watch, folder](const fs::path& file, size_t, uint64_t offset, char* data, size_t size) {
           if (file == folder / "IMG_0002.JPG" && watch->FirstRead(file, offset) && size > 100) {
             data[100] ^= 0x5a;  // same size, other bytes
           }
         };
       },
       "1 photo was not imported; it stays on the card.\n"
       "IMG_0002.JPG: the copy did not read back as the photo on the card and was removed; the photo stays "
       "on the card",
       {"IMG_0002.JPG"}},
      {"the card is pulled while the fifth photo is read", 10, false,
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
       "5 photos were not imported; they stay on the card.\n", {}},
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
      // The pulled card's first missing photo depends on the order the search found them in.
      EXPECT_EQ(told[0].substr(0, c.told.size()), c.told);
      if (c.photos == 10) {
        EXPECT_NE(told[0].find(": No such file or directory"), std::string::npos) << told[0];
      }
      EXPECT_EQ(dialogs_.Asked[0].Type, vx::platform::mtError);
    }
    // A photo that left the card has an equal copy; one that stays is as it was.
    for (const auto& [name, hash] : before) {
      if (fs::exists(folder / name)) {
        EXPECT_EQ(Sha256(folder / name), hash) << name;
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
  const std::string head = "6 photos were not imported; they stay on the card.\nIMG_00";
  EXPECT_EQ(told[0].substr(0, head.size()), head) << told[0];
  EXPECT_NE(told[0].find(": File too large"), std::string::npos) << told[0];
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
            (std::vector<std::string>{"2 photos were not imported; they stay on the camera.\n"
                                      "IMG_1002.JPG: the download did not match a second read from "
                                      "the camera and was removed; the picture stays on the camera"}));
  vx::platform::SetCameraBackend(nullptr);
}

// A camera that refuses to delete two pictures after they arrived whole: they stay on it, and the user is
// told how many and why the first stayed.
TEST_F(ImportFailures, CameraThatRefusesToDeleteTellsThePicturesLeftOnIt) {
  const FakeCameraBackend::Camera& live = UseCamera([](FakeCameraBackend::Camera& cam) {
    cam.FailDelete = {"/DCIM/100CAM/IMG_1001.JPG", "/DCIM/100CAM/IMG_1003.JPG"};
  });
  Import().StartImport();
  RunToEnd();

  EXPECT_EQ(live.Files.size(), 2u);
  EXPECT_EQ(live.Files.count("/DCIM/100CAM/IMG_1002.JPG"), 0u);
  EXPECT_EQ(Tree(download_.Path()), (std::vector<std::string>{"IMG_1001.JPG", "IMG_1002.JPG", "IMG_1003.JPG"}));
  EXPECT_EQ(Told(), (std::vector<std::string>{"2 photos were imported but could not be deleted from the camera\n"
                                               "IMG_1001.JPG: cannot delete"}));
  vx::platform::SetCameraBackend(nullptr);
}

}  // namespace
}  // namespace vxtest
