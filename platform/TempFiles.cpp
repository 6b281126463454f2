// Temporary files over open(O_EXCL, 0600) + unlink, with the space reserved by posix_fallocate.
#include "platform/TempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <utility>

#include "platform/NeverDestroyed.h"

namespace vx::platform {

namespace {

// Kept to the very end: a file made from a static destructor still draws from it.
struct NameSequence {
  std::mutex Lock;
  std::deque<uint32_t> Numbers;  // guarded by Lock
};

NameSequence& Sequence() {
  static NeverDestroyed<NameSequence> sequence;
  return *sequence;
}

// Numbers queued by the test hook come first, one per draw and in order. The lock is released
// before the random path, which needs none.
uint32_t DrawNumber() {
  {
    NameSequence& sequence = Sequence();
    std::lock_guard lock(sequence.Lock);
    if (!sequence.Numbers.empty()) {
      uint32_t n = sequence.Numbers.front();
      sequence.Numbers.pop_front();
      return n;
    }
  }
  // The engine is per thread and seeded once from random_device, so threads share no generator
  // state.
  thread_local std::mt19937 engine{std::random_device{}()};
  // Values run up to 0x7FFFFFFE, always within the eight hex digits of the name.
  return std::uniform_int_distribution<uint32_t>(0, 0x7FFFFFFE)(engine);
}

// Tries before giving up on a folder where every name seems taken (or creation keeps failing).
constexpr int kMaxDraws = 100;

}  // namespace

// TMPDIR counts only when non-empty; it is not checked to exist.
std::string SystemTempFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir && *dir ? dir : "/tmp";
  if (folder.back() != '/') {
    folder += '/';
  }
  return folder;
}

std::string TemporaryFileName(const std::string& folder, const std::string& descriptor, uint32_t number) {
  char hex[9];
  // Nine bytes hold the eight digits of any uint32_t plus the terminating NUL.
  std::snprintf(hex, sizeof hex, "%08X", number);
  std::string name = folder;
  if (!name.empty() && name.back() != '/') {
    name += '/';
  }
  // Folder "/tmp", descriptor "cache" and number 255 give "/tmp/cache-000000FF.tmp".
  return name + descriptor + "-" + hex + ".tmp";
}

std::unique_ptr<TempFile> TempFile::Create(const std::string& folder, const std::string& descriptor,
                                           uint64_t size) {
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    std::string name = TemporaryFileName(folder, descriptor, DrawNumber());
    // O_EXCL makes creation fail on any existing entry, including a symbolic link, so an existing
    // file is never opened. The mode 0600 is still subject to the umask.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only a taken name leads to another draw; any other failure ends at once, with errno from
      // open.
      if (errno == EEXIST) {
        continue;
      }
      return nullptr;
    }
    ::unlink(name.c_str());
    auto file = std::make_unique<TempFile>(fd, std::move(name));
    if (!file->SetSize(size)) {
      return nullptr;
    }
    return file;
  }
  // Reached only after 100 draws all hit taken names.
  errno = EEXIST;
  return nullptr;
}

TempFile::~TempFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool TempFile::SetSize(uint64_t size) {
  // off_t is a signed 64-bit count, so larger sizes cannot be passed to the calls below.
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    return false;
  }
  // posix_fallocate returns its error number instead of setting errno, hence the assignment below.
  if (size > size_) {
    int err = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
    if (err != 0) {
      // Give back what a partial reservation may have taken.
      if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
        // Nothing more to do: the file is unlinked and goes with its descriptor.
      }
      errno = err;
      return false;
    }
  } else if (size < size_ && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    return false;
  }
  size_ = size;
  return true;
}

// Short reads are looped over and EINTR retried. A read of 0 means end of file: with size 100, 50
// bytes at 80 gives 20 bytes, then 30 zeros and false.
bool TempFile::ReadAt(uint64_t pos, void* data, uint64_t count) const {
  auto* out = static_cast<uint8_t*>(data);
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      std::memset(out + done, 0, static_cast<size_t>(count - done));
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// A write of 0 counts as failure so the loop cannot spin. Writing past the end raises size_, for
// example 10 bytes at 200 gives 210, without reserving the space between.
bool TempFile::WriteAt(uint64_t pos, const void* data, uint64_t count) {
  const auto* in = static_cast<const uint8_t*>(data);
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd_, in + done, static_cast<size_t>(count - done), static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  if (pos + count > size_) {
    size_ = pos + count;
  }
  return true;
}

// Replaces any numbers still pending; an empty list returns drawing to random.
void SetTemporaryNameSequenceForTests(std::initializer_list<uint32_t> numbers) {
  NameSequence& sequence = Sequence();
  std::lock_guard lock(sequence.Lock);
  sequence.Numbers.assign(numbers.begin(), numbers.end());
}

}  // namespace vx::platform
