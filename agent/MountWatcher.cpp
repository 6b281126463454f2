// Mount-table watching through poll()'s priority event on mountinfo.
#include "agent/MountWatcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace vx::agent {

namespace {

// The event stays raised until the file is read again from its start.
void Drain(int fd) {
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

MountWatcher::MountWatcher(int pollMs, QObject* parent) : QObject(parent) {
  fd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0) {
    Drain(fd_);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MountWatcher::OnKernelEvent);
  }
  connect(&poll_, &QTimer::timeout, this, &MountWatcher::Changed);
  poll_.start(pollMs);
}

MountWatcher::~MountWatcher() {
  delete notifier_;
  if (fd_ >= 0) {
    close(fd_);
  }
}

void MountWatcher::OnKernelEvent() {
  Drain(fd_);
  emit Changed();
}

}  // namespace vx::agent
