// Progress stored by workers and handed on by the thread that waits for them.
#include "imaging/buffer/ProgressRelay.h"

#include <utility>

namespace vx {

TVxProgressRelay::TVxProgressRelay(TVxProgressEvent OnProgress, void* Sender)
    : fOnProgress(std::move(OnProgress)), fSender(Sender) {}

void TVxProgressRelay::Store(int per) {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fStored = per;
    fChanged = true;
  }
  fWake.notify_all();
}

void TVxProgressRelay::Finish() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fFinished = true;
  }
  fWake.notify_all();
}

void TVxProgressRelay::ForwardIfNew() {
  int value = -1;
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (!fChanged) {
      return;
    }
    fChanged = false;
    value = fStored;
  }
  // Called without the lock, so the handler may take as long as it likes.
  if (value != fForwarded && fOnProgress) {
    fForwarded = value;
    fOnProgress(fSender, value);
  }
}

void TVxProgressRelay::ForwardUntil(const std::function<bool()>& Done) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(fLock);
      fWake.wait(lock, [&] { return fChanged || fFinished; });
    }
    ForwardIfNew();
    bool finished;
    {
      std::lock_guard<std::mutex> lock(fLock);
      finished = fFinished;
    }
    if (finished && (!Done || Done())) {
      break;
    }
  }
  ForwardIfNew();
}

}  // namespace vx
