// A FAT card image mounted through fusefat (FAT's FUSE driver) by a test running as root in a private
// mount namespace of its own, and unmounted so that what the driver wrote is on the image.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/CpuBound.h"
#include "tests/support/TempHome.h"

namespace vxtest {

// Whether this process may mount a card through fusefat.
inline bool FusefatUsable() {
  return geteuid() == 0 && access("/usr/bin/fusefat", X_OK) == 0 && access("/dev/fuse", R_OK | W_OK) == 0;
}

// Whether a fusefat driver still serves Image (it lives on briefly after its unmount, writing the card).
inline bool FusefatServes(const std::filesystem::path& image) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    if (line.rfind("/usr/bin/fusefat", 0) == 0 && line.find(image.string()) != std::string::npos) {
      return true;
    }
  }
  return false;
}

inline bool MountFusefat(const std::filesystem::path& image, const std::filesystem::path& mount) {
  return RunTool({"/usr/bin/fusefat", "-o", "rw+", image.string(), mount.string()}) == 0;
}

// Waits for the driver of Image, unmounted, to end: only then is all it wrote on the image.
inline void WaitForFusefatToEnd(const std::filesystem::path& image) {
  CpuBound bound(std::chrono::seconds(20));
  while (FusefatServes(image) && !bound.Passed()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Unmounts Mount and waits for its driver to end.
inline void UnmountFusefat(const std::filesystem::path& image, const std::filesystem::path& mount) {
  RunTool({"/usr/bin/umount", mount.string()});
  WaitForFusefatToEnd(image);
}

}  // namespace vxtest
