// Our temporary files' names, their flock while in use, and the sweep of unheld leftovers.
#include "platform/OwnTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace vx::platform {

namespace {

bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// The six characters mkstemp puts in place of its X's.
bool IsTemplateTag(std::string_view s) {
  if (s.size() != 6) {
    return false;
  }
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return false;
    }
  }
  return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool IsOwnTemporaryName(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    return false;
  }
  constexpr std::string_view kSave = ".vx-save-";
  if (StartsWith(name, kSave)) {
    const std::string_view rest = name.substr(kSave.size());
    if (rest.size() >= 8 && IsHex(rest.substr(0, 8)) && (rest.size() == 8 || rest[8] == '.')) {
      return true;
    }
  }
  for (std::string_view prefix : {std::string_view(".vx-download-"), std::string_view(".vx-check-")}) {
    if (StartsWith(name, prefix) && IsTemplateTag(name.substr(prefix.size()))) {
      return true;
    }
  }
  if (name.size() < 2 || name[0] != '.') {
    return false;
  }
  // "." name ".vx-" XXXXXX, with a name of at least one character.
  constexpr std::string_view kMark = ".vx-";
  if (name.size() >= 1 + 1 + kMark.size() + 6) {
    const std::string_view tail = name.substr(name.size() - kMark.size() - 6);
    if (StartsWith(tail, kMark) && IsTemplateTag(tail.substr(kMark.size()))) {
      return true;
    }
  }
  // "." name ".vx-" 8 hex ".part".
  constexpr std::string_view kPart = ".part";
  if (EndsWith(name, kPart) && name.size() >= 1 + 1 + kMark.size() + 8 + kPart.size()) {
    const std::string_view tail = name.substr(name.size() - kPart.size() - 8 - kMark.size(), kMark.size() + 8);
    if (StartsWith(tail, kMark) && IsHex(tail.substr(kMark.size()))) {
      return true;
    }
  }
  return false;
}

bool HoldOwnTemporary(int fd, const std::filesystem::path& path) {
  int r;
  do {
    r = flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  // A file system without locks still gets its temporaries; a cleaner there cannot lock them either,
  // so it leaves them alone.
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

int MakeHeldTemporary(const std::string& pattern, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = pattern;
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0 || HoldOwnTemporary(fd, path)) {
      return fd;
    }
    close(fd);
  }
  errno = ENOENT;
  return -1;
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

HiddenSaveFile::HiddenSaveFile(const std::string& folder, const std::string& ext) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  error_ = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    snprintf(tag, sizeof tag, "%08x", rd() ^ (counter.fetch_add(1) * 2654435761u));
    std::string name = folder + ".vx-save-" + tag + ext;
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno != EEXIST) {
        error_ = errno;
        return;
      }
      continue;
    }
    if (!HoldOwnTemporary(fd, name)) {
      close(fd);
      continue;
    }
    fd_ = fd;
    path_ = std::move(name);
    error_ = 0;
    return;
  }
}

HiddenSaveFile::~HiddenSaveFile() {
  if (fd_ < 0) {
    return;
  }
  if (!claimed_) {
    unlink(path_.c_str());
  }
  close(fd_);
}

bool HiddenSaveFile::HoldAgain() {
  if (fd_ < 0) {
    return false;
  }
  struct stat held {};
  struct stat named {};
  if (fstat(fd_, &held) == 0 && lstat(path_.c_str(), &named) == 0 && SameFile(held, named)) {
    return true;  // still the file we made: held already (a second lock on it would wait for ourselves)
  }
  const int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  if (!HoldOwnTemporary(fd, path_)) {
    close(fd);
    error_ = ENOENT;
    return false;
  }
  close(fd_);
  fd_ = fd;
  return true;
}

}  // namespace vx::platform
