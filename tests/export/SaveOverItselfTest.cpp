// Saving a photo over itself and failing to save: a motion photo keeps the video after its end marker
// (by "Replace originals" and by Apply), a failed write names the photo and the system's reason, a save
// sweeps what killed processes of ours left in its folder, and a sweep of the folder it writes costs it
// nothing.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>

#include "imaging/buffer/BandRunner.h"
#include "platform/FileOps.h"
#include "platform/OwnTemporaries.h"
#include "tests/export/SaveTestSupport.h"
#include "tests/support/CpuBound.h"
#include "tests/support/FlushWatch.h"
#include "tests/support/HookGuards.h"
#include "tests/support/Leftovers.h"
#include "tests/support/RefusedNaming.h"
#include "tests/support/SweepingThread.h"

namespace vxtest {
namespace {

TEST(SaveOverItself, MotionPhotoKeepsItsVideoByReplaceAndByApply) {
  for (bool apply : {false, true}) {
    SCOPED_TRACE(apply ? "Apply over the open photo" : "Replace originals");
    SaveHarness h;
    const fs::path dir = h.home.Home() / "photos";
    fs::create_directories(dir);
    const fs::path photo = dir / "PXL_0001.MP.jpg";
    const fs::path tailFile = h.home.Home() / "tail.bin";
    MakeMotionPhoto(photo, tailFile);
    fs::permissions(photo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string before = ReadFile(photo);
    if (apply) {
      vx::TRenderOptions r;
      r.Brightness = 40;
      ASSERT_TRUE(h.engine->SaveFile(photo.string(), r, true, {}));
    } else {
      h.Options().SetReplaceOriginalImages(true);
      h.Options().SetConvertImages(false);
      ASSERT_TRUE(h.engine->SaveFiles({photo.string()}, std::string()));
    }
    h.RunToEnd();
    ASSERT_EQ(h.results.size(), 1u);
    EXPECT_EQ(h.results[0].Failed, 0) << vx::SaveBatchMessage(h.results[0]);
    EXPECT_NE(ReadFile(photo), before) << "not saved";
    ExpectPictureThenTail(photo, tailFile);
    EXPECT_EQ(fs::status(photo).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"PXL_0001.MP.jpg"})) << "a temporary file was left";
  }
}

// A save that cannot write: under a file-size limit ("File too large") and, as root, on a full tmpfs
// ("No space left on device"). The message names the photo, never our hidden file, with the system's
// words; the photo is as it was.
TEST(SaveOverItself, FailedWriteTellsThePhotoAndTheSystemsReason) {
  struct Case {
    const char* what;
    bool replace;   // over the source, else into a save folder
    bool motion;    // a tail to keep
    bool fullDisk;  // tmpfs in a private mount namespace, else the file-size limit
  };
  const Case cases[] = {
      {"replace, file-size limit", true, false, false},
      {"replace motion photo, file-size limit", true, true, false},
      {"into a folder, file-size limit", false, false, false},
      {"replace, full tmpfs", true, false, true},
      {"into a folder, full tmpfs", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SaveHarness h;
    const fs::path dir = h.home.Home() / "photos";
    const fs::path out = h.home.Home() / "out";
    fs::create_directories(dir);
    fs::create_directories(out);
    const fs::path report = h.home.Home() / "report.txt";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Pool threads an earlier test started in this process did not come through the fork.
      vx::SetBandThreadsFailForTests(true);
      if (c.fullDisk) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") != 0 ||
            mount("tmpfs", out.c_str(), "tmpfs", 0, "size=64k") != 0) {
          _exit(3);
        }
      }
      const fs::path photo = dir / "IMG_1.jpg";
      if (c.motion) {
        MakeMotionPhoto(photo, h.home.Home() / "tail.bin");
      } else {
        MakeCameraJpeg(photo, 900, 700, 1, 3);
      }
      if (c.fullDisk) {
        // What is left of the card after the photo: less than a new one needs.
        const uintmax_t left = fs::space(dir).available;
        WriteFile(dir / "filler", std::string(left > 40000 ? left - 40000 : 0, 'f'));
      } else {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{40000, 40000};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      const std::string before = ReadFile(photo);
      h.Options().SetReplaceOriginalImages(c.replace);
      h.Options().SetConvertImages(false);
      h.Options().SetSaveImagesFolder(out.string());
      h.engine->SaveFiles({photo.string()}, std::string());
      h.RunToEnd();
      const std::string text = h.results.empty() ? "no result" : vx::SaveBatchMessage(h.results.back());
      const bool same = ReadFile(photo) == before;
      std::ofstream(report) << (same ? "same\n" : "changed\n") << text;
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(vxtest::WaitChild(pid, &status), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) {
      std::cout << "[          ] no private mount namespace here: " << c.what << " left out\n";
      continue;
    }
    std::ifstream in(report);
    std::string same;
    std::getline(in, same);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(same, "same");
    const std::string why = c.fullDisk ? "No space left on device" : "File too large";
    EXPECT_EQ(text, "1 photo was not saved: " + why + ".\nIMG_1.jpg");
  }
}

// Leftovers of a killed save, import and turn in the folder a "Replace originals" batch writes to go;
// the one a live process holds and the files that only look like ours stay.
TEST(SaveOverItself, SaveSweepsLeftoversNobodyHolds) {
  SaveHarness h;
  const fs::path dir = h.home.Home() / "photos";
  fs::create_directories(dir);
  MakeCameraJpeg(dir / "IMG_0001.jpg", 320, 240, 1, 2);
  Leftovers left(dir);
  h.Options().SetReplaceOriginalImages(true);
  h.Options().SetConvertImages(false);
  ASSERT_TRUE(h.engine->SaveFiles({(dir / "IMG_0001.jpg").string()}, std::string()));
  h.RunToEnd();
  ASSERT_EQ(h.results.size(), 1u);
  EXPECT_EQ(h.results[0].Failed, 0) << vx::SaveBatchMessage(h.results[0]);
  left.ExpectSwept();
  EXPECT_EQ(RunArgs({"/usr/bin/djpeg", "-pnm", "-outfile", "/dev/null", (dir / "IMG_0001.jpg").string()}), 0);
}

// A thread sweeps the folder being written without pause (as a turn there, an import into it or another
// batch would) while a batch converts photos to JPEG into it, and while "Replace originals" saves motion
// photos over themselves: no photo fails and every one is whole. Both forms of our temporary files.
TEST(SaveOverItself, SweepOfTheFolderCostsNoSave) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary files" : "nameless temporary files");
    NamedTemporaries form(named);
    SaveHarness h;
    const fs::path src = h.home.Home() / "src";
    const fs::path out = h.home.Home() / "out";
    const fs::path motion = h.home.Home() / "motion";
    for (const fs::path& d : {src, out, motion}) {
      fs::create_directories(d);
    }
    MakeCameraJpeg(src / "IMG_1000.jpg", 320, 240, 1, 1);
    std::vector<std::string> photos;
    for (int i = 0; i < 24; ++i) {
      photos.push_back((src / ("IMG_" + std::to_string(1000 + i) + ".jpg")).string());
      if (i > 0) {
        fs::copy_file(photos.front(), photos.back());
      }
    }
    const fs::path tailFile = h.home.Home() / "tail.bin";
    std::vector<std::string> motions = {(motion / "PXL_0.MP.jpg").string()};
    MakeMotionPhoto(motions.front(), tailFile);
    for (int i = 1; i < 8; ++i) {
      motions.push_back((motion / ("PXL_" + std::to_string(i) + ".MP.jpg")).string());
      fs::copy_file(motions.front(), motions.back());
    }
    SweepingThread sweeper({out, motion});

    h.Options().SetSaveImagesFolder(out.string());
    h.Options().SetResize(false);
    h.Options().SetConvertImages(true);
    h.Options().SetSavingFormat(vx::ifJpeg);
    ASSERT_TRUE(h.engine->SaveFiles(photos, std::string()));
    h.RunToEnd();
    h.Options().SetReplaceOriginalImages(true);
    h.Options().SetConvertImages(false);
    ASSERT_TRUE(h.engine->SaveFiles(motions, std::string()));
    h.RunToEnd();
    sweeper.Stop();

    EXPECT_GT(sweeper.Sweeps(), 10);
    ASSERT_EQ(h.results.size(), 2u);
    EXPECT_EQ(h.results[0].Failed, 0) << vx::SaveBatchMessage(h.results[0]);
    EXPECT_EQ(h.results[1].Failed, 0) << vx::SaveBatchMessage(h.results[1]);
    ASSERT_EQ(FolderNames(out).size(), photos.size()) << "a photo is missing or a temporary file was left";
    for (const std::string& name : FolderNames(out)) {
      EXPECT_EQ(RunArgs({"/usr/bin/djpeg", "-pnm", "-outfile", "/dev/null", (out / name).string()}), 0)
          << name;
    }
    for (const std::string& m : motions) {
      ExpectPictureThenTail(m, tailFile);
    }
    EXPECT_EQ(FolderNames(motion).size(), motions.size()) << "a temporary file was left";
  }
}

// "Replace originals" over a JPEG, a motion photo (its tail kept) and a PNG of each mode, as root owned by
// another user and group: each photo is a new file with the mode, owner and group it had, and each of them
// was on it already when its data was flushed.
TEST(SaveOverItself, ReplaceOriginalsKeepsModeOwnerAndGroup) {
  const bool root = geteuid() == 0;
  if (!root) {
    std::cout << "[          ] not root: owners and groups left out\n";
  }
  for (const mode_t mode : {0644, 0640, 0604, 0444}) {
    SCOPED_TRACE(mode);
    SaveHarness h;
    const fs::path dir = h.home.Home() / "photos";
    fs::create_directories(dir);
    const fs::path tailFile = h.home.Home() / "tail.bin";
    MakeMotionPhoto(dir / "PXL_0001.MP.jpg", tailFile);
    MakeCameraJpeg(dir / "IMG_0002.jpg", 320, 240, 1, 4);
    ASSERT_EQ(RunArgs({"/usr/bin/convert", (dir / "IMG_0002.jpg").string(), (dir / "IMG_0003.png").string()}),
              0);
    std::vector<std::string> photos;
    std::map<std::string, ino_t> inodes;
    for (const std::string name : {"PXL_0001.MP.jpg", "IMG_0002.jpg", "IMG_0003.png"}) {
      const fs::path p = dir / name;
      ASSERT_EQ(chmod(p.c_str(), mode), 0);
      if (root) {
        ASSERT_EQ(chown(p.c_str(), 1234, 5678), 0);
      }
      photos.push_back(p.string());
      struct stat st {};
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      inodes[name] = st.st_ino;
    }
    const uid_t uid = root ? 1234 : geteuid();
    const gid_t gid = root ? 5678 : getegid();
    FlushWatch watch(dir);
    h.Options().SetReplaceOriginalImages(true);
    h.Options().SetConvertImages(false);
    ASSERT_TRUE(h.engine->SaveFiles(photos, std::string()));
    h.RunToEnd();
    ASSERT_EQ(h.results.size(), 1u);
    EXPECT_EQ(h.results[0].Failed, 0) << vx::SaveBatchMessage(h.results[0]);
    for (const auto& [name, inode] : inodes) {
      struct stat st {};
      ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
      EXPECT_NE(st.st_ino, inode) << name << " was not replaced";
      EXPECT_EQ(st.st_mode & 07777, mode) << name;
      EXPECT_EQ(st.st_uid, uid) << name;
      EXPECT_EQ(st.st_gid, gid) << name;
    }
    ExpectPictureThenTail(dir / "PXL_0001.MP.jpg", tailFile);
    watch.ExpectEachFlushedAs(photos.size(), mode, uid, gid);
  }
}

// Where the system refuses to name the nameless files a save writes, "Replace originals" (a JPEG and a
// motion photo) and a conversion into a folder still save every photo, and nothing of ours stays in
// either folder, named or nameless.
TEST(SaveOverItself, RefusedNamingStillSaves) {
  for (const int error : {EPERM, EACCES, ENOENT}) {
    SCOPED_TRACE(strerror(error));
    SaveHarness h;
    const fs::path dir = h.home.Home() / "photos";
    const fs::path out = h.home.Home() / "out";
    fs::create_directories(dir);
    fs::create_directories(out);
    const fs::path tailFile = h.home.Home() / "tail.bin";
    MakeMotionPhoto(dir / "PXL_0001.MP.jpg", tailFile);
    MakeCameraJpeg(dir / "IMG_0002.jpg", 320, 240, 1, 4);
    const std::vector<std::string> photos = {(dir / "PXL_0001.MP.jpg").string(),
                                             (dir / "IMG_0002.jpg").string()};
    const std::string before = ReadFile(dir / "IMG_0002.jpg");
    {
      RefusedNaming refused(error);
      h.Options().SetReplaceOriginalImages(true);
      h.Options().SetConvertImages(false);
      ASSERT_TRUE(h.engine->SaveFiles(photos, std::string()));
      h.RunToEnd();
      EXPECT_TRUE(StartsNamed(dir)) << "the save never met the refusal";
    }
    {
      RefusedNaming refused(error);
      h.Options().SetReplaceOriginalImages(false);
      h.Options().SetSaveImagesFolder(out.string());
      h.Options().SetConvertImages(true);
      h.Options().SetSavingFormat(vx::ifPNG);
      ASSERT_TRUE(h.engine->SaveFiles(photos, std::string()));
      h.RunToEnd();
      EXPECT_TRUE(StartsNamed(out)) << "the conversion never met the refusal";
    }
    ASSERT_EQ(h.results.size(), 2u);
    EXPECT_EQ(h.results[0].Failed, 0) << vx::SaveBatchMessage(h.results[0]);
    EXPECT_EQ(h.results[1].Failed, 0) << vx::SaveBatchMessage(h.results[1]);
    EXPECT_NE(ReadFile(dir / "IMG_0002.jpg"), before) << "not saved";
    ExpectPictureThenTail(dir / "PXL_0001.MP.jpg", tailFile);
    EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"IMG_0002.jpg", "PXL_0001.MP.jpg"}));
    EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"IMG_0002.png", "PXL_0001.MP.png"}));
    for (const std::string& name : FolderNames(out)) {
      EXPECT_EQ(RunArgs({"/usr/bin/identify", (out / name).string()}), 0) << name;
    }
    ExpectNothingOfOursIn(dir);
    ExpectNothingOfOursIn(out);
  }
}

}  // namespace
}  // namespace vxtest
