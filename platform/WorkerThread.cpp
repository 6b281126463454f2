// Worker threads and the handshake of their blocking calls onto the owner's thread.
#include "platform/WorkerThread.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <stdexcept>

namespace vx::platform {

namespace detail {

struct SyncCall {
  enum State { Waiting, Running, Ran, Refused };
  std::function<void()> call;
  std::thread::id from;
  State state = Waiting;
  std::exception_ptr error;
};

// Shared with the tasks in flight, so a task that the owner destroys late (a GUI dispatcher drops
// its queued tasks only in the QObject destructor, after its own members are gone) still finds it.
struct SyncState {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread::id> waitedFor;
  std::vector<std::shared_ptr<SyncCall>> pending;

  void Finish(SyncCall& call, SyncCall::State state) {
    {
      std::lock_guard lock(mutex);
      call.state = state;
    }
    changed.notify_all();
  }
};

// The owner-side half of one blocking call: runs it once, or, destroyed unrun because the owner
// dropped it, releases the caller with "not delivered".
class SyncTicket {
 public:
  SyncTicket(std::shared_ptr<SyncState> state, std::shared_ptr<SyncCall> call)
      : state_(std::move(state)), call_(std::move(call)) {}
  ~SyncTicket() {
    bool refuse = false;
    {
      std::lock_guard lock(state_->mutex);
      if (call_->state == SyncCall::Waiting) {
        call_->state = SyncCall::Refused;
        refuse = true;
      }
    }
    if (refuse) {
      state_->changed.notify_all();
    }
  }
  SyncTicket(const SyncTicket&) = delete;
  SyncTicket& operator=(const SyncTicket&) = delete;

  void Run() {
    {
      std::lock_guard lock(state_->mutex);
      if (call_->state != SyncCall::Waiting) {
        return;  // refused meanwhile: the owner began waiting for the caller
      }
      call_->state = SyncCall::Running;
    }
    try {
      call_->call();
    } catch (...) {
      call_->error = std::current_exception();
    }
    // Whatever the call holds is let go here, before the caller is released; the caller takes the
    // exception over, so nothing of either is freed on this thread after that.
    call_->call = nullptr;
    state_->Finish(*call_, SyncCall::Ran);
  }

 private:
  std::shared_ptr<SyncState> state_;
  std::shared_ptr<SyncCall> call_;
};

}  // namespace detail

Dispatcher::Dispatcher() : sync_(std::make_shared<detail::SyncState>()) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::Post(std::function<void()> call) {
  Deliver(std::move(call));
}

bool Dispatcher::Synchronize(std::function<void()> call) {
  const std::thread::id me = std::this_thread::get_id();
  // Held here so a caller released because the owner went away does not touch the owner again.
  std::shared_ptr<detail::SyncState> sync = sync_;
  const bool inline_ = OnOwnerThread();
  auto pending = std::make_shared<detail::SyncCall>();
  pending->call = std::move(call);
  pending->from = me;
  {
    std::lock_guard lock(sync->mutex);
    // Why refuse rather than keep the owner's wait pumping these calls: the owner waits while it
    // tears something down (a window closing, the program ending), and running the worker's call
    // there would re-enter code that is half gone or open a modal loop inside the wait. A worker
    // being waited for is being ended anyway; "not delivered" tells it so. Checked under the lock
    // that BeginWaitFor takes, so a call is either refused here or listed for it to refuse.
    if (std::find(sync->waitedFor.begin(), sync->waitedFor.end(), me) != sync->waitedFor.end()) {
      return false;
    }
    if (!inline_) {
      sync->pending.push_back(pending);
    }
  }
  if (inline_) {
    pending->call();
    return true;
  }
  auto ticket = std::make_shared<detail::SyncTicket>(sync, pending);
  try {
    Deliver([ticket] { ticket->Run(); });
  } catch (...) {
    // The task never left: the ticket dies with it and refuses the call.
  }
  ticket.reset();
  std::exception_ptr error;
  std::function<void()> unrun;  // a refused call is let go on this thread, which made it
  bool ran = false;
  {
    std::unique_lock lock(sync->mutex);
    sync->changed.wait(lock, [&] {
      return pending->state == detail::SyncCall::Ran || pending->state == detail::SyncCall::Refused;
    });
    std::erase(sync->pending, pending);
    error = std::move(pending->error);
    unrun = std::move(pending->call);
    ran = pending->state == detail::SyncCall::Ran;
  }
  if (error) {
    std::rethrow_exception(error);
  }
  return ran;
}

void Dispatcher::BeginWaitFor(std::thread::id worker) {
  {
    std::lock_guard lock(sync_->mutex);
    sync_->waitedFor.push_back(worker);
    for (auto& call : sync_->pending) {
      if (call->from == worker && call->state == detail::SyncCall::Waiting) {
        call->state = detail::SyncCall::Refused;
      }
    }
  }
  sync_->changed.notify_all();
}

void Dispatcher::EndWaitFor(std::thread::id worker) {
  std::lock_guard lock(sync_->mutex);
  auto it = std::find(sync_->waitedFor.begin(), sync_->waitedFor.end(), worker);
  if (it != sync_->waitedFor.end()) {
    sync_->waitedFor.erase(it);
  }
}

WorkerThread::WorkerThread(Dispatcher& owner, const std::atomic<bool>* cancel)
    : owner_(owner), shared_(cancel) {}

WorkerThread::~WorkerThread() {
  Cancel();
  Join();
}

void WorkerThread::Start(std::vector<Item> items, FailureHandler onFailure) {
  if (Started()) {
    throw std::logic_error("a worker thread starts only once");
  }
  thread_ = std::thread([this, items = std::move(items), onFailure = std::move(onFailure)]() mutable {
    Run(std::move(items), std::move(onFailure));
  });
}

void WorkerThread::Run(std::vector<Item> items, FailureHandler onFailure) {
  for (size_t i = 0; i < items.size() && !Cancelled(); ++i) {
    std::string message;
    try {
      items[i]();
      continue;
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
      message = "unknown exception";
    }
    Failure failure{i, message};
    {
      std::lock_guard lock(failuresMutex_);
      failures_.push_back(failure);
    }
    if (onFailure) {
      owner_.Post([onFailure, failure] { onFailure(failure); });
    }
  }
  finished_ = true;
}

void WorkerThread::Join() {
  if (!thread_.joinable()) {
    return;
  }
  const std::thread::id id = thread_.get_id();
  owner_.BeginWaitFor(id);
  thread_.join();
  owner_.EndWaitFor(id);
}

std::vector<WorkerThread::Failure> WorkerThread::Failures() const {
  std::lock_guard lock(failuresMutex_);
  return failures_;
}

PumpedDispatcher::~PumpedDispatcher() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
}

size_t PumpedDispatcher::Pump() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  size_t ran = 0;
  while (!tasks.empty()) {
    std::function<void()> task = std::move(tasks.front());
    tasks.pop_front();
    task();
    ++ran;
  }
  return ran;
}

size_t PumpedDispatcher::Queued() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void PumpedDispatcher::Deliver(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

}  // namespace vx::platform
