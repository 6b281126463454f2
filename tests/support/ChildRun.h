// Work done in a forked child, and what it told: the one way tests fork a child that reports in text.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

#include "tests/support/CpuBound.h"

namespace vxtest {

// How a child run by RunInChild ended, and what it told.
struct ChildRun {
  std::string Text;
  // Reaped: the child was reaped, with waitpid's Status.
  bool Reaped = false;
  int Status = 0;

  // It ended normally with exit code Code.
  bool ExitedWith(int Code) const { return Reaped && WIFEXITED(Status) && WEXITSTATUS(Status) == Code; }
  // Text when the child ended with 0, else "(child ...)" saying how it ended.
  std::string Told() const {
    if (!Reaped) {
      return "(child lost)";
    }
    if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
      return "(child ended with status " + std::to_string(Status) + ")";
    }
    return Text;
  }
};

// Where the child's standard output and error go: the test's own, or into the text (for a child that
// starts a program and reports through what that program prints).
enum class ChildOutput { Own, Captured };

// Runs Body in a forked child whose processor time is capped (kChildCpu) and gives back what Body returned
// once the child has ended with 0; the child is waited for, and read from, under the same bound. Body may end
// the child itself with a code of its own (_exit) to say it could not do its work in the form asked; a throw
// comes back as the text "(child threw...)".
inline ChildRun RunInChild(const std::function<std::string()>& Body, ChildOutput Output = ChildOutput::Own) {
  ChildRun run;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    run.Text = "(no pipe)";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    int told = pipeEnds[1];
    if (Output == ChildOutput::Captured) {
      dup2(pipeEnds[1], STDOUT_FILENO);
      dup2(pipeEnds[1], STDERR_FILENO);
      close(pipeEnds[1]);
      told = STDOUT_FILENO;
    }
    CapChildCpu(kChildCpu);
    std::string text;
    try {
      text = Body();
    } catch (const std::exception& e) {
      text = std::string("(child threw: ") + e.what() + ")";
    } catch (...) {
      text = "(child threw)";
    }
    const bool written = write(told, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 101);
  }
  close(pipeEnds[1]);
  if (pid < 0) {
    close(pipeEnds[0]);
    return run;
  }
  // A child that hangs without ending is killed by the wait below; the reading stops at the same bound.
  CpuBound bound(kChildCpu, pid);
  PollUntil(
      [&] {
        pollfd ready{pipeEnds[0], POLLIN, 0};
        while (poll(&ready, 1, 0) > 0) {
          char buffer[4096];
          const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
          if (got <= 0) {
            return true;
          }
          run.Text.append(buffer, static_cast<size_t>(got));
        }
        return false;
      },
      bound);
  close(pipeEnds[0]);
  run.Reaped = WaitChild(pid, &run.Status) == pid;
  return run;
}

}  // namespace vxtest
