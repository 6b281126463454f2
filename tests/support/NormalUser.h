// Test work as a normal user: root may write any file whatever its permission bits, so what a user meets
// at a write-protected file shows only in a child that gave root up.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/CpuBound.h"
#include "tests/support/PipeText.h"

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

// Runs Body in a forked child as that user, without supplementary groups, and gives back what it
// returned; "(child ...)" when the child could not drop root, threw, or did not end normally.
inline std::string RunAsNormalUser(const std::function<std::string()>& Body) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return "(no pipe)";
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(NormalGroupId()) != 0 || setuid(NormalUserId()) != 0)) {
      _exit(100);
    }
    std::string text;
    try {
      text = Body();
    } catch (const std::exception& e) {
      text = std::string("(child threw: ") + e.what() + ")";
    } catch (...) {
      text = "(child threw)";
    }
    const bool written = write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 101);
  }
  close(pipeEnds[1]);
  const std::string text = ReadToEndAndClose(pipeEnds[0]);
  int status = 0;
  if (pid < 0 || WaitChild(pid, &status) != pid) {
    return "(child lost)";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "(child ended with status " + std::to_string(status) + ")";
  }
  return text;
}

}  // namespace vxtest
