// Our temporary files: nameless (O_TMPFILE) where the file system allows, else named and flocked; our
// folders, flocked; and the sweep of unheld leftovers.
#include "platform/OwnTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/NeverDestroyed.h"

namespace vx::platform {

namespace {

constexpr std::string_view kPrefix = ".vx-";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kHexDigits = 16;
// Draws before a folder where every name seems taken (or a sweep keeps taking new files) is given up.
constexpr int kMaxDraws = 100;

std::atomic<bool> gForceNamed{false};
std::atomic<int> gRefuseNaming{0};

// File systems (by device) where a nameless file was refused its name: later files there start named.
// Kept to the very end: a settings object saved from a static destructor still makes its file here.
struct RefusedDevices {
  std::mutex Mutex;
  std::set<dev_t> Devices;
};
std::atomic<bool> gAnyRefused{false};

RefusedDevices& Refused() {
  static NeverDestroyed<RefusedDevices> refused;
  return *refused;
}

bool NamingRefusedOn(const std::filesystem::path& folder) {
  struct stat st {};
  if (!gAnyRefused || stat(folder.c_str(), &st) != 0) {
    return false;
  }
  std::lock_guard<std::mutex> lock(Refused().Mutex);
  return Refused().Devices.count(st.st_dev) > 0;
}

void RememberNamingRefused(dev_t device) {
  std::lock_guard<std::mutex> lock(Refused().Mutex);
  Refused().Devices.insert(device);
  gAnyRefused = true;
}

// What linkat answers when the /proc link itself is denied, not the target: a security policy (EPERM,
// EACCES) or a /proc whose descriptor links cannot be followed (ENOENT).
bool IsNamingRefusal(int error) {
  return error == EPERM || error == EACCES || error == ENOENT;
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

// Whether Path still names the file open in Fd.
bool HeldUnder(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

// Our lock on Fd, made at Path; false when Path no longer names that file (a sweep took it between its
// creation and the lock).
bool Hold(int fd, const std::filesystem::path& path) {
  Lock(fd);
  return HeldUnder(fd, path);
}

// A nameless file gets its name through its /proc link; without /proc it would keep none.
bool NamelessFilesUsable() {
  static const bool usable = access("/proc/self/fd", X_OK) == 0;
  return usable;
}

using DescriptorPath = std::array<char, 32>;

// The /proc link that stands for the open file Fd itself; false with errno set where a test stands in for
// a system that refuses to follow it.
bool DescriptorLink(int fd, DescriptorPath& path) {
  if (const int refused = gRefuseNaming.load(); refused != 0) {
    errno = refused;
    return false;
  }
  snprintf(path.data(), path.size(), "/proc/self/fd/%d", fd);
  return true;
}

// A new open of the file behind Fd through its /proc link; -1 with errno set.
int OpenDescriptorLink(int fd, int flags) {
  DescriptorPath self;
  return DescriptorLink(fd, self) ? open(self.data(), flags) : -1;
}

int LinkDescriptor(int fd, const std::filesystem::path& target) {
  DescriptorPath self;
  if (!DescriptorLink(fd, self)) {
    return errno;
  }
  return linkat(AT_FDCWD, self.data(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// A new file of ours under our hidden name in Folder, held; -1 with Error set when none could be made.
int CreateNamed(const std::filesystem::path& folder, mode_t mode, std::filesystem::path& name, int& error) {
  error = EEXIST;
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    name = folder / RandomName();
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
      if (errno != EEXIST) {
        error = errno;
        break;
      }
      continue;
    }
    if (!Hold(fd, name)) {
      close(fd);
      continue;
    }
    error = 0;
    return fd;
  }
  name.clear();
  return -1;
}

// Removes the unheld folder of ours Name in the open folder Dir, held in Fd by the sweep, where it holds
// nothing but, at most, our empty file; whatever else it holds, it stays whole.
bool RemoveOwnFolder(int dir, const char* name, int fd) {
  const int listed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) {
      close(listed);
    }
    return false;
  }
  bool ours = true;
  bool holdsFile = false;
  while (const dirent* e = readdir(listing)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
      continue;
    }
    struct stat st {};
    // Asked of the drive: a size it answered earlier may be old.
    if (std::strcmp(e->d_name, kOwnFolderFile) != 0 || StatNow(fd, e->d_name, st) != 0 ||
        !S_ISREG(st.st_mode) || st.st_size != 0) {
      ours = false;
      break;
    }
    holdsFile = true;
  }
  closedir(listing);
  // No removal of a file checks that it is still empty, so the look above stands for it: nobody else
  // writes into a folder of ours, and one of ours that does holds it.
  return ours && (!holdsFile || unlinkat(fd, kOwnFolderFile, 0) == 0) &&
         unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameFile(const struct stat& st, uint64_t device, uint64_t inode) {
  return static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
}

TFileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), st.st_mtim, st.st_ctim};
}

int StatNow(int dir, const char* name, struct stat& st) {
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(dir, name, flags, STATX_BASIC_STATS, &sx) != 0) {
    if (errno != ENOSYS) {
      return -1;
    }
    return *name == '\0' ? fstat(dir, &st) : fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW);
  }
  st = {};
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  return 0;
}

int OpenAndLook(int dir, const char* name, struct stat& st) {
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && StatNow(fd, "", st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int LookNow(int dir, const char* name, struct stat& st) {
  const int fd = OpenAndLook(dir, name, st);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  return errno == ELOOP || errno == EACCES || errno == EPERM ? StatNow(dir, name, st) : -1;
}

bool SameFile(const struct stat& st, const TFileIdentity& id) {
  return SameFile(st, id.Device, id.Inode);
}

bool Unchanged(const struct stat& st, const TFileIdentity& id, bool renamedSince) {
  auto same = [](const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  using THeld = TFileIdentity::THeld;
  if (!SameFile(st, id)) {
    return false;
  }
  if (id.Held == THeld::Nothing) {
    return true;
  }
  return static_cast<int64_t>(st.st_size) == id.Size &&
         (renamedSince || (same(st.st_mtim, id.Modified) &&
                           (id.Held == THeld::SizeAndModified || same(st.st_ctim, id.Changed))));
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

int TakeModeAndOwner(int fd, const struct stat& like) {
  struct stat now {};
  if (fstat(fd, &now) != 0) {
    return errno;
  }
  // Owner first: a change of owner may clear bits the mode then sets. A refusal leaves the file ours.
  if (now.st_uid != like.st_uid || now.st_gid != like.st_gid) {
    const uid_t uid = now.st_uid != like.st_uid ? like.st_uid : static_cast<uid_t>(-1);
    const gid_t gid = now.st_gid != like.st_gid ? like.st_gid : static_cast<gid_t>(-1);
    if (fchown(fd, uid, gid) != 0 && uid != static_cast<uid_t>(-1) && gid != static_cast<gid_t>(-1)) {
      // One who may not give the file away may still give it the photo's group.
      fchown(fd, static_cast<uid_t>(-1), gid);
    }
    if (fstat(fd, &now) != 0) {
      return errno;
    }
  }
  if ((now.st_mode & 07777) != (like.st_mode & 07777) && fchmod(fd, like.st_mode & 07777) != 0) {
    return errno;
  }
  return 0;
}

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

std::string NewOwnTemporaryName() {
  return RandomName();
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
    // Held by a live process (its creator), or neither a plain file nor a folder: left alone. The name must
    // still be the one locked, so nothing that took it meanwhile goes.
    if (fstat(fd, &opened) == 0 && (S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(opened, named) &&
        (S_ISREG(opened.st_mode) ? unlinkat(dfd, e->d_name, 0) == 0 : RemoveOwnFolder(dfd, e->d_name, fd))) {
      ++removed;
    }
    close(fd);
  }
  closedir(dir);
  return removed;
}

int MakeOwnFolder(const std::filesystem::path& folder, std::filesystem::path& path, int& error) {
  error = EEXIST;
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    path = folder / RandomName();
    if (mkdir(path.c_str(), 0700) != 0) {
      if (errno != EEXIST) {
        error = errno;
        break;
      }
      continue;
    }
    // Until its lock a sweep may take it, empty as it is: then another is made.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      continue;
    }
    if (fd < 0) {
      error = errno;
      rmdir(path.c_str());
      break;
    }
    if (!Hold(fd, path)) {
      close(fd);
      continue;
    }
    error = 0;
    return fd;
  }
  path.clear();
  return -1;
}

int HoldOwnFolder(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  // Not waited for: where the drive kept the node, our lock from before holds it already, and a second
  // would wait for that one.
  flock(fd, LOCK_EX | LOCK_NB);
  if (!HeldUnder(fd, path)) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// The folder itself: an empty one is the working folder, as for a bare file name.
OwnTemporaryFile::OwnTemporaryFile(const std::filesystem::path& folder, mode_t mode)
    : folder_(FolderOf(folder / "")) {
  if (!gForceNamed && NamelessFilesUsable() && !NamingRefusedOn(folder_)) {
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
  fd_ = CreateNamed(folder_, mode, hidden_, error_);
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

int OwnTemporaryFile::Reopen(int flags) {
  if (fd_ < 0 || claimed_) {
    errno = EBADF;
    return -1;
  }
  int fd = -1;
  if (hidden_.empty()) {
    fd = OpenDescriptorLink(fd_, flags | O_CLOEXEC);
    // Where the /proc link cannot be followed the file cannot be named through it either: it moves
    // into the named form now, and is opened by that name.
    if (fd < 0 && IsNamingRefusal(errno)) {
      if (const int error = TakeNamedForm(); error != 0) {
        errno = error;
        return -1;
      }
    }
  }
  if (fd < 0 && !hidden_.empty()) {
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

int OwnTemporaryFile::TakeHiddenName() {
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    std::filesystem::path hidden = folder_ / RandomName();
    const int error = LinkDescriptor(fd_, hidden);
    if (IsNamingRefusal(error)) {
      return TakeNamedForm();
    }
    if (error != EEXIST) {
      if (error == 0) {
        hidden_ = std::move(hidden);
      }
      return error;
    }
  }
  return EEXIST;
}

int OwnTemporaryFile::Identity(uint64_t& device, uint64_t& inode) const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    return fd_ < 0 ? EBADF : errno;
  }
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

int OwnTemporaryFile::TakeNamedForm() {
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    return errno;
  }
  std::filesystem::path name;
  int error = 0;
  const int fd = CreateNamed(folder_, st.st_mode & 0777, name, error);
  if (fd < 0) {
    return error;
  }
  // Flushed here: the caller's flush reached the nameless file, not this one.
  const off_t at = lseek(fd_, 0, SEEK_CUR);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  uint64_t copied = 0;
  error = CopyFileData(fd_, {}, 0, fd, size_t{1} << 16, copied);
  if (error == 0 && copied != static_cast<uint64_t>(st.st_size)) {
    error = EIO;
  }
  if (error == 0) {
    error = TakeModeAndOwner(fd, st);
  }
  if (error == 0 && (futimens(fd, times) != 0 || fsync(fd) != 0 || (at >= 0 && lseek(fd, at, SEEK_SET) < 0) ||
                     dup3(fd, fd_, O_CLOEXEC) < 0)) {
    error = errno;
  }
  if (error != 0) {
    unlink(name.c_str());
    close(fd);
    return error;
  }
  // Handle now holds the named file (with its lock); the nameless one went with its last descriptor.
  close(fd);
  hidden_ = std::move(name);
  RememberNamingRefused(st.st_dev);
  return 0;
}

int OwnTemporaryFile::LinkNoReplace(const std::filesystem::path& target) {
  if (fd_ < 0 || claimed_) {
    return EBADF;
  }
  int error =
      hidden_.empty() ? LinkDescriptor(fd_, target) : RenameNoReplace(hidden_, target, TRenameKind::Publish);
  if (hidden_.empty() && IsNamingRefusal(error)) {
    error = TakeNamedForm();
    if (error == 0) {
      error = RenameNoReplace(hidden_, target, TRenameKind::Publish);
    }
  }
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
    if (const int error = TakeHiddenName(); error != 0) {
      return error;
    }
  }
  // Judged at the last moment, so no writer that replaces a file can pass over it.
  if (const int error = CheckMayReplace(target); error != 0) {
    return error;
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

void RefuseNamingNamelessFilesForTests(int error) {
  gRefuseNaming = error;
  if (error == 0) {
    std::lock_guard<std::mutex> lock(Refused().Mutex);
    Refused().Devices.clear();
    gAnyRefused = false;
  }
}

}  // namespace vx::platform
