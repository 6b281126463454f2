// Deleting photos the system will not let go, through the real browser and single-photo frames: as a normal
// user in a folder that is not theirs to change, and on a folder mounted read-only. Every photo that stays
// in its folder stays in view and is told with the system's reason; a photo that went leaves the view.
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
#include "views/ImageView.h"
#include "views/ThumbnailView.h"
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
    const char* folder = std::getenv("VX_DELETE_FOLDER");
    photos_ = folder != nullptr ? fs::path(folder) : fs::path();
    stack_.resize(1200, 800);
    vxtest::StackFrames(stack_, owner_, browser_, single_);
    TSingleHooks hooks = BrowserServices(*browser_);
    hooks.ShowBrowser = [this] { stack_.setCurrentWidget(browser_); };
    single_->SetHooks(std::move(hooks));
    stack_.show();
    browser_->SelectFolder(photos_.string());
    ThumbnailView& view = browser_->ThumbnailViewForTests();
    EXPECT_TRUE(WaitFor([&] { return !view.Filling() && view.ItemCount() == 3; }));
  }
  ~DeleteInFrames() override {
    single_->DestroyFrame();
    browser_->DestroyFrame();
    TOptions::FreeOptions();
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
    }
    ASSERT_TRUE(WaitFor([&] { return single_->LoadsFinishedForTests() > before; }));
  }

  vxtest::TempHome home_;
  vxtest::OwnApplication<QApplication> app_;
  vxtest::NullMainWindow owner_;
  fs::path photos_;
  QStackedWidget stack_;
  TMultiFrame* browser_ = nullptr;
  TSingleFrame* single_ = nullptr;
};

// Run only by the test below, in its child: the folder, the frame that deletes and the reason (none: the
// photos go) come from there. The browser deletes p0 and p2, the single-photo frame p1 in single mode and
// p0 in selection mode ("Delete from drive"); the delete question is answered OK.
TEST_F(DeleteInFrames, DISABLED_DeleteInOneFrame) {
  const char* frame = std::getenv("VX_DELETE_FRAME");
  const char* reasonVar = std::getenv("VX_DELETE_REASON");
  ASSERT_TRUE(frame != nullptr && reasonVar != nullptr && !photos_.empty());
  const std::string how = frame;
  const std::string reason = reasonVar;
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
                "2 photos were not deleted: " + reason + ".\np0.png\np2.png");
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

// The table: a folder the user may not write (as user "nobody"), a read-only bind mount in a private mount
// namespace, and a folder the user may write, each through the browser, the single-photo frame in single
// mode and in selection mode. Each row runs the hidden test above in a child of its own; the files are
// checked here, outside the child's mounts.
TEST(DeleteRefused, PhotosThatStayAreShownAndToldWithTheReason) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: another user and a private mount";
  }
  vxtest::TempDir dir;
  fs::permissions(dir.Path(), static_cast<fs::perms>(0755), fs::perm_options::replace);
  const fs::path stage = dir.Path() / "stage";
  fs::create_directories(stage);
  const char* colours[] = {"red", "lime", "blue"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "320x240", std::string("xc:") + colours[i],
                               (stage / ("p" + std::to_string(i) + ".png")).string()}),
              0);
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  vxtest::ReachableCopy copy({self});
  if (!copy.RunnableBy(vxtest::NormalUserId())) {
    GTEST_SKIP() << "nobody cannot run a copy of this program";
  }
  enum class Form { NotTheUsers, ReadOnlyMount, Writable };
  const struct {
    const char* Name;
    Form How;
    const char* Reason;
  } forms[] = {
      {"a folder the user may not write, as user nobody", Form::NotTheUsers, "Permission denied"},
      {"a read-only bind mount in a private mount namespace", Form::ReadOnlyMount, "Read-only file system"},
      {"a folder the user may write, as user nobody", Form::Writable, ""}};
  // What each frame deletes.
  const struct {
    const char* Frame;
    std::vector<int> Photos;
  } frames[] = {{"browser", {0, 2}}, {"single", {1}}, {"selection", {0}}};
  int row = 0;
  for (const auto& form : forms) {
    for (const auto& frame : frames) {
      SCOPED_TRACE(std::string(form.Name) + ", " + frame.Frame);
      const fs::path folder = dir.Path() / ("photos" + std::to_string(row++));
      fs::create_directories(folder);
      for (int i = 0; i < 3; ++i) {
        const std::string name = "p" + std::to_string(i) + ".png";
        fs::copy_file(stage / name, folder / name);
      }
      if (form.How == Form::Writable) {
        vxtest::GiveToNormalUser(folder);
      }
      const bool asUser = form.How != Form::ReadOnlyMount;
      const std::string program = (asUser ? copy.Program() : self).string();
      const std::string folderVar = "VX_DELETE_FOLDER=" + folder.string();
      const std::string frameVar = std::string("VX_DELETE_FRAME=") + frame.Frame;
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
                    frame.Frame);
        continue;
      }
      EXPECT_TRUE(run.ExitedWith(0)) << run.Text;
      EXPECT_NE(run.Text.find("[  PASSED  ] 1 test"), std::string::npos) << run.Text;
      for (int i = 0; i < 3; ++i) {
        const bool deleted = form.How == Form::Writable &&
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
