// The one worker-thread base: start, cancel, join, and the two ways back to the owner's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx::platform {

namespace detail {
struct SyncState;
}

// How a worker reaches the thread that owns it (the GUI thread in the programs). An implementation
// only says how a task gets to that thread; the blocking handshake and its guard live here, once.
// A dispatcher must outlive every worker that uses it.
class Dispatcher {
 public:
  Dispatcher();
  virtual ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs Call on the owner's thread later and returns at once. The calls of one thread, posted or
  // blocking, reach the owner in the order they were made. Dropped when the owner goes away first.
  void Post(std::function<void()> call);

  // Runs Call on the owner's thread and returns once it ran; on the owner's thread itself it runs at
  // once. An exception from Call is rethrown here. False when Call was not run: the owner is waiting
  // for the calling thread to end, or went away before running it.
  bool Synchronize(std::function<void()> call);

  // The owner is about to wait for Worker to end, and has stopped waiting. WorkerThread::Join
  // brackets its wait with these.
  void BeginWaitFor(std::thread::id worker);
  void EndWaitFor(std::thread::id worker);

 protected:
  virtual bool OnOwnerThread() const = 0;
  // Hands Task to the owner's thread, to run there after every task handed over before it. A task
  // that will never run must be destroyed, never kept.
  virtual void Deliver(std::function<void()> task) = 0;

 private:
  std::shared_ptr<detail::SyncState> sync_;
};

// A thread that runs a list of work items in order. An item that throws is recorded as a failure
// (and reported to the owner when a handler is set) and the thread goes on with the next one. The
// destructor cancels and joins: an owner declares its worker after the members the items use, so
// the thread has ended before they are freed.
class WorkerThread {
 public:
  struct Failure {
    size_t Item;  // index in the list given to Start
    std::string Message;
  };
  using Item = std::function<void()>;
  using FailureHandler = std::function<void(const Failure&)>;

  // Cancel, when given, is a cancel variable the worker shares with others (a whole batch): the
  // worker stops when either it or its own flag is set.
  explicit WorkerThread(Dispatcher& owner, const std::atomic<bool>* cancel = nullptr);
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the thread once; no item runs after cancelling. OnFailure runs on the owner's thread.
  void Start(std::vector<Item> items, FailureHandler onFailure = {});

  void Cancel() { cancel_ = true; }
  bool Cancelled() const { return cancel_ || (shared_ && *shared_); }
  // The worker's own flag, for code that polls one variable (an HTTP transfer, a file copy).
  std::atomic<bool>* CancelFlag() { return &cancel_; }

  // Waits for the thread to end. While the owner waits, the thread's blocking calls onto it are not
  // delivered, so a worker that synchronizes at that moment cannot hang its owner. The one wait it
  // cannot break is a join from inside a blocking call of the same worker, which the owner's code
  // must not do (answers that may open a modal window are posted for that reason).
  void Join();

  bool Started() const { return thread_.joinable() || finished_; }
  // Every item has run (or the list was cut short by cancelling).
  bool Finished() const { return finished_; }
  std::vector<Failure> Failures() const;

  Dispatcher& Owner() { return owner_; }

 private:
  void Run(std::vector<Item> items, FailureHandler onFailure);

  Dispatcher& owner_;
  const std::atomic<bool>* shared_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex failuresMutex_;
  std::vector<Failure> failures_;
  std::thread thread_;
};

// Test double: every call runs at once on the calling thread, blocking ones too, which counts as
// the owner's thread. Refusals while the owner waits still apply.
class InlineDispatcher : public Dispatcher {
 protected:
  bool OnOwnerThread() const override { return true; }
  void Deliver(std::function<void()> task) override { task(); }
};

// Test double: calls wait in a queue until the test pumps it on the thread that created the
// dispatcher, which plays the owner's thread.
class PumpedDispatcher : public Dispatcher {
 public:
  PumpedDispatcher() : owner_(std::this_thread::get_id()) {}
  ~PumpedDispatcher() override;

  // Runs every task handed over so far, in order; returns how many ran.
  size_t Pump();
  size_t Queued() const;

 protected:
  bool OnOwnerThread() const override { return std::this_thread::get_id() == owner_; }
  void Deliver(std::function<void()> task) override;

 private:
  std::thread::id owner_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace vx::platform
