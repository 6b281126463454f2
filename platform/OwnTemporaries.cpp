// Our temporary files: nameless (O_TMPFILE) where the file system allows, else named and flocked; and
// the sweep of unheld leftovers.
#include "platform/OwnTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/FileCopy.h"

namespace vx::platform {

namespace {

constexpr std::string_view kPrefix = ".vx-";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kHexDigits = 16;
// Draws before a folder where every name seems taken (or a sweep keeps taking new files) is given up.
constexpr int kMaxDraws = 100;

std::atomic<bool> gForceNamed{false};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string RandomName() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<uint64_t> counter{0};
    std::random_device rd;
    bits = (uint64_t{rd()} << 32 | rd()) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  }
  char hex[kHexDigits + 1];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return std::string(kPrefix) + hex + std::string(kSuffix);
}

void Lock(int fd) {
  // A file system without locks still gets its temporaries; a sweep there cannot lock them either, so
  // it leaves them alone.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Our lock on Fd, made at Path; false when Path no longer names that file (a sweep took it between its
// creation and the lock).
bool Hold(int fd, const std::filesystem::path& path) {
  Lock(fd);
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

// A nameless file gets its name through its /proc link; without /proc it would keep none.
bool NamelessFilesUsable() {
  static const bool usable = access("/proc/self/fd", X_OK) == 0;
  return usable;
}

int LinkDescriptor(int fd, const std::filesystem::path& target) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

bool IsOwnTemporaryName(std::string_view name) {
  if (name.size() != kPrefix.size() + kHexDigits + kSuffix.size() ||
      name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  for (char c : name.substr(kPrefix.size(), kHexDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

int RemoveOwnLeftovers(const std::filesystem::path& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return 0;
  }
  const int dfd = dirfd(dir);
  int removed = 0;
  while (const dirent* e = readdir(dir)) {
    if (!IsOwnTemporaryName(e->d_name)) {
      continue;
    }
    const int fd = openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    struct stat opened {};
    struct stat named {};
    // Held by a live process (its creator), or not a plain file of ours: left alone. The name must
    // still be the file locked, so nothing that took it meanwhile goes.
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named) &&
        unlinkat(dfd, e->d_name, 0) == 0) {
      ++removed;
    }
    close(fd);
  }
  closedir(dir);
  return removed;
}

OwnTemporaryFile::OwnTemporaryFile(const std::filesystem::path& folder, mode_t mode)
    : folder_(folder.empty() ? std::filesystem::path(".") : folder) {
  if (!gForceNamed && NamelessFilesUsable()) {
    const int fd = open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      Lock(fd);
      fd_ = fd;
      return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
      error_ = errno;
      return;
    }
  }
  error_ = EEXIST;
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    std::filesystem::path name = folder_ / RandomName();
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
      if (errno != EEXIST) {
        error_ = errno;
        return;
      }
      continue;
    }
    if (!Hold(fd, name)) {
      close(fd);
      continue;
    }
    fd_ = fd;
    hidden_ = std::move(name);
    error_ = 0;
    return;
  }
}

OwnTemporaryFile::~OwnTemporaryFile() {
  if (fd_ < 0) {
    return;
  }
  // Removed while still held, so no sweep meets it unheld under our name.
  if (!claimed_ && !hidden_.empty()) {
    unlink(hidden_.c_str());
  }
  close(fd_);
}

int OwnTemporaryFile::Reopen(int flags) const {
  if (fd_ < 0 || claimed_) {
    errno = EBADF;
    return -1;
  }
  int fd;
  if (hidden_.empty()) {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
    fd = open(self, flags | O_CLOEXEC);
  } else {
    fd = open(hidden_.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) {
    return -1;
  }
  struct stat ours {};
  struct stat opened {};
  if (fstat(fd_, &ours) != 0 || fstat(fd, &opened) != 0 || !SameFile(ours, opened)) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

int OwnTemporaryFile::LinkHidden(std::filesystem::path& hidden) {
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    hidden = folder_ / RandomName();
    const int error = LinkDescriptor(fd_, hidden);
    if (error != EEXIST) {
      return error;
    }
  }
  return EEXIST;
}

int OwnTemporaryFile::LinkNoReplace(const std::filesystem::path& target) {
  if (fd_ < 0 || claimed_) {
    return EBADF;
  }
  const int error = hidden_.empty() ? LinkDescriptor(fd_, target) : RenameNoReplace(hidden_, target);
  if (error == 0) {
    hidden_.clear();
    claimed_ = true;
  }
  return error;
}

int OwnTemporaryFile::Replace(const std::filesystem::path& target) {
  if (fd_ < 0 || claimed_) {
    return EBADF;
  }
  // A nameless file first takes a hidden name of ours; our lock holds it there too.
  if (hidden_.empty()) {
    if (const int error = LinkHidden(hidden_); error != 0) {
      hidden_.clear();
      return error;
    }
  }
  if (rename(hidden_.c_str(), target.c_str()) != 0) {
    return errno;
  }
  hidden_.clear();
  claimed_ = true;
  return 0;
}

void ForceNamedTemporariesForTests(bool on) {
  gForceNamed = on;
}

}  // namespace vx::platform
