// Bounds that stop a hung test without failing a correct one on a busy machine: they count the processor
// time of the work waited for (a child process, or this process's own threads); the wall clock is only a
// far backstop, for a wait that burns nothing (a deadlock, a blocked read, another program's event).
#pragma once

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vxtest {

// Reached only by a hang, and before the test runner's own limit (600 s), so that the test says what hung.
inline constexpr std::chrono::seconds kWallBackstop{300};
// The same in milliseconds, for the waits of QTest on the window system (an event of the X server, where
// only the backstop means anything).
inline constexpr int kWallBackstopMs = 300'000;

// What a wait for another program's event may take (a server starting, a window manager framing or
// activating a window): such a wait burns nothing here for a processor bound to count, so it has a wall
// bound of its own, far above what the event takes on a busy machine and far below the backstop.
inline constexpr std::chrono::seconds kOtherProgramWait{60};
inline constexpr int kOtherProgramWaitMs = 60'000;

// What a child may spend where its test names no figure of its own: far above any honest child of the
// suite, sanitized and on one processor.
inline constexpr std::chrono::seconds kChildCpu{120};

// Processor seconds that process Pid (this process for 0) has used so far, all its threads; negative once
// Pid is gone.
inline double CpuSeconds(pid_t Pid = 0) {
  if (Pid == 0) {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) {
    return -1;
  }
  // The name in brackets may hold anything; after it come plain numbers, from the state (field 3) to the
  // user and system times (fields 14 and 15, in clock ticks).
  const size_t name = line.rfind(')');
  if (name == std::string::npos) {
    return -1;
  }
  std::istringstream fields(line.substr(name + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int at = 3; at <= 15 && fields >> field; ++at) {
    if (at >= 14) {
      ticks += std::strtoull(field.c_str(), nullptr, 10);
    }
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Passes once process Pid (this process for 0) has spent Cpu of processor time since the bound was made,
// or once Backstop of wall time has gone by.
class CpuBound {
 public:
  explicit CpuBound(std::chrono::duration<double> Cpu, pid_t Pid = 0,
                    std::chrono::duration<double> Backstop = kWallBackstop)
      : cpu_(Cpu.count()),
        backstop_(Backstop.count()),
        pid_(Pid),
        startCpu_(std::max(0.0, CpuSeconds(Pid))),
        start_(std::chrono::steady_clock::now()) {}

  bool Passed() {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (wall > backstop_) {
      why_ = "no end after the wall backstop of " + std::to_string(static_cast<int>(backstop_)) + " s";
      return true;
    }
    const double used = CpuSeconds(pid_) - startCpu_;
    if (used > cpu_) {
      why_ = std::to_string(used) + " s of processor time spent, " + std::to_string(cpu_) + " s allowed";
      return true;
    }
    return false;
  }

  // Which bound passed.
  const std::string& Why() const { return why_; }

 private:
  double cpu_;
  double backstop_;
  pid_t pid_;
  double startCpu_;
  std::chrono::steady_clock::time_point start_;
  std::string why_;
};

// Polls Done, napping between looks, until it holds (true) or Bound passes (false).
template <typename Check>
bool PollUntil(Check Done, CpuBound& Bound) {
  auto nap = std::chrono::milliseconds(1);
  while (!Done()) {
    if (Bound.Passed()) {
      return false;
    }
    std::this_thread::sleep_for(nap);
    nap = std::min(nap * 2, std::chrono::milliseconds(20));
  }
  return true;
}

// Reads one line (without its newline) from Fd, where a child writes, until Bound passes; false when the
// line did not end (the writer closed it, or the bound passed).
inline bool ReadLine(int Fd, std::string& Line, CpuBound& Bound) {
  Line.clear();
  bool ended = false;
  PollUntil(
      [&] {
        pollfd ready{Fd, POLLIN, 0};
        char c = 0;
        while (poll(&ready, 1, 0) > 0) {
          if (read(Fd, &c, 1) != 1) {
            return true;
          }
          if (c == '\n') {
            ended = true;
            return true;
          }
          Line += c;
        }
        return false;
      },
      Bound);
  return ended;
}

// In a forked child, before its work: past Cpu of processor time the kernel ends it (SIGXCPU, SIGKILL a
// second later), also while nobody waits for it. It leaves no core file behind.
inline void CapChildCpu(std::chrono::seconds Cpu) {
  rlimit now{};
  getrlimit(RLIMIT_CPU, &now);
  const rlim_t soft = static_cast<rlim_t>(std::max<long long>(1, Cpu.count()));
  rlimit cap{std::min(soft, now.rlim_max), std::min(soft + 1, now.rlim_max)};
  setrlimit(RLIMIT_CPU, &cap);
  rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
}

// Processor seconds, user and system, in a child's resource usage.
inline double UsageSeconds(const rusage& Usage) {
  return static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
         static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
}

// How a child waited for under a bound ended.
struct ChildEnd {
  bool Reaped = false;
  int Status = 0;
  // It was stopped for spending too much processor time (here or by its own cap) or at the backstop.
  bool OverBound = false;
  rusage Usage{};
  // What it spent, also when it was killed.
  double CpuSeconds = 0;
  std::string Why;
};

// Waits for child Pid as waitpid does, but kills and reaps it once it has spent Cpu of processor time or
// the backstop has passed, and says so on stderr.
inline ChildEnd WaitChildBounded(pid_t Pid, std::chrono::duration<double> Cpu = kChildCpu,
                                 std::chrono::duration<double> Backstop = kWallBackstop) {
  ChildEnd end;
  CpuBound bound(Cpu, Pid, Backstop);
  // Looked at without reaping, so that the cap it had can still be read once it has ended.
  const bool ended = PollUntil(
      [&] {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
          return errno != EINTR;
        }
        return info.si_pid == Pid;
      },
      bound);
  rlimit cap{RLIM_INFINITY, RLIM_INFINITY};
  if (ended) {
    prlimit(Pid, RLIMIT_CPU, nullptr, &cap);
  } else {
    end.Why = bound.Why();
    std::fprintf(stderr, "child %d killed: %s\n", static_cast<int>(Pid), end.Why.c_str());
    kill(Pid, SIGKILL);
    end.OverBound = true;
  }
  pid_t got = 0;
  do {
    got = wait4(Pid, &end.Status, 0, &end.Usage);
  } while (got < 0 && errno == EINTR);
  end.Reaped = got == Pid;
  if (!end.Reaped) {
    return end;
  }
  end.CpuSeconds = UsageSeconds(end.Usage);
  // The kernel ends a child at its cap with SIGXCPU, sent each second from the soft cap on, or with
  // SIGKILL at the hard cap when it lived through those: a SIGKILL nobody here sent, to a child less than
  // a second short of its hard cap, is that one.
  const bool atCap = WIFSIGNALED(end.Status) &&
                     (WTERMSIG(end.Status) == SIGXCPU ||
                      (WTERMSIG(end.Status) == SIGKILL && !end.OverBound && cap.rlim_max != RLIM_INFINITY &&
                       end.CpuSeconds >= static_cast<double>(cap.rlim_max) - 1));
  if (atCap) {
    end.OverBound = true;
    end.Why = "its own processor-time cap ended it after " + std::to_string(end.CpuSeconds) + " s";
  }
  return end;
}

// waitpid (Pid, Status, 0) under the bound of WaitChildBounded: Pid once reaped, -1 when it was no child.
inline pid_t WaitChild(pid_t Pid, int* Status, std::chrono::duration<double> Cpu = kChildCpu) {
  const ChildEnd end = WaitChildBounded(Pid, Cpu);
  if (Status != nullptr) {
    *Status = end.Status;
  }
  return end.Reaped ? Pid : -1;
}

}  // namespace vxtest
