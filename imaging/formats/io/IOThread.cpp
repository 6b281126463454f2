// The I/O thread, and the I/O object's list of them: start, the inside test, the end and the wait.
#include "imaging/formats/io/IOThread.h"

#include <algorithm>

#include "imaging/formats/io/ImageIO.h"
#include "platform/WorkerThread.h"

namespace vx {

namespace {

// An I/O thread reaches its view only through posted messages and never waits for another thread, so
// its owner has no thread to be reached on: blocking calls are refused and posts dropped.
class TNoOwnerDispatcher : public platform::Dispatcher {
 protected:
  bool OnOwnerThread() const override { return false; }
  void Deliver(std::function<void()> task) override { task = nullptr; }
};

}  // namespace

TVxIOThread::TVxIOThread(TImageIO& Owner, TVxIOMethodTypes MethodType, uint32_t WorkId,
                         std::function<void()> Call)
    : fOwner(Owner),
      fMethodType(MethodType),
      fWorkId(WorkId),
      fCall(std::move(Call)),
      fWorker(std::make_unique<platform::WorkerThread>(*Owner.fThreadDispatcher)) {}

TVxIOThread::~TVxIOThread() {
  Join();
}

void TVxIOThread::Start() {
  fWorker->Start({[this] { Execute(); }});
}

void TVxIOThread::Join() {
  fWorker->Join();
}

void TVxIOThread::Execute() {
  {
    std::unique_lock lock(fOwner.fAsyncThreadsCS);
    fThreadID = std::this_thread::get_id();
    // Two pieces of work of one object share its buffer and Params: each waits until those asked for
    // before it have ended, so they run in the order asked and the last asked ends last.
    fOwner.fAsyncThreadsFinishEvent.wait(lock, [this] { return fOwner.fAsyncThreads.front().get() == this; });
  }
  {
    try {
      if (fCancelled.load(std::memory_order_relaxed)) {
        // Cancelled before it began: nothing is read or written, and the end is reported as for any
        // load that read nothing.
        fOwner.SetAborting(true);
        fOwner.DoFinishWork();
      } else {
        fCall();
      }
    } catch (...) {
      fOwner.SetAborting(true);
    }
    fCall = nullptr;
  }
  fOwner.ThreadEnded(this);
}

void TImageIO::InitThreads() {
  fThreadDispatcher = std::make_unique<TNoOwnerDispatcher>();
}

bool TImageIO::RunsOnThread() const {
  // A save into a caller's open file ends before the call returns: the caller names the file next.
  return fSaveInto < 0 && !fVxBitmapCreated && fAsyncMode && !IsInsideAsyncThread();
}

void TImageIO::StartThread(TVxIOMethodTypes MethodType, std::function<void()> Call) {
  ReapFinishedThreads();
  const uint32_t id = ++fLastWorkId;
  auto thread = std::make_unique<TVxIOThread>(*this, MethodType, id, std::move(Call));
  TVxIOThread* started = thread.get();
  if (fImageView) {
    fImageView->IOWorkStarted(id);
  }
  {
    std::lock_guard lock(fAsyncThreadsCS);
    fAsyncThreads.push_back(std::move(thread));
  }
  try {
    started->Start();
  } catch (...) {
    // No thread could be made: the work ends here, failed, as a load that read nothing.
    std::unique_ptr<TVxIOThread> unstarted;
    {
      std::lock_guard lock(fAsyncThreadsCS);
      auto it = std::find_if(fAsyncThreads.begin(), fAsyncThreads.end(),
                             [started](const auto& t) { return t.get() == started; });
      unstarted = std::move(*it);
      fAsyncThreads.erase(it);
      fAsyncThreadsFinishEvent.notify_all();
    }
    SetAborting(true);
    DoFinishWork();
    throw;
  }
}

TVxIOThread* TImageIO::CurrentAsyncThread() const {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard lock(fAsyncThreadsCS);
  for (const auto& thread : fAsyncThreads) {
    if (thread->ThreadID() == me) {
      return thread.get();
    }
  }
  return nullptr;
}

bool TImageIO::IsInsideAsyncThread() const {
  return CurrentAsyncThread() != nullptr;
}

void TImageIO::ClearAborting() {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard lock(fAsyncThreadsCS);
  bool cancelled = false;
  for (const auto& thread : fAsyncThreads) {
    if (thread->ThreadID() == me) {
      cancelled = thread->Cancelled();
    }
  }
  SetAborting(cancelled);
}

void TImageIO::ThreadEnded(TVxIOThread* Thread) {
  std::lock_guard lock(fAsyncThreadsCS);
  auto it = std::find_if(fAsyncThreads.begin(), fAsyncThreads.end(),
                         [Thread](const auto& t) { return t.get() == Thread; });
  if (it == fAsyncThreads.end()) {
    return;
  }
  fFinishedThreads.push_back(std::move(*it));
  fAsyncThreads.erase(it);
  // Wakes WaitThreads when the list is empty, and otherwise the thread whose turn it is now.
  fAsyncThreadsFinishEvent.notify_all();
}

void TImageIO::ReapFinishedThreads() {
  std::vector<std::unique_ptr<TVxIOThread>> finished;
  {
    std::lock_guard lock(fAsyncThreadsCS);
    finished.swap(fFinishedThreads);
  }
  // Joined outside the lock: each has only its last steps left after leaving the list.
  finished.clear();
}

void TImageIO::WaitThreads(bool Aborts) {
  {
    std::unique_lock lock(fAsyncThreadsCS);
    if (Aborts) {
      // Under the list lock, so a thread cannot clear the flag again between these two steps.
      for (const auto& thread : fAsyncThreads) {
        thread->Cancel();
      }
      SetAborting(true);
    }
    const std::thread::id me = std::this_thread::get_id();
    const bool inside = std::any_of(fAsyncThreads.begin(), fAsyncThreads.end(),
                                    [me](const auto& t) { return t->ThreadID() == me; });
    if (inside) {
      // Called from the work itself (its end handler, say): waiting would wait for this very thread.
      return;
    }
    fAsyncThreadsFinishEvent.wait(lock, [this] { return fAsyncThreads.empty(); });
  }
  ReapFinishedThreads();
}

}  // namespace vx
