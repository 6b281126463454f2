// An X server of its own for the tests that grab real windows: Xvfb on a display it picks itself (so that
// tests running side by side never meet on one), stopped with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/CpuBound.h"

namespace vxtest {

class OwnXvfb {
 public:
  explicit OwnXvfb(const std::string& screen = "1024x768x24") {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    const std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
            "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The number arrives once the server accepts clients, in two writes (the digits, then a newline):
    // the pipe stays open until the newline, or the server dies of the broken pipe. A server that does
    // neither is given up after the wait for another program's event.
    std::string number;
    CpuBound bound(kChildCpu, pid_, kOtherProgramWait);
    const bool told = pid_ > 0 && ReadLine(fds[0], number, bound);
    close(fds[0]);
    if (told && !number.empty()) {
      display_ = ":" + number;
    }
  }
  ~OwnXvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  OwnXvfb(const OwnXvfb&) = delete;
  OwnXvfb& operator=(const OwnXvfb&) = delete;

  // Empty when the server did not start (or is not installed).
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vxtest
