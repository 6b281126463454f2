// Tells when the mount table may have changed: the kernel flags /proc/self/mountinfo, and a slow poll
// covers sources the kernel does not announce (folders standing in for cards in tests).
#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace vx::agent {

class MountWatcher : public QObject {
  Q_OBJECT
 public:
  explicit MountWatcher(int pollMs, QObject* parent = nullptr);
  ~MountWatcher() override;
  // False when the mount table cannot be watched; the poll still runs.
  bool Watching() const { return fd_ >= 0; }

 signals:
  void Changed();

 private:
  void OnKernelEvent();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QTimer poll_;
};

}  // namespace vx::agent
