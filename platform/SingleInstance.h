// One running instance per user: a lock file held for the life of the process, and the private folder
// that holds it and the hand-off socket.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vx::platform {

// The user's private runtime folder: $XDG_RUNTIME_DIR when it is an absolute path to a folder of this
// user that nobody else may enter, else /tmp/vantorix-UID (created with mode 0700 and refused when it
// exists but is a link, another user's, or open to others). Empty when neither can be had.
std::optional<std::filesystem::path> PrivateRuntimeFolder();

// A real folder (not a link to one) of this user with no group or other permission bits.
bool IsPrivateFolder(const std::filesystem::path& path);

// Takes an exclusive flock() on "<Name>.lock" in the private runtime folder. Taking it is atomic, so of
// two processes started at the same instant only one gets it; the kernel drops it when the process
// ends, however it ends. The descriptor is closed on exec so started programs do not inherit it.
class SingleInstance {
 public:
  explicit SingleInstance(std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True exactly when another process holds the lock. When the lock cannot be tried at all (no private
  // folder, file cannot be opened) this process counts as the first instance and Error() says why.
  bool IsSingleInstanceRunning();

  bool HoldsLock() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }

 private:
  std::string name_;
  int fd_ = -1;
  std::string error_;
};

}  // namespace vx::platform
