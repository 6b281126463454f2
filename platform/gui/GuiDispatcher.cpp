// Queued calls onto the GUI thread for the worker-thread base.
#include "platform/gui/GuiDispatcher.h"

#include <QObject>

namespace vx::platform {

// One queued call per task, by a signal whose queued connection is made once, on the GUI thread.
class GuiWakeUp : public QObject {
  Q_OBJECT

 signals:
  void Pending();
};

GuiDispatcher::GuiDispatcher()
    : guiThread_(std::this_thread::get_id()), wakeUp_(std::make_unique<GuiWakeUp>()) {
  QObject::connect(
      wakeUp_.get(), &GuiWakeUp::Pending, wakeUp_.get(), [this] { RunNext(); }, Qt::QueuedConnection);
}

GuiDispatcher::~GuiDispatcher() {
  wakeUp_.reset();
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(tasks_);
  }
}

bool GuiDispatcher::OnOwnerThread() const {
  // The thread the wake-up object lives in, asked without making Qt adopt every worker thread.
  return std::this_thread::get_id() == guiThread_;
}

void GuiDispatcher::Deliver(std::function<void()> task) {
  // The task travels through our own queue, under a lock the thread sanitizer sees; Qt carries only
  // the wake-up. A per-call functor (QMetaObject::invokeMethod with a lambda) would be built on the
  // worker and read on the GUI thread, ordered only by Qt's event-queue lock inside libQt6Core,
  // which is not instrumented: the sanitizer reports every such hand-over as a race. A signal
  // emitted on a queued connection made on the GUI thread leaves no object of ours in between.
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  emit wakeUp_->Pending();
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

#include "GuiDispatcher.moc"
