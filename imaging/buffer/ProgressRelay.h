// The relay of progress from worker threads to the thread that waits for them.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "imaging/buffer/BitmapOps.h"

namespace vx {

// Progress of work running on worker threads. Workers only store it; the thread that waits for them
// hands it to OnProgress, so a handler that calls onto the GUI thread never does so from a worker while
// the GUI thread is the one waiting.
class TVxProgressRelay {
 public:
  TVxProgressRelay(TVxProgressEvent OnProgress, void* Sender);
  TVxProgressRelay(const TVxProgressRelay&) = delete;
  TVxProgressRelay& operator=(const TVxProgressRelay&) = delete;

  // Any thread; never calls out.
  void Store(int per);
  // The waiting thread only: hands on the value stored last if it has not been handed on yet.
  void ForwardIfNew();
  // The waiting thread: forwards each new value as it comes until Done says so, then any last one.
  void ForwardUntil(const std::function<bool()>& Done);
  // Marks the work finished and wakes the waiter.
  void Finish();

 private:
  TVxProgressEvent fOnProgress;
  void* fSender;
  std::mutex fLock;
  std::condition_variable fWake;
  int fStored = -1;
  int fForwarded = -1;
  bool fChanged = false;
  bool fFinished = false;
};

}  // namespace vx
