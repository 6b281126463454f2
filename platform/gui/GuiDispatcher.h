// The GUI side of the worker-thread base: calls from workers reach the GUI thread as queued calls.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

#include "platform/WorkerThread.h"

namespace vx::platform {

// Owned by a GUI object and created on the GUI thread, before the workers that report to it (so it
// is destroyed after they are joined). Posting is a queued call; Synchronize blocks the worker until
// the GUI thread has run the call, and a worker that its owner is joining gets "not delivered"
// instead (see Dispatcher::Synchronize), so the owner's join cannot deadlock on it.
class GuiDispatcher : public Dispatcher {
 public:
  GuiDispatcher();
  ~GuiDispatcher() override;

 protected:
  bool OnOwnerThread() const override;
  void Deliver(std::function<void()> task) override;

 private:
  void RunNext();

  // Receives the queued calls; destroying it drops the ones still queued, which releases waiting
  // workers undelivered.
  QObject context_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace vx::platform
