// For the tests that drive the real frames: a main window that takes no caption, and waiting on the event
// loop until something holds.
#pragma once

#include <QApplication>

#include <string>

#include "app/MainFormHooks.h"
#include "tests/support/EventWait.h"

namespace vxtest {

class NullMainWindow : public vx::IMainWindow {
 public:
  void UpdateCaption(const std::string&) override {}
  void UpdateCaption() override {}
};

}  // namespace vxtest
