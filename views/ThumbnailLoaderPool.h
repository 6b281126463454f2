// The loader threads of one thumbnail view: a queue of wanted thumbnails and threads that load them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/WorkerThread.h"
#include "views/ThumbnailLoader.h"

namespace vx {

struct TThumbnailRequest {
  // The fill the item belongs to; results of another fill are dropped by the view.
  uint64_t Generation = 0;
  uint64_t Id = 0;
  std::filesystem::path File;
  int CellSize = 0;
};

struct TThumbnailResult {
  uint64_t Generation = 0;
  uint64_t Id = 0;
  TThumbnailLoad Load;
};

// Each thread has a loader (and so an I/O object) of its own. Results reach the owner's thread through
// the dispatcher, one posted call each. The dispatcher must outlive the pool.
class TThumbnailLoaderPool {
 public:
  using ResultHandler = std::function<void(const std::shared_ptr<TThumbnailResult>& Result)>;

  TThumbnailLoaderPool(platform::Dispatcher& Owner, ResultHandler OnResult);
  // Stops and joins the threads.
  ~TThumbnailLoaderPool();
  TThumbnailLoaderPool(const TThumbnailLoaderPool&) = delete;
  TThumbnailLoaderPool& operator=(const TThumbnailLoaderPool&) = delete;

  // At least one. Running threads are stopped and joined; the next queue starts the new number.
  void SetThreadCount(int Count);
  int ThreadCount() const { return fThreadCount; }

  // Replaces the waiting requests, most wanted first; requests already taken by a thread finish, and a
  // request for an item that is being loaded is not queued again.
  void SetQueue(std::vector<TThumbnailRequest> Requests);
  // Waiting and being loaded.
  size_t Pending() const;

  // Stops the threads after their current load and joins them.
  void Stop();

 private:
  void Run();
  void StartThreads();

  platform::Dispatcher& fOwner;
  ResultHandler fOnResult;
  int fThreadCount = 1;

  mutable std::mutex fLock;
  std::condition_variable fWake;
  std::deque<TThumbnailRequest> fQueue;
  std::unordered_set<uint64_t> fInFlight;
  bool fStop = false;
  // Declared last: joined before the queue and the lock go away.
  std::vector<std::unique_ptr<platform::WorkerThread>> fThreads;
};

}  // namespace vx
