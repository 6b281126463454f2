// Atomic file replacement over mkstemp + fsync + rename.
#include "platform/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/OwnTemporaries.h"

namespace vx::platform {

namespace {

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

bool WriteAll(int fd, const char* p, size_t left) {
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

mode_t NewDataFileMode() {
  return 0666 & ~CurrentUmask();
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
  const std::filesystem::path dir =
      target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path();
  // Held while it exists, so that a sweep of our leftovers (IsOwnTemporaryName) passes it by.
  const std::string pattern = (dir / ("." + target_.filename().string() + ".vx-XXXXXX")).string();
  std::string name;
  const int fd = MakeHeldTemporary(pattern, name);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  // mkstemp makes the file private; give it what the replaced file had, or what a plain create would.
  struct stat st {};
  const mode_t mode = stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : NewDataFileMode();
  if (fchmod(fd, mode) != 0) {
    error_ = errno;
    close(fd);
    unlink(name.c_str());
    return;
  }
  fd_ = fd;
  temp_ = name;
}

AtomicFileWriter::~AtomicFileWriter() {
  Abandon();
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) {
    return false;
  }
  bool ok = fsync(fd_) == 0;
  if (!ok) {
    error_ = errno;
  }
  // Renamed while still open and held, so no sweep takes the complete file before it has its name.
  if (ok && rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    error_ = errno;
  }
  close(fd_);
  fd_ = -1;
  if (!ok) {
    unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  // The rename itself reaches the disk with the folder.
  const std::filesystem::path dir =
      target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path();
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

void AtomicFileWriter::Abandon() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
  AtomicFileWriter writer(path);
  if (!writer.Ok() || !WriteAll(writer.Handle(), content.data(), content.size())) {
    return false;
  }
  return writer.Commit();
}

}  // namespace vx::platform
