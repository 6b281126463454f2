// A window manager (openbox) on a test's own X server, and what it says about the windows: the active
// one, the stacking order, whose transient a window is. Read with xprop, so the answers are the
// window manager's and the server's, not Qt's idea of them.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CpuBound.h"
#include "tests/support/TempHome.h"

namespace vxtest {

// The window ids of an xprop answer ("NAME(WINDOW): window id # 0x400007, 0x600003"), in order.
inline std::vector<uint64_t> XpropWindows(const std::string& answer) {
  std::vector<uint64_t> ids;
  const size_t hash = answer.find('#');
  if (hash == std::string::npos) {
    return ids;
  }
  std::istringstream in(answer.substr(hash + 1));
  std::string word;
  while (in >> word) {
    if (!word.empty() && word.back() == ',') {
      word.pop_back();
    }
    ids.push_back(std::strtoull(word.c_str(), nullptr, 16));
  }
  return ids;
}

// A property of the root window (Window 0) or of a window, as window ids; empty when unset.
inline std::vector<uint64_t> WindowProperty(const std::string& display, uint64_t window,
                                            const std::string& name) {
  std::vector<std::string> args{"/usr/bin/xprop", "-display", display};
  if (window == 0) {
    args.push_back("-root");
  } else {
    args.push_back("-id");
    args.push_back(std::to_string(window));
  }
  args.push_back(name);
  std::string out;
  if (RunTool(args, &out) != 0) {
    return {};
  }
  return XpropWindows(out);
}

inline uint64_t ActiveWindow(const std::string& display) {
  const auto ids = WindowProperty(display, 0, "_NET_ACTIVE_WINDOW");
  return ids.empty() ? 0 : ids.front();
}

// The managed window on top of all others.
inline uint64_t TopWindow(const std::string& display) {
  const auto ids = WindowProperty(display, 0, "_NET_CLIENT_LIST_STACKING");
  return ids.empty() ? 0 : ids.back();
}

inline uint64_t TransientFor(const std::string& display, uint64_t window) {
  const auto ids = WindowProperty(display, window, "WM_TRANSIENT_FOR");
  return ids.empty() ? 0 : ids.front();
}

// Openbox managing Display until the object goes; Running() is false when it could not start.
class OwnWindowManager {
 public:
  explicit OwnWindowManager(const std::string& display) : display_(display) {
    if (display.empty() || access("/usr/bin/openbox", X_OK) != 0 || access("/usr/bin/xprop", X_OK) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      execl("/usr/bin/openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) {
      return;
    }
    // Managing once it names its check window on the root; it gives up by ending (a server that went
    // away). Its processor time says little on a busy machine: the wait has a wall bound of its own.
    CpuBound bound(kChildCpu, pid_, kOtherProgramWait);
    running_ = PollUntil(
        [&] {
          if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
          }
          return !WindowProperty(display_, 0, "_NET_SUPPORTING_WM_CHECK").empty();
        },
        bound);
    running_ = running_ && pid_ > 0;
  }
  ~OwnWindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  OwnWindowManager(const OwnWindowManager&) = delete;
  OwnWindowManager& operator=(const OwnWindowManager&) = delete;

  bool Running() const { return running_; }

 private:
  std::string display_;
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace vxtest
