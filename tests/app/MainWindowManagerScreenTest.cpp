// The main window's own windows under a real window manager (openbox on an X server of the test's own):
// the options window and the About box come up transient for the main window, on top and active.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/AboutWindow.h"
#include "app/MainWindow.h"
#include "app/OptionsWindow.h"
#include "app/core/OptionsUnit.h"
#include "tests/support/FrameTestSupport.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/OwnScreen.h"
#include "tests/support/TempHome.h"
#include "tests/support/WindowWait.h"

namespace vx {
namespace {

// Flag name shared by InScreenChild and RunOnOwnScreen; the checks run only in the run where
// InScreenChild is true.
constexpr const char* kChildFlag = "VX_MAIN_WINDOW_MANAGER_CHILD";

using vxtest::InFront;
using vxtest::WaitInFront;

TEST(MainWindowManagerScreen, OptionsAndAboutComeUpInFront) {
  if (!vxtest::InScreenChild(kChildFlag)) {
    // The outer run starts the child on its own 1280x800 screen, filtered to this suite's tests,
    // and then returns without checking anything itself.
    vxtest::RunOnOwnScreen(kChildFlag, "MainWindowManagerScreen.*", {"1280x800x24", true});
    return;
  }

  vxtest::TempHome home;
  vxtest::OwnApplication<QApplication> app;
  // The stacking and transient checks rely on X window ids, so anything but the xcb platform stops
  // the test here.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  {
    TMainFormParts parts;
    parts.ShowOptions = [](QWidget* owner) { ShowOptionsWindow(owner, {}); };
    TMainForm form(std::move(parts), "", "");
    form.SetAboutForm(new TAboutForm(&form, "http://127.0.0.1:9/"));
    form.ShowMainWindow();
    ASSERT_TRUE(vxtest::WaitFor([&] { return form.isVisible(); }));
    const uint64_t main = static_cast<uint64_t>(form.winId());
    ASSERT_TRUE(WaitInFront(main).active) << "the main window never became active";

    struct Opener {
      QAction* action;
      const char* what;
    } openers[] = {{form.Help1, "options window"}, {form.About3, "About box"}};
    // AnswerModal triggers the action, hands the dialog that comes up to the second callback, and
    // returns a non-empty text when that goes wrong. The callback records where the dialog stands
    // and then rejects it.
    for (const Opener& o : openers) {
      InFront seen;
      const std::string wrong =
          vxtest::AnswerModal<QDialog>([&] { o.action->trigger(); },
                                       [&](QDialog& modal) {
                                         seen = WaitInFront(static_cast<uint64_t>(modal.winId()));
                                         modal.reject();
                                       },
                                       o.what);
      ASSERT_EQ(wrong, "");
      EXPECT_TRUE(seen.active) << o.what << " not active";
      EXPECT_TRUE(seen.top) << o.what << " not on top";
      EXPECT_EQ(seen.transientFor, main) << o.what;
      // The main window must be active again before the next opener, so each dialog is checked
      // from the same starting state.
      ASSERT_TRUE(WaitInFront(main).active);
    }
  }
  // Runs after the form's scope has ended, so the options are freed only once the window is gone.
  TOptions::FreeOptions();
}

}  // namespace
}  // namespace vx
