// Starting the real programs in tests: argument lists (no shell), an optional working folder and
// set-up in the child before it runs the program (a user, a limit), stdout read without blocking, exit
// codes and output waited for under a bound on the program's own processor time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CpuBound.h"

namespace vxtest {

class ChildProcess {
 public:
  // InChild runs in the forked child just before the program starts; it returns false to give up.
  ChildProcess(const std::vector<std::string>& args, const std::string& cwd = {},
               const std::function<bool()>& inChild = {}) {
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      CapChildCpu(kChildCpu);
      if ((!cwd.empty() && chdir(cwd.c_str()) != 0) || (inChild && !inChild())) {
        _exit(126);
      }
      std::vector<char*> argv;
      for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
  }

  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) {
      close(out_);
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Exit code, -1 while it still runs once it has spent Cpu of processor time in this wait (or the wall
  // backstop passed: a program that waits on another one burns little), -2 when a signal ended it (see
  // Signal).
  int Wait(std::chrono::milliseconds cpu) {
    if (exited_) {
      return code_;
    }
    CpuBound bound(cpu, pid_);
    auto ended = [&] {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return false;
      }
      exited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      return true;
    };
    if (cpu.count() == 0) {
      return ended() ? code_ : -1;
    }
    return PollUntil(ended, bound) ? code_ : -1;
  }

  bool Running() { return Wait(std::chrono::milliseconds(0)) == -1; }

  // The signal that ended it; 0 while it runs or when it exited.
  int Signal() const { return signal_; }

  void Kill(int sig) { kill(pid_, sig); }

  // Everything it printed so far.
  const std::string& Output() {
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) {
      text_.append(buf, static_cast<size_t>(n));
    }
    return text_;
  }

  // Waits until its output holds Needle, while it spends up to Cpu of processor time (or until the wall
  // backstop).
  bool WaitForOutput(const std::string& needle, std::chrono::milliseconds cpu) {
    CpuBound bound(cpu, pid_);
    return PollUntil([&] { return Output().find(needle) != std::string::npos; }, bound);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  int code_ = -1;
  int signal_ = 0;
  std::string text_;
};

}  // namespace vxtest
