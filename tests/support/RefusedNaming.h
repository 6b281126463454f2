// A system that refuses to name nameless files (stood in for by the platform's test hook), and what a
// folder may hold after work there: no file of ours, named or nameless.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/OwnTemporaries.h"

namespace vxtest {

// For its lifetime every nameless file of ours is refused a name with Error, as a security policy or a
// /proc whose descriptor links cannot be followed refuses it.
class RefusedNaming {
 public:
  explicit RefusedNaming(int error) { vx::platform::RefuseNamingNamelessFilesForTests(error); }
  ~RefusedNaming() { vx::platform::RefuseNamingNamelessFilesForTests(0); }
  RefusedNaming(const RefusedNaming&) = delete;
  RefusedNaming& operator=(const RefusedNaming&) = delete;
};

// What this process's descriptors name inside Folder; a nameless file shows as "Folder/#123 (deleted)".
inline std::vector<std::string> OpenFilesIn(const std::filesystem::path& folder) {
  const std::string prefix = std::filesystem::canonical(folder).string() + "/";
  std::vector<std::string> open;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    char target[4096];
    const ssize_t n = readlink(e.path().c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0) {
      open.emplace_back(target, static_cast<size_t>(n));
    }
  }
  return open;
}

// No hidden file of ours in Folder and no descriptor of this process left open on a file there.
inline void ExpectNothingOfOursIn(const std::filesystem::path& folder) {
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    EXPECT_FALSE(vx::platform::IsOwnTemporaryName(e.path().filename().string())) << e.path() << " was left";
  }
  EXPECT_EQ(OpenFilesIn(folder), std::vector<std::string>{}) << "a file of ours is still open there";
}

// True when a temporary file of ours made in Folder now would start named: the file system was found to
// refuse names to nameless files (or offers none).
inline bool StartsNamed(const std::filesystem::path& folder) {
  vx::platform::OwnTemporaryFile probe(folder, 0600);
  return probe.Ok() && !probe.HiddenPath().empty();
}

}  // namespace vxtest
