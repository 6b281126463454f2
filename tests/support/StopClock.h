// When a run was stopped and how long it went on after: a test that shows a wait was given up times that
// alone, since what the run did before the stop (flushes, a camera library's set-up) takes its time on a
// busy machine.
#pragma once

#include <atomic>
#include <chrono>

#include "platform/SourceRemoval.h"

namespace vxtest {

class StopClock {
 public:
  // Called where the run is stopped (from any thread).
  void Stopped() { at_ = std::chrono::steady_clock::now().time_since_epoch().count(); }
  bool WasStopped() const { return at_.load() != 0; }
  // Whether the run, now at its end, ended well within a removal's wait for another process's lock after
  // it was stopped: far below that wait, and far above the delays of a busy machine.
  bool EndedSoonAfterTheStop() const {
    const auto since =
        std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(at_.load());
    return WasStopped() && since < vx::platform::kRemovalLockWait / 2;
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> at_{0};
};

}  // namespace vxtest
