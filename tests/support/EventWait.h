// Waiting with the event loop running: until something holds, under a bound on this process's processor
// time, or for a span of wall time.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/CpuBound.h"

namespace vxtest {

// Runs the event loop until Done holds; false once this process has spent Cpu of processor time on the
// way (its loaders, threads and event handlers are the work waited for) or the wall backstop has passed.
// A wait on another program or the X server burns little here: only Wall ends it, the far backstop unless
// the caller waits on such an event and gives it a bound of its own.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds cpu = std::chrono::minutes(1),
                    std::chrono::seconds wall = kWallBackstop) {
  CpuBound bound(cpu, 0, wall);
  while (!done()) {
    if (bound.Passed()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs the event loop for Span of wall time: a pause that lets what is under way happen, not a deadline.
inline void RunEventsFor(std::chrono::milliseconds span) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < span.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace vxtest
