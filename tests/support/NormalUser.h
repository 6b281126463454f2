// Test work as a normal user: root may write any file whatever its permission bits, so what a user meets
// at a write-protected file shows only in a child that gave root up.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/ChildRun.h"

namespace vxtest {

// "nobody" when the suite runs as root, else the user it runs as.
inline uid_t NormalUserId() {
  return geteuid() == 0 ? 65534 : geteuid();
}
inline gid_t NormalGroupId() {
  return geteuid() == 0 ? 65534 : getegid();
}

// Gives Path and everything below it to that user (links themselves, never what they point at).
inline void GiveToNormalUser(const std::filesystem::path& Path) {
  if (geteuid() != 0) {
    return;
  }
  ASSERT_EQ(lchown(Path.c_str(), NormalUserId(), NormalGroupId()), 0) << Path;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(Path))) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path)) {
      ASSERT_EQ(lchown(entry.path().c_str(), NormalUserId(), NormalGroupId()), 0) << entry.path();
    }
  }
}

// In a forked child: drops root for that user, without supplementary groups; false when it could not.
inline bool BecomeNormalUser() {
  return geteuid() != 0 ||
         (setgroups(0, nullptr) == 0 && setgid(NormalGroupId()) == 0 && setuid(NormalUserId()) == 0);
}

// Runs Body in a forked child as that user and gives back what it returned; "(child ...)" when the child
// could not drop root, threw, or did not end normally.
inline std::string RunAsNormalUser(const std::function<std::string()>& Body) {
  return RunInChild([&]() -> std::string {
           if (!BecomeNormalUser()) {
             _exit(100);
           }
           return Body();
         })
      .Told();
}

}  // namespace vxtest
