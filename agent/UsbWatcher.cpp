// USB add events from libudev's monitor; a camera needs a moment after the event before the camera
// library can open it, so detection waits until the events have settled.
#include "agent/UsbWatcher.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>

namespace vx::agent {

namespace {
constexpr int kSettleMs = 1500;
}

UsbWatcher::UsbWatcher(bool pollOnly, int pollMs, QObject* parent) : QObject(parent) {
  settle_.setSingleShot(true);
  connect(&settle_, &QTimer::timeout, this, &UsbWatcher::MaybeConnected);
  if (!pollOnly) {
    udev_ = udev_new();
    if (udev_) {
      monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    }
    if (monitor_ && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
                     udev_monitor_enable_receiving(monitor_) < 0)) {
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
    }
  }
  if (monitor_) {
    notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &UsbWatcher::OnUdevEvent);
  } else {
    connect(&poll_, &QTimer::timeout, this, &UsbWatcher::MaybeConnected);
    poll_.start(pollMs);
  }
}

UsbWatcher::~UsbWatcher() {
  delete notifier_;
  if (monitor_) {
    udev_monitor_unref(monitor_);
  }
  if (udev_) {
    udev_unref(udev_);
  }
}

void UsbWatcher::OnUdevEvent() {
  bool added = false;
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(device);
    added = added || (action && std::strcmp(action, "add") == 0);
    udev_device_unref(device);
  }
  if (added) {
    settle_.start(kSettleMs);
  }
}

}  // namespace vx::agent
