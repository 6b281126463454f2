// For the tests that run the real program in their own process: finding its windows.
#pragma once

#include <QApplication>
#include <QWidget>

#include <chrono>

#include "tests/support/FrameTestSupport.h"
#include "workspace/browser/MultiFrame.h"

namespace vxtest {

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
