// Atomic file replacement: a temporary file of ours, fsync, and one rename.
#include "platform/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/NeverDestroyed.h"
#include "platform/OwnTemporaries.h"

namespace vx::platform {

namespace {

// Kept to the very end: a save from a static destructor still looks for it.
struct FlushHookSlot {
  std::mutex Mutex;
  std::function<void(int)> Hook;
};

FlushHookSlot& FlushHook() {
  static NeverDestroyed<FlushHookSlot> slot;
  return *slot;
}

// The process's umask read without changing it (umask(2) would, for every thread at once).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
      } catch (...) {
        break;
      }
    }
  }
  return 022;
}

}  // namespace

bool WriteFully(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = EIO;
      }
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

mode_t NewDataFileMode() {
  return 0666 & ~CurrentUmask();
}

int CheckMayReplace(const std::filesystem::path& path) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) {
    return 0;
  }
  return errno == ENOENT ? 0 : errno;
}

std::filesystem::path FollowLinksForSave(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)) || ec) {
      return p;
    }
    std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) {
      return p;
    }
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

AtomicFileWriter::AtomicFileWriter(const std::filesystem::path& path) : target_(FollowLinksForSave(path)) {
  // Created as a plain create would make it; a replaced file's own bits and owner come at the commit.
  auto temp = std::make_unique<OwnTemporaryFile>(FolderOf(target_), 0666);
  if (!temp->Ok()) {
    error_ = temp->Error();
    return;
  }
  fd_ = temp->Handle();
  temp_ = std::move(temp);
}

AtomicFileWriter::~AtomicFileWriter() {
  Abandon();
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) {
    return false;
  }
  // The replaced file's bits, owner and group go on before the flush, so they reach the disk with the
  // data and the name never stands for the file with other ones, not even after a power cut.
  int error = 0;
  struct stat replaced {};
  if (stat(target_.c_str(), &replaced) == 0) {
    error = TakeModeAndOwner(fd_, replaced);
  }
  if (error == 0) {
    std::function<void(int)> hook;
    {
      std::lock_guard<std::mutex> lock(FlushHook().Mutex);
      hook = FlushHook().Hook;
    }
    if (hook) {
      hook(fd_);
    }
    error = fsync(fd_) == 0 ? 0 : errno;
  }
  // Named while still open and held, so no sweep takes the complete file before it has its name.
  if (error == 0) {
    error = temp_->Replace(target_);
  }
  Abandon();
  if (error != 0) {
    error_ = error;
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int dirFd = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

void AtomicFileWriter::Abandon() {
  fd_ = -1;
  temp_.reset();
}

void SetBeforeFlushHookForTests(std::function<void(int fd)> hook) {
  std::lock_guard<std::mutex> lock(FlushHook().Mutex);
  FlushHook().Hook = std::move(hook);
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content, int* error) {
  AtomicFileWriter writer(path);
  int failure = 0;
  if (!writer.Ok()) {
    failure = writer.Error();
  } else if (!WriteFully(writer.Handle(), content.data(), content.size())) {
    failure = errno;
  } else if (!writer.Commit()) {
    failure = writer.Error();
  }
  if (error != nullptr) {
    *error = failure;
  }
  return failure == 0;
}

}  // namespace vx::platform
