// What every replacing write in a folder looked like at the moment its data was flushed, and the check
// that each already had the mode, owner and group it was to keep.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileOps.h"

namespace vxtest {

// The state of every file flushed in Folder (settings the program keeps elsewhere are no photos).
class FlushWatch {
 public:
  explicit FlushWatch(const std::filesystem::path& Folder) {
    const std::string prefix = std::filesystem::canonical(Folder).string() + "/";
    vx::platform::SetBeforeFlushHookForTests([this, prefix](int fd) {
      char where[4096];
      const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), where, sizeof where - 1);
      struct stat st {};
      if (n <= 0 || std::string(where, static_cast<size_t>(n)).rfind(prefix, 0) != 0 || fstat(fd, &st) != 0) {
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(st);
    });
  }
  ~FlushWatch() { vx::platform::SetBeforeFlushHookForTests({}); }
  FlushWatch(const FlushWatch&) = delete;
  FlushWatch& operator=(const FlushWatch&) = delete;

  std::vector<struct stat> Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // At least Photos files were flushed, each already with Mode, Uid and Gid.
  void ExpectEachFlushedAs(size_t Photos, mode_t Mode, uid_t Uid, gid_t Gid) {
    const std::vector<struct stat> flushed = Seen();
    EXPECT_GE(flushed.size(), Photos) << "a photo was not written through the one flush";
    for (const struct stat& st : flushed) {
      EXPECT_EQ(st.st_mode & 07777, Mode) << "a photo was flushed before its mode was set";
      EXPECT_EQ(st.st_uid, Uid) << "a photo was flushed before its owner was set";
      EXPECT_EQ(st.st_gid, Gid) << "a photo was flushed before its group was set";
    }
  }

 private:
  std::mutex mutex_;
  std::vector<struct stat> seen_;
};

}  // namespace vxtest
