// Deleting photos the system will not let go, through the real browser and single-photo frames: as a normal
// user in a folder that is not theirs to change, in a shared folder holding photos of another user, on a
// folder mounted read-only, and from a folder that went before the delete (a card pulled). Every photo that
// stays in its folder stays in view and is told with the system's reason; a photo that went leaves the view.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QStackedWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/OptionsUnit.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "platform/gui/Dialogs.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FramePair.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/NormalUser.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/ReachableCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPictures.h"
#include "views/ImageView.h"
#include "views/ThumbnailView.h"
#include "workspace/browser/ImageActionsThread.h"
#include "workspace/browser/MultiFrame.h"
#include "workspace/single/SingleFrame.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using vxtest::WaitFor;

// A child that could not become the user or make the mount its row asks for.
constexpr int kCannotForm = 77;

// The browser and the single-photo frame side by side, on the photos of the folder the parent test names.
class DeleteInFrames : public ::testing::Test {
 protected:
  DeleteInFrames() {
    RegisterDefaultFileFormats();
    RegisterBuiltInFormatCodecs();
    TOptions::GetOptions();
    stack_.resize(1200, 800);
    vxtest::StackFrames(stack_, owner_, browser_, single_);
    TSingleHooks hooks = BrowserServices(*browser_);
    hooks.ShowBrowser = [this] { stack_.setCurrentWidget(browser_); };
    single_->SetHooks(std::move(hooks));
    stack_.show();
    if (const char* folder = std::getenv("VX_DELETE_FOLDER")) {
      ShowFolder(folder);
    }
  }
  ~DeleteInFrames() override {
    TImageActionsThread::SetBeforeEachFileForTests(nullptr);
    single_->DestroyFrame();
    browser_->DestroyFrame();
    TOptions::FreeOptions();
  }

  // The browser on Folder's three photos, each thumbnail read.
  void ShowFolder(const fs::path& Folder) {
    photos_ = Folder;
    stack_.setCurrentWidget(browser_);
    browser_->SelectFolder(photos_.string());
    ThumbnailView& view = browser_->ThumbnailViewForTests();
    ASSERT_TRUE(WaitFor([&] { return !view.Filling() && view.ItemCount() == 3; }));
    ASSERT_TRUE(WaitFor([&] { return AllRead(view); }));
  }
  // A thumbnail not read yet would be read once its photo is out of reach, and dropped.
  static bool AllRead(const ThumbnailView& View) {
    for (int i = 0; i < View.ItemCount(); ++i) {
      if (View.ImageOriginalSize(i).width() == 0) {
        return false;
      }
    }
    return true;
  }

  // What the end of a task queued (the message after its end step) happens.
  static void Settle() {
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
    }
  }
  std::string Photo(int i) const { return (photos_ / ("p" + std::to_string(i) + ".png")).string(); }
  std::vector<std::string> Shown() {
    std::vector<std::string> names;
    ThumbnailView& view = browser_->ThumbnailViewForTests();
    for (int i = 0; i < view.ItemCount(); ++i) {
      names.push_back(view.ItemPath(i).filename().string());
    }
    return names;
  }
  // Starts the single-photo frame on Files (one: single mode on that thumbnail) and waits for the photo.
  void Open(const std::vector<std::string>& Files) {
    stack_.setCurrentWidget(single_);
    const int before = single_->LoadsFinishedForTests();
    if (Files.size() == 1) {
      single_->ShowFrame(browser_->FindThumbnail(Files[0]));
    } else {
      single_->ShowFrame(Files);
      ASSERT_TRUE(WaitFor([&] { return AllRead(single_->StripForTests()); }));
    }
    ASSERT_TRUE(WaitFor([&] { return single_->LoadsFinishedForTests() > before; }));
  }

  // Deletes in one frame with the delete question answered OK and checks what the user then has: the
  // browser deletes p0 and p2 ("mixed": all three at once, of which p1 goes), the single-photo frame p1 in
  // single mode and p0 in selection mode ("Delete from drive"). The photos that stay are told with reason
  // (reasonMany in the header for two of them); none when the photos go.
  void DeleteAndCheck(const std::string& how, const std::string& reason, const std::string& reasonMany);

  vxtest::TempHome home_;
  vxtest::OwnApplication<QApplication> app_;
  vxtest::NullMainWindow owner_;
  fs::path photos_;
  QStackedWidget stack_;
  TMultiFrame* browser_ = nullptr;
  TSingleFrame* single_ = nullptr;
};

void DeleteInFrames::DeleteAndCheck(const std::string& how, const std::string& reason,
                                    const std::string& reasonMany) {
  ThumbnailView& view = browser_->ThumbnailViewForTests();
  platform::ScriptedDialogs script;
  script.Answers = {platform::mrOk};
  const std::vector<std::string> all = {"p0.png", "p1.png", "p2.png"};
  size_t told = 2;  // the question, then the message
  if (how == "browser") {
    view.SetSelectedIndex(0);
    view.AddToSelection(2);
    browser_->UpdateSelectedFiles();
    browser_->RunImageActionOnSelection(iaDelete, false);
    ASSERT_TRUE(WaitFor([&] { return !browser_->IsBusy(); }));
    if (reason.empty()) {
      EXPECT_EQ(Shown(), std::vector<std::string>{"p1.png"});
      told = 1;
    } else {
      Settle();
      ASSERT_EQ(script.Asked.size(), told) << "nothing told";
      EXPECT_EQ(script.Asked[1].Text.toStdString(),
                "2 photos were not deleted: " + reasonMany + ".\np0.png\np2.png");
      EXPECT_EQ(Shown(), all) << "a photo still in its folder left the view";
      EXPECT_EQ(view.Selection(), (std::vector<int>{0, 2})) << "the photos that stayed stay selected";
    }
  } else if (how == "single") {
    Open({Photo(1)});
    const int before = single_->LoadsFinishedForTests();
    single_->RunImageAction(iaDelete);
    ASSERT_TRUE(WaitFor([&] { return !single_->IsBusy(); }));
    if (reason.empty()) {
      ASSERT_TRUE(WaitFor([&] { return single_->LoadsFinishedForTests() > before; }));
      EXPECT_EQ(single_->CurrentFile(), Photo(2)) << "the next photo opens";
      EXPECT_EQ(Shown(), (std::vector<std::string>{"p0.png", "p2.png"}));
      told = 1;
    } else {
      Settle();
      ASSERT_EQ(script.Asked.size(), told) << "nothing told";
      EXPECT_EQ(script.Asked[1].Text.toStdString(), "1 photo was not deleted: " + reason + ".\np1.png");
      EXPECT_EQ(single_->CurrentFile(), Photo(1));
      EXPECT_EQ(single_->ViewForTests().Photo().Width(), 320) << "the photo is no longer shown";
      EXPECT_EQ(stack_.currentWidget(), single_);
      EXPECT_EQ(Shown(), all);
    }
  } else if (how == "mixed") {
    // One delete of all three, of which only p1 may go.
    view.SelectAll();
    browser_->UpdateSelectedFiles();
    browser_->RunImageActionOnSelection(iaDelete, false);
    ASSERT_TRUE(WaitFor([&] { return !browser_->IsBusy(); }));
    Settle();
    ASSERT_EQ(script.Asked.size(), told) << "nothing told";
    EXPECT_EQ(script.Asked[1].Text.toStdString(),
              "2 photos were not deleted: " + reasonMany + ".\np0.png\np2.png");
    EXPECT_EQ(Shown(), (std::vector<std::string>{"p0.png", "p2.png"}));
    EXPECT_EQ(view.Selection(), (std::vector<int>{0, 1})) << "the photos that stayed stay selected";
    EXPECT_EQ(browser_->SelectedFiles(), (std::vector<std::string>{Photo(0), Photo(2)}));
  } else {
    ASSERT_EQ(how, "selection");
    // As the browser opens its selection.
    view.SetSelectedIndex(0);
    view.AddToSelection(1);
    browser_->UpdateSelectedFiles();
    Open(browser_->SelectedFiles());
    const int before = single_->LoadsFinishedForTests();
    single_->RunImageAction(iaDeleteSelectionAndFile);
    ASSERT_TRUE(WaitFor([&] { return !single_->IsBusy(); }));
    if (reason.empty()) {
      ASSERT_TRUE(WaitFor([&] { return single_->LoadsFinishedForTests() > before; }));
      EXPECT_EQ(single_->Selection(), std::vector<std::string>{Photo(1)});
      EXPECT_EQ(single_->CurrentFile(), Photo(1));
      EXPECT_EQ(Shown(), (std::vector<std::string>{"p1.png", "p2.png"}));
      told = 1;
    } else {
      Settle();
      ASSERT_EQ(script.Asked.size(), told) << "nothing told";
      EXPECT_EQ(script.Asked[1].Text.toStdString(), "1 photo was not deleted: " + reason + ".\np0.png");
      EXPECT_EQ(single_->Selection(), (std::vector<std::string>{Photo(0), Photo(1)}));
      EXPECT_EQ(single_->CurrentFile(), Photo(0));
      EXPECT_EQ(single_->StripForTests().ItemCount(), 2);
      EXPECT_EQ(Shown(), all);
    }
  }
  Settle();
  ASSERT_EQ(script.Asked.size(), told) << "something more was said";
  EXPECT_EQ(script.Asked[0].Text, QStringLiteral("Are you sure to delete this file(s)?"));
  if (told == 2) {
    EXPECT_EQ(script.Asked[1].Type, platform::mtWarning);
  }
}

// Run only by DeleteRefused below, in its children: the folder, the frame that deletes and the reason (none:
// the photos go) come from there.
TEST_F(DeleteInFrames, DISABLED_DeleteInOneFrame) {
  const char* frame = std::getenv("VX_DELETE_FRAME");
  const char* reason = std::getenv("VX_DELETE_REASON");
  ASSERT_TRUE(frame != nullptr && reason != nullptr && !photos_.empty());
  DeleteAndCheck(frame, reason, reason);
}

// A card pulled between the selection and the delete: the photos are not there to delete, but they are
// still on the card. Each frame keeps them as it keeps any photo the delete could not take, and says why.
TEST_F(DeleteInFrames, PhotosWhoseFolderWentStayAndAreTold) {
  vxtest::TempDir dir;
  const fs::path stage = dir.Path() / "stage";
  fs::create_directories(stage);
  ASSERT_TRUE(vxtest::WriteThreeColourPhotos(stage, "320x240"));
  int row = 0;
  for (const char* frame : {"browser", "single", "selection"}) {
    SCOPED_TRACE(frame);
    const fs::path card = dir.Path() / ("card" + std::to_string(row++));
    const fs::path folder = card / "DCIM";
    fs::create_directories(card);
    fs::copy(stage, folder);
    ShowFolder(folder);
    const fs::path pulled = dir.Path() / "pulled";
    TImageActionsThread::SetBeforeEachFileForTests([&](size_t index) {
      if (index == 0) {
        fs::rename(card, pulled);
      }
    });
    DeleteAndCheck(frame, "its folder is no longer there", "their folder is no longer there");
    TImageActionsThread::SetBeforeEachFileForTests(nullptr);
    // The card back: every photo is on it.
    fs::rename(pulled, card);
    for (int i = 0; i < 3; ++i) {
      const std::string name = "p" + std::to_string(i) + ".png";
      EXPECT_EQ(vxtest::ReadFile(folder / name), vxtest::ReadFile(stage / name)) << name;
    }
  }
}

// The table: a folder the user may not write (as user "nobody"), a read-only bind mount in a private mount
// namespace, and a folder the user may write, each through the browser, the single-photo frame in single
// mode and in selection mode; and one delete in the browser of all three photos of a shared folder (mode
// 1777, as /tmp) where only one is the user's, so that one goes and the others stay. Each row runs the
// hidden test above in a child of its own; the files are checked here, outside the child's mounts.
TEST(DeleteRefused, PhotosThatStayAreShownAndToldWithTheReason) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: another user and a private mount";
  }
  vxtest::TempDir dir;
  fs::permissions(dir.Path(), static_cast<fs::perms>(0755), fs::perm_options::replace);
  const fs::path stage = dir.Path() / "stage";
  fs::create_directories(stage);
  ASSERT_TRUE(vxtest::WriteThreeColourPhotos(stage, "320x240"));
  const fs::path self = fs::read_symlink("/proc/self/exe");
  vxtest::ReachableCopy copy({self});
  if (!copy.RunnableBy(vxtest::NormalUserId())) {
    GTEST_SKIP() << "nobody cannot run a copy of this program";
  }
  // What each frame deletes, and which of those the user may delete in a shared folder.
  struct Frame {
    const char* Name;
    std::vector<int> Photos;
  };
  const std::vector<Frame> eachFrame = {{"browser", {0, 2}}, {"single", {1}}, {"selection", {0}}};
  enum class Form { NotTheUsers, ReadOnlyMount, Writable, Shared };
  const struct {
    const char* Name;
    Form How;
    const char* Reason;
    std::vector<Frame> Frames;
  } forms[] = {
      {"a folder the user may not write, as user nobody", Form::NotTheUsers, "Permission denied", eachFrame},
      {"a read-only bind mount in a private mount namespace", Form::ReadOnlyMount, "Read-only file system",
       eachFrame},
      {"a folder the user may write, as user nobody", Form::Writable, "", eachFrame},
      {"a shared folder holding photos of another user, as user nobody",
       Form::Shared,
       "Operation not permitted",
       {{"mixed", {1}}}}};
  int row = 0;
  for (const auto& form : forms) {
    for (const Frame& frame : form.Frames) {
      SCOPED_TRACE(std::string(form.Name) + ", " + frame.Name);
      const fs::path folder = dir.Path() / ("photos" + std::to_string(row++));
      fs::create_directories(folder);
      for (int i = 0; i < 3; ++i) {
        const std::string name = "p" + std::to_string(i) + ".png";
        fs::copy_file(stage / name, folder / name);
      }
      if (form.How == Form::Writable) {
        vxtest::GiveToNormalUser(folder);
      } else if (form.How == Form::Shared) {
        fs::permissions(folder, static_cast<fs::perms>(01777), fs::perm_options::replace);
        for (int i : frame.Photos) {
          vxtest::GiveToNormalUser(folder / ("p" + std::to_string(i) + ".png"));
        }
      }
      const bool asUser = form.How != Form::ReadOnlyMount;
      const std::string program = (asUser ? copy.Program() : self).string();
      const std::string folderVar = "VX_DELETE_FOLDER=" + folder.string();
      const std::string frameVar = std::string("VX_DELETE_FRAME=") + frame.Name;
      const std::string reasonVar = std::string("VX_DELETE_REASON=") + form.Reason;
      const vxtest::ChildRun run = vxtest::RunInChild(
          [&]() -> std::string {
            if (asUser) {
              copy.InChild();
              if (!vxtest::BecomeNormalUser()) {
                _exit(kCannotForm);
              }
            } else if (unshare(CLONE_NEWNS) != 0 ||
                       mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                       mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                       mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                           0) {
              _exit(kCannotForm);
            }
            putenv(const_cast<char*>(folderVar.c_str()));
            putenv(const_cast<char*>(frameVar.c_str()));
            putenv(const_cast<char*>(reasonVar.c_str()));
            execl(program.c_str(), program.c_str(), "--gtest_also_run_disabled_tests",
                  "--gtest_filter=DeleteInFrames.DISABLED_DeleteInOneFrame", static_cast<char*>(nullptr));
            _exit(127);
          },
          vxtest::ChildOutput::Captured);
      if (run.ExitedWith(kCannotForm)) {
        std::printf("[ form     ] %s, %s: skipped, the child could not take this form\n", form.Name,
                    frame.Name);
        continue;
      }
      std::printf("[ form     ] %s, %s: ran\n", form.Name, frame.Name);
      EXPECT_TRUE(run.ExitedWith(0)) << run.Text;
      EXPECT_NE(run.Text.find("[  PASSED  ] 1 test"), std::string::npos) << run.Text;
      for (int i = 0; i < 3; ++i) {
        const bool deleted = (form.How == Form::Writable || form.How == Form::Shared) &&
                             std::find(frame.Photos.begin(), frame.Photos.end(), i) != frame.Photos.end();
        const fs::path photo = folder / ("p" + std::to_string(i) + ".png");
        EXPECT_EQ(fs::exists(photo), !deleted) << photo;
        if (!deleted) {
          EXPECT_EQ(vxtest::ReadFile(photo), vxtest::ReadFile(stage / photo.filename())) << photo;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vx
