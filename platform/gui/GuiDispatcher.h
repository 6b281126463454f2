// The GUI side of the worker-thread base: calls from workers reach the GUI thread as queued calls.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/WorkerThread.h"

class QObject;

namespace vx::platform {

class GuiWakeUp;

// Owned by a GUI object and created on the GUI thread, before the workers that report to it (so it
// is destroyed after they are joined). Posting is a queued call; Synchronize blocks the worker until
// the GUI thread has run the call, and a worker that its owner is joining gets "not delivered"
// instead (see Dispatcher::Synchronize), so the owner's join cannot deadlock on it. The blocking
// call waits on the base's own condition rather than Qt::BlockingQueuedConnection: a thread blocked
// in Qt's is released only by running or deleting its event, so an owner that begins to wait could
// not release a call whose event is not yet in its queue.
class GuiDispatcher : public Dispatcher {
 public:
  GuiDispatcher();
  ~GuiDispatcher() override;

 protected:
  bool OnOwnerThread() const override;
  void Deliver(std::function<void()> task) override;

 private:
  void RunNext();

  std::thread::id guiThread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  // Destroying it drops the wake-ups still queued; the tasks they stood for go with tasks_, which
  // releases waiting workers undelivered.
  std::unique_ptr<GuiWakeUp> wakeUp_;
};

}  // namespace vx::platform
