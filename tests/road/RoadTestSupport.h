// For the tests that run the real program in their own process: finding its windows.
#pragma once

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <functional>
#include <utility>

#include "tests/support/FrameTestSupport.h"
#include "workspace/browser/MultiFrame.h"

namespace vxtest {

// Qt keeps every start-up routine for the rest of the process and runs them all for each new
// application object, so a second program run would also start the first test's driver (on state
// that test has freed). The program tests share one routine that runs only the current driver.
class DriveAtProgramStart {
 public:
  explicit DriveAtProgramStart(std::function<void()> Start) {
    static const bool installed = [] {
      qAddPreRoutine([] {
        if (Current()) {
          Current()();
        }
      });
      return true;
    }();
    (void)installed;
    Current() = std::move(Start);
  }
  ~DriveAtProgramStart() { Current() = nullptr; }
  DriveAtProgramStart(const DriveAtProgramStart&) = delete;
  DriveAtProgramStart& operator=(const DriveAtProgramStart&) = delete;

 private:
  static std::function<void()>& Current() {
    static std::function<void()> start;
    return start;
  }
};

// The browser frame once the program shows it; null when it has not within Timeout.
inline vx::TMultiFrame* WaitForShownBrowser(std::chrono::milliseconds Timeout) {
  vx::TMultiFrame* browser = nullptr;
  WaitFor(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          if (auto* b = w->findChild<vx::TMultiFrame*>(); b != nullptr && b->isVisible()) {
            browser = b;
          }
        }
        return browser != nullptr;
      },
      Timeout);
  return browser;
}

}  // namespace vxtest
