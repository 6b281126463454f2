// For the tests that drive the real frames: a main window that takes no caption, and waiting on the event
// loop until something holds.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/MainFormHooks.h"

namespace vxtest {

class NullMainWindow : public vx::IMainWindow {
 public:
  void UpdateCaption(const std::string&) override {}
  void UpdateCaption() override {}
};

// Runs the event loop until Done holds; false once Timeout has passed.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::minutes(1)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vxtest
