// Tells when a camera may have been connected: USB devices added (udev), else a poll every few seconds.
#pragma once

#include <QObject>
#include <QTimer>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace vx::agent {

class UsbWatcher : public QObject {
  Q_OBJECT
 public:
  // PollOnly skips udev: the camera source announces nothing (test sources).
  UsbWatcher(bool pollOnly, int pollMs, QObject* parent = nullptr);
  ~UsbWatcher() override;
  bool UsingUdev() const { return monitor_ != nullptr; }

 signals:
  // Detection should run now.
  void MaybeConnected();

 private:
  void OnUdevEvent();

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  QSocketNotifier* notifier_ = nullptr;
  QTimer poll_;
  QTimer settle_;
};

}  // namespace vx::agent
