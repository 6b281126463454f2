// File stream: opening by mode word with the regular-file check, and the system calls underneath.
#include "imaging/formats/common/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace vx {

namespace {

// One system call moves at most this much, well inside what read and write promise to handle.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

std::string FullPath(const std::filesystem::path& name) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(name, ec);
  return (ec ? name : full).string();
}

std::string Reason(int err) {
  return std::system_category().message(err);
}

[[noreturn]] void Fail(bool create, const std::filesystem::path& name, const std::string& reason) {
  std::string text = std::string(create ? "Cannot create file \"" : "Cannot open file \"") + FullPath(name) +
                     "\". " + reason;
  if (create) {
    throw EFCreateError(text, reason);
  }
  throw EFOpenError(text, reason);
}

// Takes the descriptor only when it is a regular file, and makes it blocking again; false (descriptor
// closed, errno set or Reason filled) otherwise.
bool KeepRegular(int fd, std::string& reason) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    reason = Reason(errno);
  } else if (S_ISDIR(st.st_mode)) {
    reason = Reason(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    reason = "Not a regular file";
  } else {
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
      return true;
    }
    reason = Reason(errno);
  }
  close(fd);
  return false;
}

// Moves Count bytes by repeated system calls, retrying interrupted ones, and stops at the first call that
// fails or moves nothing; the bytes moved.
template <typename SystemCall>
int64_t Transfer(int64_t Count, SystemCall call) {
  int64_t done = 0;
  while (done < Count) {
    ssize_t n = call(done, static_cast<size_t>(std::min(Count - done, kMaxTransfer)));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += n;
  }
  return done;
}

}  // namespace

TVxWideFileStream::TVxWideFileStream(const std::filesystem::path& FileName, uint16_t Mode) {
  const bool create = Mode == fmCreate;
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  } else {
    const int access = Mode & 3;
    const int share = (Mode >> 4) & 0xF;
    if (access == 3 || share > 4) {
      Fail(false, FileName, Reason(EINVAL));
    }
    flags |= access == 0 ? O_RDONLY : (access == 1 ? O_WRONLY : O_RDWR);
  }
  int fd = -1;
  do {
    fd = open(FileName.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail(create, FileName, Reason(errno));
  }
  std::string reason;
  if (!KeepRegular(fd, reason)) {
    Fail(create, FileName, reason);
  }
  fHandle = fd;
}

TVxWideFileStream::TVxWideFileStream(int Handle, const std::filesystem::path& Name) {
  const int fd = fcntl(Handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    Fail(true, Name, Reason(errno));
  }
  fHandle = fd;
}

TVxWideFileStream::~TVxWideFileStream() {
  if (fHandle >= 0) {
    close(fHandle);
  }
}

int64_t TVxWideFileStream::Read(void* Buffer, int64_t Count) {
  return Transfer(
      Count, [&](int64_t done, size_t n) { return read(fHandle, static_cast<char*>(Buffer) + done, n); });
}

int64_t TVxWideFileStream::Write(const void* Buffer, int64_t Count) {
  return Transfer(Count, [&](int64_t done, size_t n) {
    return write(fHandle, static_cast<const char*>(Buffer) + done, n);
  });
}

int64_t TVxWideFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence = Origin == soBeginning ? SEEK_SET : (Origin == soCurrent ? SEEK_CUR : SEEK_END);
  off_t r = lseek(fHandle, static_cast<off_t>(Offset), whence);
  if (r < 0) {
    // An impossible target (before the start, beyond what the system allows) leaves the position.
    r = lseek(fHandle, 0, SEEK_CUR);
  }
  return r < 0 ? 0 : static_cast<int64_t>(r);
}

int64_t TVxWideFileStream::Size() {
  struct stat st {};
  return fstat(fHandle, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool TVxWideFileStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) {
    return false;
  }
  int r = 0;
  do {
    r = ftruncate(fHandle, static_cast<off_t>(NewSize));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace vx
