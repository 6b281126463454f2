// Runs a test again in a child of its own test program on an X server of its own (and under openbox when
// the test asks for a window manager), with the xcb platform; the parent reads only the child's verdict.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/OwnWindowManager.h"
#include "tests/support/OwnXvfb.h"
#include "tests/support/TempHome.h"

namespace vxtest {

struct OwnScreen {
  std::string Screen = "1024x768x24";
  bool WindowManager = false;
};

// True in the child that RunOnOwnScreen starts: ChildFlag is set in its environment.
inline bool InScreenChild(const char* ChildFlag) {
  return std::getenv(ChildFlag) != nullptr;
}

// Starts the server (and openbox), runs this program there with --gtest_filter=Filter and ChildFlag set,
// and passes when the child's one test passed. Skips where the tools are missing or Xvfb does not start.
inline void RunOnOwnScreen(const char* ChildFlag, const std::string& Filter, const OwnScreen& Run = {}) {
  if (access("/usr/bin/Xvfb", X_OK) != 0 ||
      (Run.WindowManager && (access("/usr/bin/openbox", X_OK) != 0 || access("/usr/bin/xprop", X_OK) != 0))) {
    GTEST_SKIP() << (Run.WindowManager ? "Xvfb, openbox or xprop" : "Xvfb")
                 << " is not installed: the screen check did not run";
  }
  // On a loaded machine a fresh server now and then goes away before openbox connects: start both again,
  // a bounded number of times.
  std::unique_ptr<OwnXvfb> server;
  std::unique_ptr<OwnWindowManager> manager;
  for (int attempt = 0; attempt < 3; ++attempt) {
    manager.reset();
    server.reset();
    server = std::make_unique<OwnXvfb>(Run.Screen);
    if (server->Display().empty()) {
      GTEST_SKIP() << "Xvfb did not start: the screen check did not run";
    }
    if (!Run.WindowManager) {
      break;
    }
    manager = std::make_unique<OwnWindowManager>(server->Display());
    if (manager->Running()) {
      break;
    }
  }
  if (Run.WindowManager) {
    ASSERT_TRUE(manager->Running()) << "openbox did not take the display";
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string out;
  // The child waits mostly on the server and openbox, so its processor time says little: a child stuck on
  // them fails the test at the wall backstop instead of hanging it.
  const int rc = RunTool({"/usr/bin/env", "DISPLAY=" + server->Display(), std::string(ChildFlag) + "=1",
                          "QT_QPA_PLATFORM=xcb", self, "--gtest_filter=" + Filter},
                         &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace vxtest
