// The loader threads of one thumbnail view.
#include "views/ThumbnailLoaderPool.h"

#include "imaging/buffer/TVxBitmap.h"

#include <algorithm>

namespace vx {

TThumbnailLoaderPool::TThumbnailLoaderPool(platform::Dispatcher& Owner, ResultHandler OnResult)
    : fOwner(Owner), fOnResult(std::move(OnResult)) {}

TThumbnailLoaderPool::~TThumbnailLoaderPool() {
  Stop();
}

void TThumbnailLoaderPool::SetThreadCount(int Count) {
  Count = std::max(1, Count);
  if (Count == fThreadCount) {
    return;
  }
  Stop();
  fThreadCount = Count;
}

void TThumbnailLoaderPool::SetQueue(std::vector<TThumbnailRequest> Requests) {
  {
    std::lock_guard lock(fLock);
    fQueue.clear();
    for (TThumbnailRequest& r : Requests) {
      if (fInFlight.count(r.Id) == 0) {
        fQueue.push_back(std::move(r));
      }
    }
    if (fQueue.empty()) {
      return;
    }
  }
  StartThreads();
  fWake.notify_all();
}

size_t TThumbnailLoaderPool::Pending() const {
  std::lock_guard lock(fLock);
  return fQueue.size() + fInFlight.size();
}

void TThumbnailLoaderPool::StartThreads() {
  if (!fThreads.empty()) {
    return;
  }
  {
    std::lock_guard lock(fLock);
    fStop = false;
  }
  for (int i = 0; i < fThreadCount; ++i) {
    auto worker = std::make_unique<platform::WorkerThread>(fOwner);
    worker->Start({[this] { Run(); }});
    fThreads.push_back(std::move(worker));
  }
}

void TThumbnailLoaderPool::Stop() {
  {
    std::lock_guard lock(fLock);
    fStop = true;
  }
  fWake.notify_all();
  for (auto& t : fThreads) {
    t->Join();
  }
  fThreads.clear();
  std::lock_guard lock(fLock);
  fInFlight.clear();
}

void TThumbnailLoaderPool::Run() {
  TThumbnailLoader loader;
  for (;;) {
    TThumbnailRequest request;
    {
      std::unique_lock lock(fLock);
      fWake.wait(lock, [this] { return fStop || !fQueue.empty(); });
      if (fStop) {
        return;
      }
      request = std::move(fQueue.front());
      fQueue.pop_front();
      fInFlight.insert(request.Id);
    }
    auto result = std::make_shared<TThumbnailResult>();
    result->Generation = request.Generation;
    result->Id = request.Id;
    try {
      result->Load = loader.Load(request.File, request.CellSize);
    } catch (...) {
      // Out of memory or a codec's own error: the item leaves the view like any unreadable file.
      result->Load = TThumbnailLoad{};
    }
    // The item stays in flight until its result reached the owner, so the owner cannot queue it again
    // in between. The pool outlives every call it posts: the owner frees it before the dispatcher.
    fOwner.Post([this, result] {
      {
        std::lock_guard lock(fLock);
        fInFlight.erase(result->Id);
      }
      fOnResult(result);
    });
  }
}

}  // namespace vx
