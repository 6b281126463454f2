// A FAT card image mounted through fusefat (FAT's FUSE driver) by a test running as root in a private
// mount namespace of its own, and unmounted so that what the driver wrote is on the image.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "tests/support/CpuBound.h"
#include "tests/support/TempHome.h"

namespace vxtest {

// Whether this process may mount a card through fusefat.
inline bool FusefatUsable() {
  return geteuid() == 0 && access("/usr/bin/fusefat", X_OK) == 0 && access("/dev/fuse", R_OK | W_OK) == 0;
}

// The command line in the /proc entry of a process, its arguments each ended by a NUL; empty where the
// process ended during the look (a read then fails with ESRCH) or has none.
inline std::string CommandLineAt(const std::filesystem::path& process) {
  const int fd = open((process / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {};
  }
  std::string line;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      line.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      if (n < 0) {
        line.clear();
      }
      break;
    }
  }
  close(fd);
  return line;
}

// Whether a fusefat driver still serves Image (it lives on briefly after its unmount, writing the card).
// Processes come and go while /proc is read: one that ended during the look is not the driver.
inline bool FusefatServes(const std::filesystem::path& image) {
  std::error_code ec;
  for (std::filesystem::directory_iterator e("/proc", ec), end; !ec && e != end; e.increment(ec)) {
    const std::string line = CommandLineAt(e->path());
    if (line.rfind("/usr/bin/fusefat", 0) == 0 && line.find(image.string()) != std::string::npos) {
      return true;
    }
  }
  return false;
}

inline bool MountFusefat(const std::filesystem::path& image, const std::filesystem::path& mount) {
  return RunTool({"/usr/bin/fusefat", "-o", "rw+", image.string(), mount.string()}) == 0;
}

// Waits for the driver of Image, unmounted, to end: only then is all it wrote on the image. The driver's
// end is another program's event, which a busy machine delays but never by a minute; false where it never
// came.
inline bool WaitForFusefatToEnd(const std::filesystem::path& image) {
  const auto until = std::chrono::steady_clock::now() + kOtherProgramWait;
  while (FusefatServes(image)) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Unmounts Mount and waits for its driver to end; false where the driver never ended.
inline bool UnmountFusefat(const std::filesystem::path& image, const std::filesystem::path& mount) {
  RunTool({"/usr/bin/umount", mount.string()});
  return WaitForFusefatToEnd(image);
}

}  // namespace vxtest
