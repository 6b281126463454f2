// Lock-file single instance and the per-user private runtime folder.
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vx::platform {

bool IsPrivateFolder(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return false;
  }
  // lstat does not follow a link, so a link to a folder fails S_ISDIR; the 077 mask rejects any
  // group or other permission bit.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::filesystem::path> PrivateRuntimeFolder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    std::filesystem::path p(xdg);
    if (p.is_absolute() && IsPrivateFolder(p)) {
      return p;
    }
  }
  std::filesystem::path fallback = "/tmp/vantorix-" + std::to_string(geteuid());
  // An existing folder (EEXIST) is accepted here and judged only by the check below.
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::nullopt;
  }
  // A folder someone else made in /tmp under our name must not be trusted with our socket.
  if (!IsPrivateFolder(fallback)) {
    return std::nullopt;
  }
  return fallback;
}

SingleInstance::SingleInstance(std::string name) : name_(std::move(name)) {}

// Closing the descriptor drops the flock, which lets the next instance start.
SingleInstance::~SingleInstance() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool SingleInstance::IsSingleInstanceRunning() {
  // When the lock is already held, this process is the instance, so nothing is reopened.
  if (fd_ >= 0) {
    return false;
  }
  auto folder = PrivateRuntimeFolder();
  if (!folder) {
    error_ = "no private runtime folder";
    return false;
  }
  std::filesystem::path lockPath = *folder / (name_ + ".lock");
  // O_NOFOLLOW refuses a link under the lock name; only the file's lock is used, never its
  // contents.
  int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = "cannot open " + lockPath.string() + ": " + std::strerror(errno);
    return false;
  }
  int rc;
  // Retried when a signal interrupts the call; LOCK_NB keeps it from waiting on the holder.
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    // The descriptor stays open for the object's life, since closing it would release the lock.
    fd_ = fd;
    return false;
  }
  int err = errno;
  close(fd);
  // Only EWOULDBLOCK means another holder; any other lock error leaves this process as the first
  // instance, with Error set.
  if (err == EWOULDBLOCK) {
    return true;
  }
  error_ = "cannot lock " + lockPath.string() + ": " + std::strerror(err);
  return false;
}

}  // namespace vx::platform
