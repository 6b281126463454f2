// Card copy: no photo lost to a name used twice, an overwrite, a refused or failed copy, a full disk, a kill
// at any moment, or a link on the card; over a folder, a tmpfs card and (where the kernel has it) vfat.
#include "import/CardCopy.h"
#include "import/ImportOutcome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "import/ImportModuleUnit.h"
#include "platform/FileCopy.h"
#include "platform/FileMove.h"
#include "platform/FileSearch.h"
#include "platform/gui/Dialogs.h"
#include "tests/import/CardRuns.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/CpuBound.h"
#include "tests/support/FusefatCard.h"
#include "tests/support/HookGuards.h"
#include "tests/support/Leftovers.h"
#include "tests/support/RefusedNaming.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/StopClock.h"
#include "workspace/browser/MoveThread.h"

namespace vxtest {
namespace {

using vx::TDeviceOptions;

TDeviceOptions Options(const fs::path& download, bool deleteAfter) {
  TDeviceOptions o;
  o.DownloadPath = download.string();
  o.CreateSubfolder = false;
  o.DeleteAfterImport = deleteAfter;
  return o;
}

// The import's own path from a mount to its copies, without the GUI: the DCIM folder, the search, the copy.
std::vector<vx::TCardCopyFile> ImportCard(const fs::path& mount, const TDeviceOptions& options) {
  const std::string dcim = vx::FindDcimFolder(mount.string());
  const auto found = vx::platform::SearchFiles({dcim, {".jpg", ".jpeg", ".png"}}, nullptr, {});
  return vx::RunCardCopy(found, options, {});
}

// The photos a card holds, by relative path, with their hashes.
std::map<std::string, std::string> Photos(const fs::path& card) {
  std::map<std::string, std::string> out;
  for (const std::string& rel : Tree(card)) {
    out[rel] = Sha256(card / rel);
  }
  return out;
}

class CardCopy : public ImportFixture {};

TEST_F(CardCopy, SameNameInTwoFoldersArrivesTwiceAndOnlyCopiedSourcesGo) {
  Spit(card_ / "DCIM" / "100X" / "IMG_0001.JPG", Noise(70000, 1));
  Spit(card_ / "DCIM" / "101X" / "IMG_0001.JPG", Noise(70000, 2));
  Spit(card_ / "DCIM" / "101X" / "IMG_0002.JPG", Noise(1000, 3));
  Spit(card_ / "DCIM" / "100X" / "MVI_0003.MOV", "movie");
  const auto before = Photos(card_);
  UseOneCard(card_);
  Configure(/*deleteAfter=*/true);
  vx::platform::ScriptedDialogs dialogs;
  Import().StartImport();
  RunToEnd();
  EXPECT_TRUE(dialogs.Asked.empty()) << "no question about files this import wrote";
  const fs::path d = download_.Path();
  EXPECT_EQ(Tree(d), (std::vector<std::string>{"IMG_0001 (2).JPG", "IMG_0001.JPG", "IMG_0002.JPG"}));
  EXPECT_EQ(Sha256(d / "IMG_0001.JPG"), before.at("DCIM/100X/IMG_0001.JPG"));
  EXPECT_EQ(Sha256(d / "IMG_0001 (2).JPG"), before.at("DCIM/101X/IMG_0001.JPG"));
  EXPECT_EQ(Sha256(d / "IMG_0002.JPG"), before.at("DCIM/101X/IMG_0002.JPG"));
  EXPECT_EQ(Tree(card_), std::vector<std::string>{"DCIM/100X/MVI_0003.MOV"});
}

// A card's file system may show its photos executable, private or read-only; their copies are ordinary
// data files of the user's, created 0666 less the umask.
TEST_F(CardCopy, CopiesAreOrdinaryDataFilesWhateverTheCardsModes) {
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    for (const mode_t onCard : {mode_t{0700}, mode_t{0777}, mode_t{0400}}) {
      SCOPED_TRACE("umask " + std::to_string(mask) + ", card mode " + std::to_string(onCard));
      const fs::path photo = card_ / "DCIM" / "100X" / "IMG_0001.JPG";
      Spit(photo, Noise(5000, 4));
      fs::permissions(photo, static_cast<fs::perms>(onCard));
      const TempDir download;
      std::vector<vx::TCardCopyFile> copied;
      {
        const ScopedUmask umask(mask);
        copied = ImportCard(card_, Options(download.Path(), false));
      }
      ASSERT_EQ(copied.size(), 1u);
      ASSERT_TRUE(copied[0].Copied);
      struct stat st {};
      ASSERT_EQ(stat((download.Path() / "IMG_0001.JPG").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
      fs::remove(photo);
    }
  }
}

// Scripted answers over files that were there before the import; the card keeps what was not copied.
TEST_F(CardCopy, OverwriteQuestionTable) {
  struct Case {
    const char* name;
    std::vector<vx::platform::TModalResult> answers;
    std::vector<bool> checks;
    size_t questions;
    std::vector<bool> replaced;  // per photo 1..3
  };
  using vx::platform::mrCancel;
  using vx::platform::mrOk;
  const Case cases[] = {
      {"OK, Cancel, OK", {mrOk, mrCancel, mrOk}, {}, 3, {true, false, true}},
      {"OK and do not ask again", {mrOk}, {true}, 1, {true, true, true}},
      {"Cancel and do not ask again", {mrCancel}, {true}, 1, {false, false, false}},
      {"closed without a button", {vx::platform::mrNone, mrOk, mrOk}, {false}, 3, {false, true, true}},
  };
  UseOneCard(card_);
  bool lastChecked = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(card_ / "DCIM");
    fs::remove_all(download_.Path() / "x");
    for (int i = 1; i <= 3; ++i) {
      const std::string n = "IMG_000" + std::to_string(i) + ".JPG";
      Spit(card_ / "DCIM" / "100X" / n, Noise(20000, 10 + i));
      Spit(download_.Path() / "x" / n, "old " + n);
    }
    const auto before = Photos(card_);
    Configure(/*deleteAfter=*/true, /*subfolder=*/true, "x");
    vx::platform::ScriptedDialogs dialogs;
    dialogs.Answers.assign(c.answers.begin(), c.answers.end());
    dialogs.Checks.assign(c.checks.begin(), c.checks.end());
    Import().StartImport();
    RunToEnd();
    ASSERT_EQ(dialogs.Asked.size(), c.questions);
    EXPECT_EQ(dialogs.Asked[0].Text,
              QStringLiteral("File IMG_0001.JPG already exists. Do you want to overwrite it?"));
    EXPECT_EQ(dialogs.Asked[0].CheckText, QStringLiteral("Do not display this message again"));
    EXPECT_EQ(dialogs.Asked[0].Buttons, vx::platform::mbOK | vx::platform::mbCancel);
    EXPECT_EQ(dialogs.Asked[0].CheckedOnEntry, lastChecked) << "the box starts as the user last left it";
    lastChecked = Import().OverwriteNotShowChecked();
    for (int i = 1; i <= 3; ++i) {
      const std::string n = "IMG_000" + std::to_string(i) + ".JPG";
      SCOPED_TRACE(n);
      const std::string src = "DCIM/100X/" + n;
      if (c.replaced[static_cast<size_t>(i - 1)]) {
        EXPECT_EQ(Sha256(download_.Path() / "x" / n), before.at(src));
        EXPECT_FALSE(fs::exists(card_ / src));
      } else {
        std::ifstream f(download_.Path() / "x" / n);
        std::string text;
        std::getline(f, text);
        EXPECT_EQ(text, "old " + n);
        EXPECT_EQ(Sha256(card_ / src), before.at(src)) << "a refused photo stays on the card";
      }
    }
    EXPECT_EQ(Tree(download_.Path() / "x").size(), 3u) << "no temporary file left";
  }
}

// The copy runs in a child whose files may not grow past a limit (a full disk) or which is killed at a
// random moment: every photo is then on the card or complete at the target, and nothing incomplete stands
// under a photo's name.
void CheckNothingLost(const std::map<std::string, std::string>& before, const fs::path& card,
                      const fs::path& target, const std::string& what) {
  std::multiset<std::string> atTarget;
  for (const std::string& rel : Tree(target)) {
    if (rel.front() == '.' && rel.ends_with(".part")) {
      continue;  // a hidden temporary file of an interrupted copy
    }
    const std::string h = Sha256(target / rel);
    atTarget.insert(h);
    bool known = false;
    for (const auto& [path, hash] : before) {
      known = known || hash == h;
    }
    EXPECT_TRUE(known) << what << ": " << rel << " is not a complete photo";
  }
  for (const auto& [rel, hash] : before) {
    const bool onCard = fs::exists(card / rel) && Sha256(card / rel) == hash;
    EXPECT_TRUE(onCard || atTarget.count(hash) > 0) << what << ": " << rel << " was lost";
  }
}

void FillCard(const fs::path& card) {
  fs::remove_all(card / "DCIM");
  Spit(card / "DCIM" / "100X" / "IMG_0001.JPG", Noise(600000, 21));
  Spit(card / "DCIM" / "101X" / "IMG_0001.JPG", Noise(900000, 22));
  Spit(card / "DCIM" / "101X" / "IMG_0002.JPG", Noise(40000, 23));
  Spit(card / "DCIM" / "101X" / "IMG_0003.JPG", Noise(1200000, 24));
  Spit(card / "DCIM" / "102X" / "IMG_0004.JPG", Noise(300000, 25));
}

TEST(CardCopyFaults, FileSizeLimitLeavesTooLargePhotosOnTheCard) {
  TempDir card;
  TempDir download;
  FillCard(card.Path());
  const auto before = Photos(card.Path());
  for (const bool ignoreSignal : {true, false}) {
    SCOPED_TRACE(ignoreSignal ? "EFBIG" : "SIGXFSZ");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (ignoreSignal) {
        signal(SIGXFSZ, SIG_IGN);
      }
      struct rlimit lim {
        700000, 700000
      };
      setrlimit(RLIMIT_FSIZE, &lim);
      ImportCard(card.Path(), Options(download.Path(), true));
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(vxtest::WaitChild(pid, &status), pid);
    CheckNothingLost(before, card.Path(), download.Path(), "file-size limit");
    if (ignoreSignal) {
      ASSERT_TRUE(WIFEXITED(status));
      // The two photos over the limit failed and stayed; the others went.
      EXPECT_EQ(Tree(card.Path()),
                (std::vector<std::string>{"DCIM/101X/IMG_0001.JPG", "DCIM/101X/IMG_0003.JPG"}));
      EXPECT_EQ(Tree(download.Path()),
                (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.JPG"}));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status));
    }
  }
}

TEST(CardCopyFaults, KilledAtRandomMomentsLosesNoPhoto) {
  std::mt19937 rng(1234);
  int interrupted = 0;
  for (int run = 0; run < 20; ++run) {
    TempDir card;
    TempDir download;
    FillCard(card.Path());
    const auto before = Photos(card.Path());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ImportCard(card.Path(), Options(download.Path(), true));
      _exit(0);
    }
    usleep(static_cast<useconds_t>(rng() % 120000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    interrupted += WIFSIGNALED(status) ? 1 : 0;
    CheckNothingLost(before, card.Path(), download.Path(), "run " + std::to_string(run));
  }
  std::cout << "[          ] " << interrupted << " of 20 runs were killed during the import\n";
}

// A real card in a private mount namespace: tmpfs always (with a link to a folder outside), vfat made by
// mkfs.vfat where the kernel mounts it. Runs in a child; the child's findings come back in a file.
std::string MountedCardScenario(const fs::path& mount, const fs::path& download, const fs::path& outside,
                                bool withLink) {
  std::ostringstream bad;
  Spit(mount / "DCIM" / "100X" / "IMG_0001.JPG", Noise(50000, 31));
  Spit(mount / "DCIM" / "101X" / "IMG_0001.JPG", Noise(50000, 32));
  Spit(mount / "DCIM" / "101X" / "MVI_0002.MOV", "movie");
  Spit(mount / "DCIM" / "101X" / "NESTED" / "DEEPER" / "IMG_0100.JPG", Noise(3000, 33));
  if (withLink) {
    fs::create_directory_symlink(outside, mount / "DCIM" / "102LINK");
    fs::create_symlink(outside / "HOME.JPG", mount / "DCIM" / "100X" / "IMG_0009.JPG");
  }
  // Taken long before the import: a FAT driver that gives a file it renames a new time (fusefat) shows
  // another time once a photo is set aside for its removal.
  for (const auto& e : fs::recursive_directory_iterator(mount / "DCIM")) {
    if (!e.is_symlink() && e.is_regular_file()) {
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }
  }
  const auto before = Photos(mount);
  ImportCard(mount, Options(download, true));
  const std::vector<std::string> got = Tree(download);
  const std::vector<std::string> want{"IMG_0001 (2).JPG", "IMG_0001.JPG", "IMG_0100.JPG"};
  if (got != want) {
    bad << "target holds " << got.size() << " files, not the three photos\n";
  }
  if (Sha256(download / "IMG_0001.JPG") != before.at("DCIM/100X/IMG_0001.JPG") ||
      Sha256(download / "IMG_0001 (2).JPG") != before.at("DCIM/101X/IMG_0001.JPG") ||
      Sha256(download / "IMG_0100.JPG") != before.at("DCIM/101X/NESTED/DEEPER/IMG_0100.JPG")) {
    bad << "a copy differs from its source\n";
  }
  std::vector<std::string> left = Tree(mount / "DCIM");
  std::vector<std::string> wantLeft{"101X/MVI_0002.MOV"};
  if (withLink) {
    wantLeft = {"100X/IMG_0009.JPG", "101X/MVI_0002.MOV", "102LINK"};
  }
  if (left != wantLeft) {
    bad << "the card keeps";
    for (const std::string& l : left) {
      bad << " " << l;
    }
    bad << ", not only the video and the links\n";
  }
  if (withLink && Tree(outside) != std::vector<std::string>{"HOME.JPG", "private/P.JPG"}) {
    bad << "files outside the card were touched\n";
  }
  return bad.str();
}

void RunMountedCard(const std::string& kind) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "not root: the folder-source tests above ran instead of a mounted card";
  }
  // FAT through the kernel where it has the driver, else through the FUSE driver (fusefat).
  bool kernelFat = false;
  if (kind == "vfat") {
    std::ifstream fsList("/proc/filesystems");
    const std::string all((std::istreambuf_iterator<char>(fsList)), {});
    kernelFat = all.find("\tvfat\n") != std::string::npos;
    if (!kernelFat && (access("/usr/bin/fusefat", X_OK) != 0 || access("/dev/fuse", R_OK | W_OK) != 0)) {
      GTEST_SKIP() << "this kernel has no vfat and fusefat is missing; the tmpfs card ran instead";
    }
  }
  TempDir work;
  const fs::path cardMount = work.Path() / "card";
  const fs::path download = work.Path() / "download";
  const fs::path outside = work.Path() / "home";
  const fs::path report = work.Path() / "report.txt";
  fs::create_directories(cardMount);
  Spit(outside / "HOME.JPG", "mine");
  Spit(outside / "private" / "P.JPG", "mine too");
  if (kind == "vfat") {
    const std::string img = (work.Path() / "card.img").string();
    ASSERT_EQ(std::system(
                  ("truncate -s 16M '" + img + "' && mkfs.vfat -n CARD01 '" + img + "' >/dev/null").c_str()),
              0);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(3);
    }
    int rc = 0;
    if (kind == "tmpfs") {
      rc = ::mount("tmpfs", cardMount.c_str(), "tmpfs", 0, "size=8m");
    } else if (kernelFat) {
      rc = std::system(
          ("mount -o loop '" + (work.Path() / "card.img").string() + "' '" + cardMount.string() + "'")
              .c_str());
    } else {
      rc = vxtest::MountFusefat(work.Path() / "card.img", cardMount) ? 0 : 1;
    }
    if (rc != 0) {
      _exit(3);
    }
    std::ofstream(report) << MountedCardScenario(cardMount, download, outside, kind == "tmpfs");
    // Unmounting writes the card back and ends the FUSE driver.
    if (kind == "vfat") {
      std::system(("umount '" + cardMount.string() + "'").c_str());
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(vxtest::WaitChild(pid, &status), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) {
    GTEST_SKIP() << "mounting a " << kind << " card is not allowed here (no CAP_SYS_ADMIN or no loop device)";
  }
  std::ifstream in(report);
  const std::string findings((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(findings, "") << kind << " card";
  if (kind == "vfat") {
    // dosfstools judges the card afterwards: still a consistent FAT, still labelled CARD01.
    const std::string img = (work.Path() / "card.img").string();
    // The FUSE driver writes the card back while it ends, which can be after the unmount returned.
    ASSERT_TRUE(vxtest::WaitForFusefatToEnd(img)) << "the fusefat driver never ended after its unmount";
    EXPECT_EQ(std::system(("fsck.vfat -n '" + img + "' >/dev/null 2>&1").c_str()), 0)
        << "the FAT is inconsistent";
    FILE* f = popen(("fatlabel '" + img + "' 2>/dev/null").c_str(), "r");
    char label[32] = {};
    const size_t n = f ? fread(label, 1, sizeof label - 1, f) : 0;
    if (f) {
      pclose(f);
    }
    EXPECT_EQ(std::string(label, n), "CARD01\n");
  }
  std::cout << "[          ] ran over a "
            << (kind == "vfat" ? (kernelFat ? "vfat" : "FAT (fusefat)") : kind.c_str())
            << " card mounted in a private namespace\n";
}

TEST(MountedCard, Tmpfs) {
  RunMountedCard("tmpfs");
}

TEST(MountedCard, Vfat) {
  RunMountedCard("vfat");
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// A download folder set to the card's own photo folder: the photo is its own target and must not be
// "replaced" by itself and then deleted.
TEST_F(CardCopy, DownloadFolderOnThePhotosOwnFolderKeepsThePhoto) {
  const fs::path folder = card_ / "DCIM" / "100X";
  Spit(folder / "IMG_0001.JPG", Noise(5000, 1));
  const std::string hash = Sha256(folder / "IMG_0001.JPG");
  std::vector<std::string> asked;
  vx::TCardCopyHooks hooks;
  hooks.AskOverwrite = [&](const std::string& name) {
    asked.push_back(name);
    return vx::TOverwriteAnswer{true, false};
  };
  vx::RunCardCopy({(folder / "IMG_0001.JPG").string()}, Options(folder, /*deleteAfter=*/true), hooks);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(Tree(folder), std::vector<std::string>{"IMG_0001.JPG"});
  EXPECT_EQ(Sha256(folder / "IMG_0001.JPG"), hash);
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// The user cancels while the overwrite question is open and then answers OK: that copy is abandoned,
// the rest skipped, every source stays, the old file is whole, and the task still ends with 201.
class CancelWhileAsking : public vx::platform::DialogsBackend {
 public:
  explicit CancelWhileAsking(vx::TProgressProtocol& p) : protocol_(p) {
    vx::platform::Dialogs::SetBackend(this);
  }
  ~CancelWhileAsking() override { vx::platform::Dialogs::SetBackend(nullptr); }
  vx::platform::TModalResult MessageDlg(QWidget*, const QString&, vx::platform::TMsgDlgType, int) override {
    return vx::platform::mrOk;
  }
  vx::platform::TModalResult CheckedMessageDlg(QWidget*, const QString&, vx::platform::TMsgDlgType, int,
                                               const QString&, bool&) override {
    protocol_.Cancel();
    return vx::platform::mrOk;
  }
  std::optional<QString> InputQuery(QWidget*, const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }

 private:
  vx::TProgressProtocol& protocol_;
};

TEST_F(CardCopy, CancelDuringTheCopyKeepsEverySourceAndStillEnds) {
  Spit(card_ / "DCIM" / "100X" / "IMG_0001.JPG", Noise(3 << 20, 1));
  Spit(card_ / "DCIM" / "100X" / "IMG_0002.JPG", Noise(1000, 2));
  Spit(download_.Path() / "IMG_0001.JPG", "old");
  UseOneCard(card_);
  Configure(/*deleteAfter=*/true);
  CancelWhileAsking dialogs(protocol_);
  Import().StartImport();
  RunToEnd();
  EXPECT_EQ(*protocol_.Progress(), 201);
  EXPECT_TRUE(endedCancelled_);
  EXPECT_EQ(Tree(download_.Path()), std::vector<std::string>{"IMG_0001.JPG"});
  std::ifstream f(download_.Path() / "IMG_0001.JPG");
  std::string old;
  std::getline(f, old);
  EXPECT_EQ(old, "old");
  EXPECT_EQ(Tree(card_).size(), 2u);
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// The program ends during an import: freeing the manager stops the copy after the photo in hand (it does
// not wait for the rest of the card), and that photo is either still on the card or complete at the target.
TEST_F(CardCopy, FreeingTheManagerMidImportStopsAfterThePhotoInHand) {
  for (int i = 0; i < 20; ++i) {
    Spit(card_ / "DCIM" / "100X" / ("IMG_" + std::to_string(1000 + i) + ".JPG"), Noise(200000, 40 + i));
  }
  const auto before = Photos(card_);
  UseOneCard(card_);
  Configure(/*deleteAfter=*/true);
  Import().StartImport();
  for (int i = 0; i < 200000 && Import().CopyThread() == nullptr; ++i) {
    if (owner_.Pump() == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ASSERT_NE(Import().CopyThread(), nullptr);
  vx::TImport::FreeImport();
  EXPECT_LE(Tree(download_.Path()).size(), 1u);
  CheckNothingLost(before, card_, download_.Path(), "freed mid-import");
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// A write-protected card with delete-after-import: the four photos arrive whole, none can leave the card,
// and the user is told which stay and why. As root the card is a read-only bind mount
// in a private mount namespace (root writes through a folder's modes); otherwise a folder without write
// permission stands in.
TEST(CardCopyFaults, WriteProtectedCardTellsThePhotosLeftOnIt) {
  TempDir work;
  const fs::path card = work.Path() / "card";
  const fs::path photos = card / "DCIM" / "100X";
  const fs::path download = work.Path() / "download";
  const fs::path report = work.Path() / "report.txt";
  for (int i = 1; i <= 4; ++i) {
    Spit(photos / ("IMG_000" + std::to_string(i) + ".JPG"), Noise(40000 + 100 * i, i));
  }
  const auto before = Photos(card);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string form;
    if (geteuid() == 0) {
      if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(card.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, card.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        _exit(3);
      }
      form = "a read-only bind mount";
    } else {
      fs::permissions(photos, fs::perms::owner_read | fs::perms::owner_exec);
      form = "a folder without write permission";
    }
    try {
      const auto results = ImportCard(card, Options(download, true));
      std::ofstream(report) << form << "\n"
                            << vx::ImportOutcomeMessage(results, {vx::dtFlash, card.string(), false});
    } catch (...) {
      _exit(1);
    }
    std::error_code ec;
    fs::permissions(photos, fs::perms::owner_all, ec);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(vxtest::WaitChild(pid, &status), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) {
    GTEST_SKIP() << "root without a private mount namespace: no way to protect the card";
  }
  std::ifstream in(report);
  std::string form;
  std::getline(in, form);
  const std::string told((std::istreambuf_iterator<char>(in)), {});
  std::cout << "[          ] the card was " << form << "\n";
  const std::string why = form == "a read-only bind mount" ? "Read-only file system" : "Permission denied";
  EXPECT_EQ(told, "4 photos were imported but could not be deleted from the card: " + why +
                      ". They stay on the card.\nIMG_0001.JPG\nIMG_0002.JPG\nIMG_0003.JPG\nIMG_0004.JPG");
  EXPECT_EQ(Photos(card), before);
  for (const auto& [rel, hash] : before) {
    EXPECT_EQ(Sha256(download / fs::path(rel).filename()), hash) << rel;
  }
}

// Photos not imported and photos kept on their source are told together, in that order.
TEST(ImportOutcomeMessage, FailuresAndPhotosKeptOnTheSource) {
  std::vector<vx::TCardCopyFile> results(5);
  results[0].Failed = true;
  for (int i = 0; i < 5; ++i) {
    results[static_cast<size_t>(i)].Source = "/media/card/DCIM/100X/IMG_" + std::to_string(i + 1) + ".JPG";
  }
  results[0].Reason = "File too large";
  results[2].DeleteFailed = true;
  results[2].DeleteReason = "Read-only file system";
  results[3].DeleteFailed = true;
  results[3].DeleteReason = "Read-only file system";
  const vx::TImportSource card{vx::dtFlash, "CARD01 (/media/card)", false};
  EXPECT_EQ(vx::ImportOutcomeMessage(results, card),
            "1 photo was not imported: File too large. It stays on the card.\nIMG_1.JPG\n\n"
            "2 photos were imported but could not be deleted from the card: Read-only file system. They stay "
            "on the card.\nIMG_3.JPG\nIMG_4.JPG");
  results[0].Failed = false;
  results[2].DeleteFailed = false;
  results[3].DeleteReason = "the camera refused to delete it";
  EXPECT_EQ(
      vx::ImportOutcomeMessage(results, {vx::dtCamera, "Cam A", false}),
      "1 photo was imported but could not be deleted from the camera: the camera refused to delete it. It "
      "stays on the camera.\nIMG_4.JPG");
  EXPECT_EQ(vx::ImportOutcomeMessage(std::vector<vx::TCardCopyFile>(3), card), "");
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// Leftovers of a killed save, import and turn in the download folder go when the next import copies into
// it; the one a live process holds and the files that only look like ours stay.
TEST(CardCopyFaults, ImportSweepsLeftoversNobodyHolds) {
  TempDir work;
  const fs::path card = work.Path() / "card";
  const fs::path download = work.Path() / "download";
  Spit(card / "DCIM" / "100X" / "IMG_0100.JPG", Noise(30000, 1));
  Spit(download / "IMG_0001.jpg", "a photo already there");
  Leftovers left(download);
  const auto results = ImportCard(card, Options(download, false));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Copied);
  left.ExpectSwept();
  EXPECT_EQ(Sha256(download / "IMG_0100.JPG"), Sha256(card / "DCIM" / "100X" / "IMG_0100.JPG"));
  EXPECT_EQ(ReadFile(download / "IMG_0001.jpg"), "a photo already there");
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// Where the system refuses to name the nameless copies an import writes, the import still copies every
// photo whole (two of one name among them), checked, deletes them from the card as asked, and leaves
// nothing of ours in the download folder, named or nameless.
TEST(CardCopyFaults, RefusedNamingStillImports) {
  for (const int error : {EPERM, EACCES, ENOENT}) {
    SCOPED_TRACE(strerror(error));
    TempDir work;
    const fs::path card = work.Path() / "card";
    const fs::path download = work.Path() / "download";
    Spit(card / "DCIM" / "100X" / "IMG_0001.JPG", Noise(70000, 1));
    Spit(card / "DCIM" / "101X" / "IMG_0001.JPG", Noise(70000, 2));
    Spit(card / "DCIM" / "101X" / "IMG_0002.JPG", Noise(3000, 3));
    const auto before = Photos(card);
    fs::create_directories(download);
    RefusedNaming refused(error);
    const auto results = ImportCard(card, Options(download, true));
    ASSERT_EQ(results.size(), 3u);
    for (const auto& r : results) {
      EXPECT_TRUE(r.Copied && r.SourceDeleted) << r.Source;
    }
    EXPECT_EQ(Tree(download), (std::vector<std::string>{"IMG_0001 (2).JPG", "IMG_0001.JPG", "IMG_0002.JPG"}));
    EXPECT_EQ(Sha256(download / "IMG_0001.JPG"), before.at("DCIM/100X/IMG_0001.JPG"));
    EXPECT_EQ(Sha256(download / "IMG_0001 (2).JPG"), before.at("DCIM/101X/IMG_0001.JPG"));
    EXPECT_EQ(Sha256(download / "IMG_0002.JPG"), before.at("DCIM/101X/IMG_0002.JPG"));
    EXPECT_TRUE(Tree(card).empty());
    ExpectNothingOfOursIn(download);
    EXPECT_TRUE(StartsNamed(download)) << "the import never met the refusal";
  }
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// Another file renamed over the photo while its copy is compared with it (the read hook times it, on the
// first read of the copy): that file stays under the photo's name, untouched; the photo's copy stays in the
// target; the user is told it was copied but not removed. A card import with delete, and a move across
// file systems (injected).
TEST(SourceLeaves, FileRenamedOverThePhotoWhileItIsComparedStays) {
  using Action = std::function<std::string(const fs::path& photo, const fs::path& target)>;
  const Action import = [](const fs::path& photo, const fs::path& target) {
    const auto results = vx::RunCardCopy({photo.string()}, Options(target, true), {});
    return results.size() == 1 && results[0].Copied && !results[0].SourceDeleted
               ? vx::ImportOutcomeMessage(results, {vx::dtFlash, "card", false})
               : std::string("not one copy kept on the card");
  };
  const Action move = [](const fs::path& photo, const fs::path& target) {
    vxtest::CrossDeviceMoves moves;
    return MoveWithTheBrowser({photo}, target);
  };
  struct Case {
    const char* Name;
    Action Run;
    std::string Told;  // after the target folder's name
  };
  const Case cases[] = {
      {"card import", import,
       "1 photo was imported but could not be deleted from the card: another file took its name on the card "
       "while it was copied, and was left there.\nIMG_0001.JPG"},
      {"move", move,
       "\" but could not be removed from its folder; the copy stays.\n"
       "IMG_0001.JPG: another file took its name in its folder while it was copied, and was left there."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir work;
    const fs::path folder = work.Path() / "DCIM" / "100X";
    const fs::path photo = folder / "IMG_0001.JPG";
    const fs::path other = folder / "other.dat";
    const fs::path target = work.Path() / "target";
    const std::string data = Noise(3 << 20, 11);
    const std::string otherData = Noise(5000, 12);
    Spit(photo, data);
    Spit(other, otherData);
    fs::create_directories(target);
    bool renamed = false;
    std::string told;
    {
      vxtest::ReadHook hook([&](const fs::path& file, uint64_t, char*, size_t) {
        if (file == target / "IMG_0001.JPG" && !renamed) {
          renamed = rename(other.c_str(), photo.c_str()) == 0;
        }
      });
      told = c.Run(photo, target);
    }
    ASSERT_TRUE(renamed);
    if (std::string(c.Name) == "move") {
      EXPECT_EQ(told, "1 photo was copied to \"" + target.string() + c.Told);
    } else {
      EXPECT_EQ(told, c.Told);
    }
    EXPECT_TRUE(ReadFile(photo) == otherData) << "the file that took the photo's name is gone or changed";
    EXPECT_TRUE(ReadFile(target / "IMG_0001.JPG") == data) << "the photo's copy";
    EXPECT_EQ(Tree(work.Path()), (std::vector<std::string>{"DCIM/100X/IMG_0001.JPG", "target/IMG_0001.JPG"}));
  }
}

// Two imports of one card at once, each deleting what it copied into a folder of its own: each photo leaves
// the card once, whole in at least one of the two, and neither tells of a photo that stays on the card, nor
// of a card that does not allow the safe removal (a lock the other import holds is not that): what the other
// took is told as no longer on the card.
TEST(SourceLeaves, TwoImportsOfOneCardAtOnceTellOnlyWhatIsSo) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir work;
    const fs::path folder = work.Path() / "DCIM" / "100X";
    std::map<std::string, std::string> photos;
    std::vector<std::string> files;
    for (int i = 1; i <= 6; ++i) {
      const std::string name = "IMG_000" + std::to_string(i) + ".JPG";
      photos[name] = Noise(200000 + 1000 * i, 20 + i);
      Spit(folder / name, photos[name]);
      files.push_back((folder / name).string());
    }
    const fs::path targets[2] = {work.Path() / "a", work.Path() / "b"};
    std::string told[2];
    std::thread imports[2];
    for (int k = 0; k < 2; ++k) {
      imports[k] = std::thread([&, k] {
        told[k] = vx::ImportOutcomeMessage(vx::RunCardCopy(files, Options(targets[k], true), {}),
                                           {vx::dtFlash, "CARD01", false});
      });
    }
    for (std::thread& t : imports) {
      t.join();
    }
    EXPECT_EQ(Tree(folder), std::vector<std::string>{}) << "the card ends empty";
    for (const auto& [name, data] : photos) {
      EXPECT_TRUE(ReadFile(targets[0] / name) == data || ReadFile(targets[1] / name) == data) << name;
    }
    for (const std::string& t : told) {
      EXPECT_EQ(t.find("stay"), std::string::npos) << t;
      EXPECT_EQ(t.find("safe removal"), std::string::npos) << t;
      if (!t.empty()) {
        EXPECT_NE(t.find("no longer on the card"), std::string::npos) << t;
      }
    }
  }
}

// The moment two imports meet over one photo: one holds it locked, right before it sets it aside, when the
// other, its own copy checked, comes to remove it. The other waits for the lock rather than take the card
// for one that does not allow the safe removal, and once the photo is gone tells it as no longer on the
// card.
TEST(SourceLeaves, ImportThatMeetsAnotherRemovingThePhotoWaitsAndTellsItGone) {
  TempDir work;
  const fs::path photo = work.Path() / "DCIM" / "100X" / "IMG_0001.JPG";
  const std::string data = Noise(100000, 5);
  Spit(photo, data);
  std::atomic<bool> firstHolds{false};
  std::atomic<bool> secondCame{false};
  std::atomic<bool> firstDone{false};
  std::thread::id first;
  auto waitFor = [](const std::atomic<bool>& flag) {
    // The other thread's step comes in moments; the wall bound is for a removal that never gets there.
    vxtest::CpuBound bound(std::chrono::seconds(20), 0, std::chrono::seconds(60));
    while (!flag && !bound.Passed()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  vxtest::RemovalHook hook([&](vx::platform::TRemovalStep step, const fs::path&, const fs::path&) {
    const bool isFirst = std::this_thread::get_id() == first;
    if (isFirst && step == vx::platform::TRemovalStep::BeforeSetAside) {
      firstHolds = true;
      waitFor(secondCame);
    } else if (!isFirst && step == vx::platform::TRemovalStep::WaitingForLock) {
      secondCame = true;
    } else if (!isFirst && step == vx::platform::TRemovalStep::BeforeSetAside) {
      // Past the lock without waiting for it: let the first go on before this one sets the photo aside.
      secondCame = true;
      waitFor(firstDone);
    }
  });
  std::string told[2];
  std::thread a([&] {
    first = std::this_thread::get_id();
    told[0] =
        vx::ImportOutcomeMessage(vx::RunCardCopy({photo.string()}, Options(work.Path() / "a", true), {}),
                                 {vx::dtFlash, "CARD01", false});
    firstDone = true;
  });
  waitFor(firstHolds);
  std::thread b([&] {
    told[1] =
        vx::ImportOutcomeMessage(vx::RunCardCopy({photo.string()}, Options(work.Path() / "b", true), {}),
                                 {vx::dtFlash, "CARD01", false});
  });
  a.join();
  b.join();
  EXPECT_EQ(told[0], "");
  EXPECT_EQ(told[1],
            "1 photo was imported but could not be deleted from the card: it was no longer on the "
            "card.\nIMG_0001.JPG");
  EXPECT_FALSE(fs::exists(photo));
  EXPECT_TRUE(ReadFile(work.Path() / "a" / "IMG_0001.JPG") == data);
  EXPECT_TRUE(ReadFile(work.Path() / "b" / "IMG_0001.JPG") == data);
}

// A photo whose removal from the card finds nothing under its name (something else took it after it
// arrived) is told as no longer on the card, not as staying there.
TEST(SourceLeaves, PhotoGoneWhenItWasToLeaveIsToldGone) {
  TempDir work;
  const fs::path photo = work.Path() / "DCIM" / "100X" / "IMG_0001.JPG";
  Spit(photo, Noise(5000, 3));
  vxtest::RemovalHook hook([&](vx::platform::TRemovalStep step, const fs::path& path, const fs::path&) {
    if (step == vx::platform::TRemovalStep::BeforeSetAside) {
      fs::remove(path);
    }
  });
  const auto results = vx::RunCardCopy({photo.string()}, Options(work.Path() / "target", true), {});
  EXPECT_EQ(vx::ImportOutcomeMessage(results, {vx::dtFlash, "CARD01", false}),
            "1 photo was imported but could not be deleted from the card: it was no longer on the "
            "card.\nIMG_0001.JPG");
}

// An import stopped while it waits for another program's lock on a photo (closing the import window or the
// browser stops it) gives up the wait at once: the photo stays on the card, told as not deleted because the
// import was stopped, and the window's thread that joins the worker is not held for the whole wait.
TEST(SourceLeaves, ImportStoppedWhileItWaitsForALockKeepsThePhotoAtOnce) {
  TempDir work;
  const fs::path photo = work.Path() / "DCIM" / "100X" / "IMG_0001.JPG";
  const std::string data = Noise(100000, 6);
  Spit(photo, data);
  const int other = open(photo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  std::atomic<bool> cancel{false};
  vxtest::StopClock clock;
  vxtest::RemovalHook hook([&](vx::platform::TRemovalStep step, const fs::path&, const fs::path&) {
    if (step == vx::platform::TRemovalStep::WaitingForLock) {
      clock.Stopped();
      cancel = true;
    }
  });
  vx::TCardCopyHooks hooks;
  hooks.Cancel = &cancel;
  const auto results = vx::RunCardCopy({photo.string()}, Options(work.Path() / "target", true), hooks);
  EXPECT_TRUE(clock.EndedSoonAfterTheStop());
  close(other);
  EXPECT_EQ(
      vx::ImportOutcomeMessage(results, {vx::dtFlash, "CARD01", false}),
      "1 photo was imported but could not be deleted from the card: the import was stopped. It stays on "
      "the card.\nIMG_0001.JPG");
  EXPECT_TRUE(ReadFile(photo) == data);
  EXPECT_TRUE(ReadFile(work.Path() / "target" / "IMG_0001.JPG") == data);
}

}  // namespace
}  // namespace vxtest
