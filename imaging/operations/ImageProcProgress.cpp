// Per-row progress of the image operations and the relay of worker progress to the waiting thread.
#include "imaging/operations/ImageProcProgress.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "imaging/buffer/Numeric.h"

namespace vx {

TVxRowSpan ClipRowSpan(const TVxBitmap& Bitmap, int x1, int y1, int x2, int y2) {
  TVxRowSpan s;
  s.x1 = x1;
  s.y1 = y1;
  s.lastCol = std::min(x2, Bitmap.Width()) - 1;
  s.lastRow = std::min(y2, Bitmap.Height()) - 1;
  return s;
}

TVxRowProgress::TVxRowProgress(int y1, int lastRow, void* Sender, const TVxProgressEvent& OnProgress)
    : fY1(y1), fPer1(100.0 / ((lastRow - y1) + 0.5)), fSender(Sender), fOnProgress(OnProgress) {}

void TVxRowProgress::RowDone(int r) const {
  if (fOnProgress) {
    fOnProgress(fSender, static_cast<int>(Trunc((r - fY1 + 1) * fPer1)));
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

void RunBandsForwardingProgress(int Count, const std::function<void(int band, TVxProgressRelay& relay)>& Work,
                                const TVxProgressEvent& OnProgress, void* Sender) {
  if (Count <= 0) {
    return;
  }
  TVxProgressRelay relay(OnProgress, Sender);
  std::atomic<int> running{Count};
  std::vector<std::exception_ptr> errors(static_cast<size_t>(Count));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(Count));
  std::exception_ptr startError;
  try {
    for (int band = 0; band < Count; ++band) {
      threads.emplace_back([&, band] {
        try {
          Work(band, relay);
        } catch (...) {
          errors[static_cast<size_t>(band)] = std::current_exception();
        }
        if (running.fetch_sub(1) == 1) {
          relay.Finish();
        }
      });
    }
  } catch (...) {
    // No thread for the remaining bands: they count as ended so the wait below still returns.
    startError = std::current_exception();
    int missing = Count - static_cast<int>(threads.size());
    if (running.fetch_sub(missing) == missing) {
      relay.Finish();
    }
  }
  relay.ForwardUntil([&] { return running.load() == 0; });
  for (std::thread& t : threads) {
    t.join();
  }
  if (startError) {
    std::rethrow_exception(startError);
  }
  for (const std::exception_ptr& e : errors) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
}

}  // namespace vx
