// Queued calls onto the GUI thread for the worker-thread base.
#include "platform/gui/GuiDispatcher.h"

#include <QThread>

namespace vx::platform {

GuiDispatcher::GuiDispatcher() = default;

GuiDispatcher::~GuiDispatcher() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
}

bool GuiDispatcher::OnOwnerThread() const {
  return QThread::currentThread() == context_.thread();
}

void GuiDispatcher::Deliver(std::function<void()> task) {
  // The task itself travels through our own queue and Qt's queue carries only a wake-up, one per
  // task: Qt's event lock lives in a library the thread sanitizer does not see, ours it does, so
  // whatever a worker hands over is checked by it.
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  QMetaObject::invokeMethod(
      &context_, [this] { RunNext(); }, Qt::QueuedConnection);
}

void GuiDispatcher::RunNext() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) {
      return;
    }
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
}

}  // namespace vx::platform
