// The browser frame's real widgets (offscreen): thumbnails of a folder, the no-images picture, a
// slowed move seen through the progress panel, the photos a move left back in their places, the files it
// put back shown in theirs, and what the user is told of them, the delete question, and closing during a
// task.
#include "workspace/browser/MultiFrame.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/core/OptionsUnit.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "platform/FileCopy.h"
#include "platform/FileMove.h"
#include "platform/SourceRemoval.h"
#include "platform/gui/Dialogs.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/HookGuards.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/ReachableCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPictures.h"
#include "views/FolderTree.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/MoveThread.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using NullOwner = vxtest::NullMainWindow;
using vxtest::WaitFor;

// A child that could not become the user or make the mount its test asks for.
constexpr int kCannotForm = 77;

class MultiFrameTest : public ::testing::Test {
 protected:
  MultiFrameTest() {
    RegisterDefaultFileFormats();
    RegisterBuiltInFormatCodecs();
    TOptions::GetOptions();
    photos_ = dir_.Path() / "photos";
    fs::create_directories(photos_);
    fs::create_directories(dir_.Path() / "empty");
    fs::create_directories(dir_.Path() / "target");
    // Three plain colours as photos, written by ImageMagick.
    EXPECT_TRUE(vxtest::WriteThreeColourPhotos(photos_, "320x240"));
    frame_ = std::make_unique<TMultiFrame>();
    frame_->resize(1000, 600);
    frame_->InitializeFrame(owner_);
    frame_->show();
    frame_->ShowFrame();
  }
  ~MultiFrameTest() override {
    TMoveThread::SetBeforeEachFileForTests(nullptr);
    frame_->DestroyFrame();
    frame_.reset();
    TOptions::FreeOptions();
  }

  void ShowFolder(const fs::path& folder) {
    frame_->SelectFolder(folder.string());
    ThumbnailView& view = frame_->ThumbnailViewForTests();
    ASSERT_TRUE(WaitFor([&] {
      if (view.Filling()) {
        return false;
      }
      for (int i = 0; i < view.ItemCount(); ++i) {
        if (!view.IsItemLoaded(i)) {
          return false;
        }
      }
      return true;
    }));
  }

  vxtest::TempHome home_;
  vxtest::TempDir dir_;
  vxtest::OwnApplication<QApplication> app_;
  NullOwner owner_;
  fs::path photos_;
  std::unique_ptr<TMultiFrame> frame_;
};

TEST_F(MultiFrameTest, ThumbnailsHoldTheFolderColoursAndAnEmptyFolderShowsNoImages) {
  ShowFolder(photos_);
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  ASSERT_EQ(view.ItemCount(), 3);
  EXPECT_FALSE(frame_->NoImagesForTests().isVisible());
  const QImage shot = frame_->grab().toImage();
  const QRgb expected[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
  for (int i = 0; i < 3; ++i) {
    const QPoint centre = view.viewport()->mapTo(frame_.get(), view.ItemRect(i).center());
    const QColor c = shot.pixelColor(centre);
    SCOPED_TRACE(i);
    EXPECT_NEAR(c.red(), qRed(expected[i]), 8);
    EXPECT_NEAR(c.green(), qGreen(expected[i]), 8);
    EXPECT_NEAR(c.blue(), qBlue(expected[i]), 8);
  }
  ShowFolder(dir_.Path() / "empty");
  EXPECT_EQ(view.ItemCount(), 0);
  EXPECT_TRUE(frame_->NoImagesForTests().isVisible());
  // The top node has no path: no thumbnails, the picture shows.
  ShowFolder(photos_);
  frame_->FolderTreeForTests().SelectTopNode();
  QApplication::processEvents();
  EXPECT_EQ(view.ItemCount(), 0);
  EXPECT_TRUE(frame_->NoImagesForTests().isVisible());
}

TEST_F(MultiFrameTest, SlowedMoveShowsItsPanelAndEndsAtTheFinalReport) {
  ShowFolder(photos_);
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  view.SelectAll();
  frame_->UpdateSelectedFiles();
  ASSERT_EQ(frame_->SelectedFiles().size(), 3u);
  TMoveThread::SetBeforeEachFileForTests(
      [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
  frame_->StartMoveFiles(dir_.Path() / "target");
  EXPECT_TRUE(frame_->IsBusy());
  EXPECT_TRUE(frame_->LockedInterface());
  EXPECT_TRUE(frame_->ProgressPanelForTests().isVisible());
  EXPECT_EQ(frame_->GaugeForTests().format(), QStringLiteral("Moving files "));
  EXPECT_EQ(view.ItemCount(), 0) << "the moved thumbnails leave at once";
  // A second task cannot start while this one runs.
  frame_->RunImageActionOnSelection(iaDelete, false);
  ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy(); }));
  EXPECT_FALSE(frame_->LockedInterface());
  EXPECT_FALSE(frame_->ProgressPanelForTests().isVisible());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(fs::exists(dir_.Path() / "target" / ("p" + std::to_string(i) + ".png")));
  }
}

// A move off a card whose first read of one photo gives other bytes: that photo stays where it was, is
// shown again, has no file under its name at the target, and once the task has ended the user is told
// which and why; the others move. Moved again, it arrives whole.
TEST_F(MultiFrameTest, MoveThatCouldNotCheckItsCopyTellsWhichPhotoStayed) {
  ShowFolder(photos_);
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  view.SelectAll();
  frame_->UpdateSelectedFiles();
  ASSERT_EQ(frame_->SelectedFiles().size(), 3u);
  const fs::path misread = photos_ / "p1.png";
  const std::string original = vxtest::ReadFile(misread);
  std::atomic<bool> once{false};
  platform::ScriptedDialogs script;
  {
    vxtest::ReadHook misreadOnce([&](const fs::path& file, uint64_t offset, char* data, size_t size) {
      if (file == misread && offset == 0 && size > 40 && !once.exchange(true)) {
        data[40] ^= 0x5A;
      }
    });
    vxtest::CrossDeviceMoves moves;
    frame_->StartMoveFiles(dir_.Path() / "target");
    ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy() && !script.Asked.empty(); }));
  }
  ASSERT_EQ(script.Asked.size(), 1u);
  EXPECT_EQ(script.Asked[0].Type, platform::mtWarning);
  EXPECT_EQ(script.Asked[0].Text.toStdString(),
            "1 photo was not moved; it stays where it was.\n"
            "p1.png: the copy did not read back as the original and was removed.");
  EXPECT_EQ(vxtest::ReadFile(misread), original);
  EXPECT_FALSE(fs::exists(photos_ / "p0.png"));
  EXPECT_FALSE(fs::exists(photos_ / "p2.png"));
  EXPECT_TRUE(fs::exists(dir_.Path() / "target" / "p0.png"));
  EXPECT_FALSE(fs::exists(dir_.Path() / "target" / "p1.png"));
  ASSERT_EQ(view.ItemCount(), 1);
  EXPECT_EQ(view.ItemPath(0), misread) << "shown again";

  view.SelectAll();
  frame_->UpdateSelectedFiles();
  {
    vxtest::CrossDeviceMoves moves;
    frame_->StartMoveFiles(dir_.Path() / "target");
    ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy(); }));
  }
  EXPECT_EQ(script.Asked.size(), 1u) << "nothing more to tell";
  EXPECT_EQ(vxtest::ReadFile(dir_.Path() / "target" / "p1.png"), original);
  EXPECT_FALSE(fs::exists(misread));
  EXPECT_EQ(view.ItemCount(), 0);
}

// A drop on a tree folder that was removed meanwhile, while one of the photos is deleted from its own folder:
// once the task has ended the user is told which folder is gone (once) and which photo is no longer there;
// the photos that stay are shown again, the gone one is not.
TEST_F(MultiFrameTest, MoveIntoARemovedFolderTellsTheFolderAndTheGonePhoto) {
  ShowFolder(photos_);
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  view.SelectAll();
  frame_->UpdateSelectedFiles();
  const std::vector<std::string> selected(frame_->SelectedFiles().begin(), frame_->SelectedFiles().end());
  ASSERT_EQ(selected.size(), 3u);
  const fs::path gone = dir_.Path() / "target";
  fs::remove(gone);
  TMoveThread::SetBeforeEachFileForTests([&](size_t index) {
    if (index == 0) {
      fs::remove(selected[1]);
    }
  });
  platform::ScriptedDialogs script;
  frame_->StartMoveFiles(gone);
  ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy() && !script.Asked.empty(); }));
  TMoveThread::SetBeforeEachFileForTests(nullptr);
  ASSERT_EQ(script.Asked.size(), 1u);
  EXPECT_EQ(script.Asked[0].Type, platform::mtWarning);
  const auto name = [&](size_t i) { return fs::path(selected[i]).filename().string(); };
  EXPECT_EQ(script.Asked[0].Text.toStdString(),
            "2 photos were not moved; they stay where they were, since the target folder \"" + gone.string() +
                "\" does not exist.\n" + name(0) + "\n" + name(2) +
                "\n\n1 photo was not moved; it is no longer in its folder.\n" + name(1));
  ASSERT_EQ(view.ItemCount(), 2);
  EXPECT_EQ(view.ItemPath(0), fs::path(selected[0]));
  EXPECT_EQ(view.ItemPath(1), fs::path(selected[2]));
}

// A move that leaves photos where they were, for a name taken at the target and for a target folder removed
// while the move runs: when it ends, every photo still in the folder is back in its own place and selected
// as before, and the photo that moved is not.
TEST_F(MultiFrameTest, PhotosAMoveLeftComeBackToTheirPlaces) {
  for (int i = 3; i < 6; ++i) {
    fs::copy_file(photos_ / "p1.png", photos_ / ("p" + std::to_string(i) + ".png"));
  }
  ShowFolder(photos_);
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  ASSERT_EQ(view.ItemCount(), 6);
  const fs::path target = dir_.Path() / "target";
  vxtest::WriteFile(target / "p5.png", "another photo");
  // In this order: p5's name is taken, p1 moves, and the target is gone before p0; p2 and p4 stay unselected.
  view.SetSelectedIndex(5);
  for (int i : {1, 0, 3}) {
    view.AddToSelection(i);
  }
  frame_->UpdateSelectedFiles();
  ASSERT_EQ(frame_->SelectedFiles().size(), 4u);
  TMoveThread::SetBeforeEachFileForTests([&](size_t index) {
    if (index == 2) {
      fs::rename(target, dir_.Path() / "renamed");
    }
  });
  platform::ScriptedDialogs script;
  frame_->StartMoveFiles(target);
  EXPECT_EQ(view.ItemCount(), 2) << "the selected thumbnails leave at once";
  ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy() && !script.Asked.empty(); }));
  TMoveThread::SetBeforeEachFileForTests(nullptr);
  std::vector<std::string> shown;
  for (int i = 0; i < view.ItemCount(); ++i) {
    shown.push_back(view.ItemPath(i).filename().string());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"p0.png", "p2.png", "p3.png", "p4.png", "p5.png"}));
  EXPECT_EQ(view.Selection(), (std::vector<int>{4, 0, 2}));
  EXPECT_EQ(frame_->SelectedFiles(),
            (std::vector<std::string>{(photos_ / "p5.png").string(), (photos_ / "p0.png").string(),
                                      (photos_ / "p3.png").string()}));
  EXPECT_FALSE(frame_->NoImagesForTests().isVisible());
  EXPECT_TRUE(fs::exists(dir_.Path() / "renamed" / "p1.png"));
  EXPECT_FALSE(fs::exists(photos_ / "p1.png"));
  ASSERT_EQ(script.Asked.size(), 1u);
  EXPECT_EQ(script.Asked[0].Text.toStdString(),
            "2 photos were not moved; they stay where they were, since the target folder \"" +
                target.string() + "\" does not exist.\np0.png\np3.png");
}

// A move out of the folder on view first puts back what a stopped move had left there under a hidden name:
// once the move ends, a picture put back is shown in its place by name without the folder being read
// again, so the view holds the folder's pictures as they are on disk; a file that is no picture is only
// told. Put back under its own name, under a free name beside the photo that took its own, and into a
// folder whose last photo the move took.
TEST_F(MultiFrameTest, FilesAMovePutBackAreShownInTheirPlaces) {
  const std::string back =
      "1 file that a stopped move or import had set aside in a photo's folder is back in it.\n";
  const struct {
    const char* Name;
    std::vector<std::string> Photos;
    // The file under its hidden name (p1.png's bytes), by its own name.
    const char* Aside;
    const char* Moved;
    std::vector<std::string> Shown;
    std::string Told;
  } rows[] = {
      {"its own name", {"p0.png", "p2.png"}, "p1.png", "p0.png", {"p1.png", "p2.png"}, back + "p1.png"},
      {"a free name",
       {"p0.png", "p1.png", "p2.png"},
       "p1.png",
       "p2.png",
       {"p0.png", "p1 (2).png", "p1.png"},
       back + "p1.png: its name was taken, so it was given the name \"p1 (2).png\"."},
      {"no picture",
       {"p0.png", "p1.png", "p2.png"},
       "notes.txt",
       "p0.png",
       {"p1.png", "p2.png"},
       back + "notes.txt"},
      {"the last photo moved", {"p0.png"}, "p2.png", "p0.png", {"p2.png"}, back + "p2.png"},
  };
  const fs::path target = dir_.Path() / "target";
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const fs::path folder = dir_.Path() / row.Name;
    fs::create_directories(folder);
    for (const std::string& photo : row.Photos) {
      fs::copy_file(photos_ / photo, folder / photo);
    }
    const fs::path aside = folder / platform::SetAsideName(row.Aside);
    fs::copy_file(photos_ / "p1.png", aside);
    ShowFolder(folder);
    ASSERT_EQ(view.ItemCount(), static_cast<int>(row.Photos.size()));
    frame_->SelectThumbnail(frame_->FindThumbnail((folder / row.Moved).string()));
    platform::ScriptedDialogs script;
    frame_->StartMoveFiles(target);
    ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy() && !script.Asked.empty(); }));
    ASSERT_EQ(script.Asked.size(), 1u);
    EXPECT_EQ(script.Asked[0].Text.toStdString(), row.Told);
    EXPECT_TRUE(fs::exists(target / row.Moved));
    fs::remove(target / row.Moved);

    std::vector<std::string> shown;
    for (int i = 0; i < view.ItemCount(); ++i) {
      EXPECT_EQ(view.ItemPath(i).parent_path(), folder);
      shown.push_back(view.ItemPath(i).filename().string());
    }
    EXPECT_EQ(shown, row.Shown);
    std::vector<std::string> onDisk;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() == ".png") {
        onDisk.push_back(e.path().filename().string());
      }
    }
    std::sort(onDisk.begin(), onDisk.end());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, onDisk);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_FALSE(frame_->NoImagesForTests().isVisible());
  }
}

// A drop on a folder that takes no photo, as a normal user meets it (another user's folder) and as anyone
// does (a read-only file system): the folder is named once, with the system's reason, above the photos, and
// every photo is back in its place. Each form runs this program's hidden test below in a child of its own,
// as user "nobody" or in a private mount namespace.
TEST_F(MultiFrameTest, RefusingTargetFolderIsNamedOnceAndThePhotosStayInView) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: another user and a private mount";
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  vxtest::ReachableCopy copy({self});
  fs::permissions(dir_.Path(), static_cast<fs::perms>(0755), fs::perm_options::replace);
  const fs::path target = dir_.Path() / "target";
  const struct {
    const char* Name;
    bool AsUser;
    const char* Reason;
  } forms[] = {{"another user's folder, as user nobody", true, "Permission denied"},
               {"a read-only tmpfs in a private mount namespace", false, "Read-only file system"}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.Name);
    if (form.AsUser && !copy.RunnableBy(65534)) {
      std::printf("[ form     ] %s: skipped, nobody cannot run a copy of this program\n", form.Name);
      continue;
    }
    const std::string program = (form.AsUser ? copy.Program() : self).string();
    const std::string targetVar = "VX_REFUSING_TARGET=" + target.string();
    const std::string reasonVar = std::string("VX_REFUSING_REASON=") + form.Reason;
    const vxtest::ChildRun run = vxtest::RunInChild(
        [&]() -> std::string {
          if (form.AsUser) {
            copy.InChild();
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
              _exit(kCannotForm);
            }
          } else if (unshare(CLONE_NEWNS) != 0 ||
                     mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                     mount("tmpfs", target.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) {
            _exit(kCannotForm);
          }
          putenv(const_cast<char*>(targetVar.c_str()));
          putenv(const_cast<char*>(reasonVar.c_str()));
          execl(program.c_str(), program.c_str(), "--gtest_also_run_disabled_tests",
                "--gtest_filter=MultiFrameTest.DISABLED_MoveOntoARefusingFolder",
                static_cast<char*>(nullptr));
          _exit(127);
        },
        vxtest::ChildOutput::Captured);
    const std::string& out = run.Text;
    ASSERT_TRUE(run.Reaped && WIFEXITED(run.Status)) << out;
    if (run.ExitedWith(kCannotForm)) {
      std::printf("[ form     ] %s: skipped, the child could not take this form\n", form.Name);
      continue;
    }
    EXPECT_TRUE(run.ExitedWith(0)) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  }
}

// Run only by the test above, in its child: the target folder and the reason it is told with come from
// there.
TEST_F(MultiFrameTest, DISABLED_MoveOntoARefusingFolder) {
  const char* target = std::getenv("VX_REFUSING_TARGET");
  const char* reason = std::getenv("VX_REFUSING_REASON");
  ASSERT_TRUE(target != nullptr && reason != nullptr);
  ShowFolder(photos_);
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  view.SetSelectedIndex(2);
  view.AddToSelection(0);
  frame_->UpdateSelectedFiles();
  platform::ScriptedDialogs script;
  frame_->StartMoveFiles(target);
  ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy() && !script.Asked.empty(); }));
  ASSERT_EQ(script.Asked.size(), 1u);
  EXPECT_EQ(script.Asked[0].Text.toStdString(),
            "2 photos were not moved; they stay where they were, since the target folder \"" +
                std::string(target) + "\" could not be written: " + reason + ".\np2.png\np0.png");
  ASSERT_EQ(view.ItemCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(view.ItemPath(i), photos_ / ("p" + std::to_string(i) + ".png"));
  }
  EXPECT_EQ(view.Selection(), (std::vector<int>{2, 0}));
  EXPECT_TRUE(fs::is_empty(target));
}

// A card's photo named by its whole path in a long folder: the gauge shows one line that fits, the caption
// at its start and the file's whole name at its end, the folder shortened.
TEST_F(MultiFrameTest, ImportGaugeTextFitsOnOneLine) {
  ShowFolder(photos_);
  TProgressProtocol& protocol = frame_->Protocol();
  const uint64_t id = protocol.Start("Import", ptFlashCopy);
  ASSERT_NE(id, 0u);
  const std::string path =
      "/media/someone/EOS_DIGITAL_CARD/DCIM/100CANON/a rather long folder name/"
      "another folder deeper down/IMG_20240101_093012_the_camera_app.JPG";
  TProgressReport report;
  report.TaskId = id;
  report.Value = 150;
  report.CurrentFile = path;
  ASSERT_TRUE(protocol.Report(rrImportSD, report));
  QApplication::processEvents();
  QProgressBar& gauge = frame_->GaugeForTests();
  const QString shown = gauge.text();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Copying files ("))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("/IMG_20240101_093012_the_camera_app.JPG) ")))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_FALSE(shown.contains('\n'));
  EXPECT_LE(gauge.fontMetrics().horizontalAdvance(shown), gauge.width()) << shown.toStdString();
  std::printf("[ gauge    ] %d px: %s\n", gauge.width(), shown.toStdString().c_str());
  report.Final = true;
  protocol.Report(rrImportSD, report);
}

TEST_F(MultiFrameTest, DeleteAsksUntilTheCheckBoxIsCleared) {
  ShowFolder(photos_);
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  platform::ScriptedDialogs script;
  script.Answers = {platform::mrCancel, platform::mrOk};
  script.Checks = {true, false};
  view.SetSelectedIndex(0);
  frame_->UpdateSelectedFiles();
  frame_->RunImageActionOnSelection(iaDelete, false);  // cancelled
  EXPECT_FALSE(frame_->IsBusy());
  EXPECT_TRUE(fs::exists(photos_ / "p0.png"));
  frame_->RunImageActionOnSelection(iaDelete, false);  // OK, box cleared
  ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy(); }));
  EXPECT_FALSE(fs::exists(photos_ / "p0.png"));
  EXPECT_EQ(view.ItemCount(), 2);
  ASSERT_EQ(script.Asked.size(), 2u);
  EXPECT_EQ(script.Asked[1].Text, QStringLiteral("Are you sure to delete this file(s)?"));
  EXPECT_TRUE(script.Asked[1].CheckedOnEntry);
  view.SetSelectedIndex(0);
  frame_->UpdateSelectedFiles();
  frame_->RunImageActionOnSelection(iaDelete, false);  // not asked again in this run
  ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy(); }));
  EXPECT_EQ(script.Asked.size(), 2u);
  EXPECT_FALSE(fs::exists(photos_ / "p1.png"));
}

// Rotating a selection with a file whose frames cannot all be turned leaves that file as it was and
// tells the user which and why once the task has ended; the other photo is turned.
TEST_F(MultiFrameTest, RotateTellsWhichFileItLeftAndWhy) {
  const fs::path gif = photos_ / "anim.gif";
  ASSERT_EQ(vxtest::RunTool(
                {"/usr/bin/convert", "-size", "30x20", "xc:red", "-size", "30x20", "xc:blue", gif.string()}),
            0);
  std::string bytes = vxtest::ReadFile(gif);
  bytes.resize(bytes.size() - 8);  // the second frame's data cut off
  vxtest::WriteFile(gif, bytes);
  ShowFolder(photos_);
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  int gifIndex = -1;
  int pngIndex = -1;
  for (int i = 0; i < view.ItemCount(); ++i) {
    if (view.ItemPath(i).filename() == "anim.gif") {
      gifIndex = i;
    } else if (view.ItemPath(i).filename() == "p0.png") {
      pngIndex = i;
    }
  }
  ASSERT_GE(gifIndex, 0);
  ASSERT_GE(pngIndex, 0);
  platform::ScriptedDialogs script;
  view.SetSelectedIndex(gifIndex);
  view.AddToSelection(pngIndex);
  frame_->UpdateSelectedFiles();
  frame_->RunImageActionOnSelection(iaRotateRight, false);
  ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy() && !script.Asked.empty(); }));
  ASSERT_EQ(script.Asked.size(), 1u);
  EXPECT_EQ(script.Asked[0].Type, platform::mtWarning);
  EXPECT_EQ(
      script.Asked[0].Text.toStdString(),
      "1 photo was not rotated and is left as it was.\nanim.gif: its frames could not all be turned: the "
      "file is damaged.");
  EXPECT_EQ(vxtest::ReadFile(gif), bytes);
  std::string size;
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/identify", "-format", "%wx%h", (photos_ / "p0.png").string()}, &size),
            0);
  EXPECT_EQ(size, "240x320");
}

TEST_F(MultiFrameTest, ServicesForTheSinglePhotoFrameAndTheCaption) {
  ASSERT_EQ(
      vxtest::RunTool({"/usr/bin/convert", "-size", "4000x3000", "xc:gray", (photos_ / "p3.png").string()}),
      0);
  ShowFolder(photos_);
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  ASSERT_EQ(view.ItemCount(), 4);
  frame_->SelectThumbnail(3);
  EXPECT_EQ(frame_->windowTitle(), QStringLiteral("p3.png (4000 px X 3000 px)"));
  EXPECT_EQ(frame_->GetSinglePath(1), (photos_ / "p0.png").string()) << "wraps from the last to the first";
  EXPECT_EQ(frame_->GetSinglePath(-1), (photos_ / "p3.png").string());
  view.AddToSelection(1);
  frame_->UpdateSelectedFiles();
  EXPECT_EQ(frame_->windowTitle(), QStringLiteral("2 images selected"));
  EXPECT_EQ(frame_->FindThumbnail((photos_ / "p1.png").string()), 1);
  EXPECT_EQ(frame_->FindThumbnail("p1.png"), -1);
  // Dropping every photo of the folder from the view leaves it empty.
  view.SelectAll();
  frame_->UpdateSelectedFiles();
  EXPECT_EQ(frame_->DeleteFromSingle(-1, true), "Empty");
  EXPECT_EQ(view.ItemCount(), 0);
  EXPECT_TRUE(frame_->NoImagesForTests().isVisible());
}

// The caption follows the selection: a turned photo's caption shows its new size once it is read
// again, and another folder (nothing selected) leaves no count of photos no longer chosen.
TEST_F(MultiFrameTest, CaptionFollowsATurnAndAFolderChange) {
  ShowFolder(photos_);
  frame_->SelectThumbnail(0);
  EXPECT_EQ(frame_->windowTitle(), QStringLiteral("p0.png (320 px X 240 px)"));
  frame_->RunImageActionOnSelection(iaRotateRight, false);
  ASSERT_TRUE(WaitFor([&] { return !frame_->IsBusy(); }));
  EXPECT_TRUE(WaitFor([&] { return frame_->windowTitle() == QStringLiteral("p0.png (240 px X 320 px)"); },
                      std::chrono::seconds(20)))
      << frame_->windowTitle().toStdString();

  ThumbnailView& view = frame_->ThumbnailViewForTests();
  view.SelectAll();
  frame_->UpdateSelectedFiles();
  EXPECT_EQ(frame_->windowTitle(), QStringLiteral("3 images selected"));
  ShowFolder(dir_.Path() / "empty");
  EXPECT_EQ(frame_->windowTitle(), QString());
}

// Closing during a task: the frame cancels and joins its worker, which stops after its current file.
TEST_F(MultiFrameTest, DestroyDuringAMoveJoinsTheWorker) {
  ShowFolder(photos_);
  ThumbnailView& view = frame_->ThumbnailViewForTests();
  view.SelectAll();
  frame_->UpdateSelectedFiles();
  std::atomic<int> started{0};
  TMoveThread::SetBeforeEachFileForTests([&](size_t) {
    ++started;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  frame_->StartMoveFiles(dir_.Path() / "target");
  ASSERT_TRUE(WaitFor([&] { return started.load() >= 1; }));
  frame_->DestroyFrame();
  const int after = started.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(started.load(), after) << "the worker ran on after the frame went";
  EXPECT_LT(after, 3);
  int moved = 0, stayed = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    moved += fs::exists(dir_.Path() / "target" / name);
    stayed += fs::exists(photos_ / name);
  }
  EXPECT_EQ(moved + stayed, 3);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A photo named on the command line is looked up only once its folder is listed: the folder fills in
// the background, so right after SelectFolder the view may not hold it yet.
TEST_F(MultiFrameTest, WaitingForTheListingFindsAPhotoOfAFreshFolder) {
  const fs::path many = dir_.Path() / "many";
  fs::create_directories(many);
  for (int i = 0; i < 600; ++i) {
    fs::copy_file(photos_ / "p1.png", many / ("z" + std::to_string(1000 + i) + ".png"));
  }
  const std::string last = (many / "z1599.png").string();
  frame_->SelectFolder(many.string());
  int found = -2;
  frame_->WhenThumbnailsListed([&] { found = frame_->FindThumbnail(last); });
  ASSERT_TRUE(WaitFor([&] { return found != -2; }));
  EXPECT_EQ(found, 599);
  // Nothing filling: at once.
  bool now = false;
  frame_->WhenThumbnailsListed([&] { now = true; });
  EXPECT_TRUE(now);
}

}  // namespace
}  // namespace vx
