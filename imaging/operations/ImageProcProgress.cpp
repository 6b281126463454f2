// Per-row progress of the image operations and the relay of worker progress to the waiting thread.
#include "imaging/operations/ImageProcProgress.h"

#include "imaging/buffer/Numeric.h"

namespace vx {

TVxRowProgress::TVxRowProgress(int y1, int lastRow, void* Sender, const TVxProgressEvent& OnProgress)
    : fY1(y1), fPer1(100.0 / ((lastRow - y1) + 0.5)), fSender(Sender), fOnProgress(OnProgress) {}

int TVxRowProgress::PerAfter(int r) const {
  return static_cast<int>(Trunc((r - fY1 + 1) * fPer1));
}

void TVxRowProgress::RowDone(int r) const {
  if (fOnProgress) {
    fOnProgress(fSender, PerAfter(r));
  }
}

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
