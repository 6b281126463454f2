// A batch meets a save folder that already holds things: a file of the target's name, a numbered name,
// a link to a file elsewhere, a dangling link, a folder, the photos themselves, a same-named photo of
// another case. Nothing that was there changes (bytes, inode, time, link text) and each photo arrives
// under a free name, as identify reads it.
#include <sys/stat.h>

#include <functional>

#include "tests/export/SaveTestSupport.h"

namespace vxtest {
namespace {

// What an entry was. Folders gain entries, so only their kind and inode count.
struct TEntry {
  mode_t Type = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t MtimeNs = 0;
  std::string Content;  // a file's bytes or a link's text
  bool operator==(const TEntry&) const = default;
};

std::map<std::string, TEntry> Snapshot(const fs::path& Root) {
  std::map<std::string, TEntry> out;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    struct stat st {};
    EXPECT_EQ(lstat(e.path().c_str(), &st), 0) << e.path();
    TEntry entry;
    entry.Type = st.st_mode & S_IFMT;
    entry.Inode = st.st_ino;
    if (!S_ISDIR(st.st_mode)) {
      entry.Size = st.st_size;
      entry.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      entry.Content = S_ISLNK(st.st_mode) ? fs::read_symlink(e.path()).string() : ReadFile(e.path());
    }
    out[e.path().lexically_relative(Root).string()] = entry;
  }
  return out;
}

// Sources made once: IMG_1.JPG (600 x 400 turned upright to 400 x 600), IMG_3.JPG (80 x 60), a.png.
class SaveTargetsOnDisk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pristine_ = new TempDir;
    MakeCameraJpeg(pristine_->Path() / "IMG_1.JPG", 600, 400, 6);
    MakeCameraJpeg(pristine_->Path() / "IMG_3.JPG", 80, 60, 1, 3);
    ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "64x48", "gradient:red-blue",
                       (pristine_->Path() / "a.png").string()}),
              0);
  }
  static void TearDownTestSuite() {
    delete pristine_;
    pristine_ = nullptr;
  }

  void SetUp() override { Fresh(); }

  // The photos' folder with the sources, an empty save folder and a folder elsewhere.
  void Fresh() {
    root = h.home.Home() / "disk";
    fs::remove_all(root);
    src = root / "photos";
    out = root / "out";
    elsewhere = root / "elsewhere";
    fs::create_directories(src);
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    for (const auto& e : fs::directory_iterator(pristine_->Path())) {
      fs::copy_file(e.path(), src / e.path().filename());
    }
    h.Options().SetResize(false);
    h.Options().SetReplaceOriginalImages(false);
  }

  static TempDir* pristine_;
  SaveHarness h;
  fs::path root;
  fs::path src;
  fs::path out;
  fs::path elsewhere;
};

TempDir* SaveTargetsOnDisk::pristine_ = nullptr;

TEST_F(SaveTargetsOnDisk, NothingThereBeforeChangesAndEveryPhotoGetsAFreeName) {
  struct Case {
    const char* what;
    bool intoPhotosFolder;
    bool convert;
    std::vector<std::string> sources;
    std::function<void(const fs::path& save, const fs::path& elsewhere)> setup;
    // New names in the save folder with what identify must read there.
    std::map<std::string, std::string> arrived;
  };
  const std::string upright = "JPEG 400 600 ";
  const std::vector<Case> table = {
      {"unrelated file of the same name", false, false, {"IMG_1.JPG"},
       [](const fs::path& s, const fs::path&) { WriteFile(s / "IMG_1.JPG", "someone else's file"); },
       {{"IMG_1_1.JPG", upright}}},
      {"numbered name already held", false, false, {"IMG_1.JPG"},
       [](const fs::path& s, const fs::path&) {
         WriteFile(s / "IMG_1.JPG", "one");
         WriteFile(s / "IMG_1_1.JPG", "two");
       },
       {{"IMG_1_2.JPG", upright}}},
      {"link to a file elsewhere", false, false, {"IMG_1.JPG"},
       [](const fs::path& s, const fs::path& e) {
         WriteFile(e / "victim.jpg", "outside the save folder");
         fs::create_symlink(e / "victim.jpg", s / "IMG_1.JPG");
       },
       {{"IMG_1_1.JPG", upright}}},
      {"dangling link", false, false, {"IMG_1.JPG"},
       [](const fs::path& s, const fs::path& e) { fs::create_symlink(e / "nothing.jpg", s / "IMG_1.JPG"); },
       {{"IMG_1_1.JPG", upright}}},
      {"folder of that name", false, false, {"IMG_1.JPG"},
       [](const fs::path& s, const fs::path&) {
         fs::create_directories(s / "IMG_1.JPG");
         WriteFile(s / "IMG_1.JPG" / "inside.txt", "kept");
       },
       {{"IMG_1_1.JPG", upright}}},
      {"keep format in the photos' own folder, numbered name held", true, false, {"IMG_1.JPG"},
       [](const fs::path& s, const fs::path&) { WriteFile(s / "IMG_1_1.JPG", "unrelated"); },
       {{"IMG_1_2.JPG", upright}}},
      {"convert beside a same-named photo", true, true, {"IMG_3.JPG"},
       [](const fs::path& s, const fs::path&) {
         ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "32x32", "xc:green", (s / "IMG_3.jpg").string()}), 0);
       },
       {{"IMG_3_1.jpg", "JPEG 80 60 "}}},
      {"convert into a folder that holds a.jpg", false, true, {"a.png"},
       [](const fs::path& s, const fs::path&) { WriteFile(s / "a.jpg", "an older a.jpg"); },
       {{"a_1.jpg", "JPEG 64 48 "}}},
      {"keep format into a folder that holds a.png", false, false, {"a.png"},
       [](const fs::path& s, const fs::path&) { WriteFile(s / "a.png", "an older a.png"); },
       {{"a_1.png", "PNG 64 48 "}}},
      {"three photos on two threads, each name held differently", false, false, {"IMG_1.JPG", "IMG_3.JPG", "a.png"},
       [](const fs::path& s, const fs::path& e) {
         fs::create_symlink(e / "nothing.jpg", s / "IMG_1.JPG");
         fs::create_directories(s / "IMG_3.JPG");
         WriteFile(s / "IMG_3_1.JPG", "held");
         WriteFile(s / "a.png", "held");
       },
       {{"IMG_1_1.JPG", upright}, {"IMG_3_2.JPG", "JPEG 80 60 "}, {"a_1.png", "PNG 64 48 "}}},
  };
  vx::platform::SetProcessorCountForTests(2);
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    Fresh();
    const fs::path save = c.intoPhotosFolder ? src : out;
    c.setup(save, elsewhere);
    h.Options().SetSaveImagesFolder(save.string());
    h.Options().SetConvertImages(c.convert);
    h.Options().SetSavingFormat(vx::ifJpeg);
    std::vector<std::string> files;
    for (const std::string& s : c.sources) {
      files.push_back((src / s).string());
    }
    const auto before = Snapshot(root);

    h.results.clear();
    ASSERT_TRUE(h.engine->SaveFiles(files, std::string()));
    h.RunToEnd();
    ASSERT_EQ(h.results.size(), 1u);
    EXPECT_EQ(h.results[0].Failed, 0);

    const auto after = Snapshot(root);
    for (const auto& [name, entry] : before) {
      const auto it = after.find(name);
      ASSERT_NE(it, after.end()) << name << " is gone";
      EXPECT_TRUE(it->second == entry) << name << " changed";
    }
    std::map<std::string, std::string> arrived;
    for (const auto& [name, entry] : after) {
      if (before.count(name) == 0) {
        const fs::path file = root / name;
        EXPECT_EQ(file.parent_path(), save) << name << " appeared outside the save folder";
        EXPECT_EQ(entry.Type, static_cast<mode_t>(S_IFREG)) << name;
        const std::string id = Identify(file);
        arrived[file.filename().string()] = id.substr(0, id.rfind(' ') + 1);
      }
    }
    EXPECT_EQ(arrived, c.arrived);
  }
  vx::platform::SetProcessorCountForTests(std::nullopt);
}

// A name that something takes after the batch was planned, while the photo is being made, is not
// replaced either: the photo takes the next free number.
TEST_F(SaveTargetsOnDisk, NameTakenWhileThePhotoIsBeingMade) {
  h.Options().SetSaveImagesFolder(out.string());
  h.Options().SetConvertImages(false);
  ASSERT_TRUE(h.engine->SaveFiles({(src / "IMG_1.JPG").string()}, std::string()));
  // The thread waits at its first progress step (after the load) until the test pumps.
  WriteFile(out / "IMG_1.JPG", "arrived meanwhile");
  fs::create_directories(out / "IMG_1_1.JPG");
  h.RunToEnd();
  ASSERT_EQ(h.results.size(), 1u);
  EXPECT_EQ(h.results[0].Failed, 0);
  EXPECT_EQ(ReadFile(out / "IMG_1.JPG"), "arrived meanwhile");
  EXPECT_TRUE(fs::is_empty(out / "IMG_1_1.JPG"));
  EXPECT_EQ(Identify(out / "IMG_1_2.JPG"), "JPEG 400 600 80");
  EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"IMG_1.JPG", "IMG_1_1.JPG", "IMG_1_2.JPG"}));
}

// Replace originals replaces the photo itself and nothing beside it.
TEST_F(SaveTargetsOnDisk, ReplaceOriginalsReplacesOnlyThePhotoItself) {
  WriteFile(src / "IMG_1_1.JPG", "unrelated");
  h.Options().SetReplaceOriginalImages(true);
  h.Options().SetSaveImagesFolder(out.string());
  const auto before = Snapshot(root);
  ASSERT_TRUE(h.engine->SaveFiles({(src / "IMG_1.JPG").string()}, std::string()));
  h.RunToEnd();
  ASSERT_EQ(h.results.size(), 1u);
  EXPECT_EQ(h.results[0].Failed, 0);
  const auto after = Snapshot(root);
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [name, entry] : before) {
    if (name != "photos/IMG_1.JPG") {
      EXPECT_TRUE(after.at(name) == entry) << name << " changed";
    }
  }
  EXPECT_EQ(Identify(src / "IMG_1.JPG"), "JPEG 400 600 80");
}

}  // namespace
}  // namespace vxtest
