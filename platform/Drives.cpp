// Removable volumes from the kernel's mount table and block-device attributes.
#include "platform/Drives.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vx::platform {

namespace {

// Decodes the three-digit octal escapes the mount table uses for bytes such as spaces, so
// /media/My\040Card becomes /media/My Card. A backslash not followed by three octal digits, the
// first of them 0-3 so the value fits a byte, is kept as it is.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// udev writes labels with \xNN escapes in the by-label link names.
std::string UnescapeHex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      // Two hex digits after \x give one byte, so My\x20Card becomes My Card.
      out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string ReadLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

// True when the block device (or the disk its partition belongs to) is removable. Built-in SD slots
// (mmcblk) report 0 but hold memory cards, so they count too.
bool IsRemovableDevice(const std::string& device) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Links are resolved first, so a /dev/disk/by-uuid name works too. For /dev/sdb1 the sysfs entry
  // resolves into the disk's folder, and a partition has a partition file there, so its parent sdb
  // is the disk whose removable flag is read. mmcblk0p1 climbs to mmcblk0 the same way. Any
  // failure to resolve counts as not removable.
  fs::path real = fs::canonical(device, ec);
  if (ec) {
    return false;
  }
  std::string name = real.filename().string();
  fs::path sys = fs::path("/sys/class/block") / name;
  if (!fs::exists(sys, ec)) {
    return false;
  }
  fs::path disk = fs::canonical(sys, ec);
  if (ec) {
    return false;
  }
  if (fs::exists(disk / "partition", ec)) {
    disk = disk.parent_path();
  }
  if (disk.filename().string().rfind("mmcblk", 0) == 0) {
    return true;
  }
  return ReadLine(disk / "removable") == "1";
}

std::string LabelOf(const std::string& device) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path real = fs::canonical(device, ec);
  if (ec) {
    return {};
  }
  // Matches by resolved target, not by name: each by-label link is resolved and compared with the
  // device's own resolved path. A missing by-label folder, or no match, gives an empty label.
  for (const auto& entry : fs::directory_iterator("/dev/disk/by-label", ec)) {
    std::error_code ec2;
    if (fs::canonical(entry.path(), ec2) == real && !ec2) {
      return UnescapeHex(entry.path().filename().string());
    }
  }
  return {};
}

std::string ReadMountTable() {
  std::ifstream in("/proc/self/mounts");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SystemVolumeSource : public VolumeSource {
 public:
  // Keeps only mounts whose source is a /dev path on a removable disk, which drops pseudo file
  // systems such as proc or tmpfs.
  std::vector<MountedVolume> RemovableVolumes() override {
    std::vector<MountedVolume> out;
    for (const auto& m : ParseMountTable(ReadMountTable())) {
      if (m.Device.rfind("/dev/", 0) != 0 || !IsRemovableDevice(m.Device)) {
        continue;
      }
      out.push_back(MountedVolume{m.Device, m.MountPath, LabelOf(m.Device)});
    }
    return out;
  }
};

// True only strictly below Folder: with /media/ as folder, /media/x and /media/x/y count, while
// /media itself and /mediax/y do not. Trailing slashes of Folder are dropped first.
bool IsBelow(const std::string& path, const std::string& folder) {
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') {
    root.pop_back();
  }
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

class MountsUnderVolumeSource : public VolumeSource {
 public:
  explicit MountsUnderVolumeSource(std::string folder) : folder_(std::move(folder)) {}
  // Takes every mount under the folder whatever its device, with no removable check. A mount with
  // no by-label link is labelled by its mount folder's name.
  std::vector<MountedVolume> RemovableVolumes() override {
    std::vector<MountedVolume> out;
    for (const auto& m : ParseMountTable(ReadMountTable())) {
      if (!IsBelow(m.MountPath, folder_)) {
        continue;
      }
      std::string label = m.Device.rfind("/dev/", 0) == 0 ? LabelOf(m.Device) : std::string();
      if (label.empty()) {
        label = std::filesystem::path(m.MountPath).filename().string();
      }
      out.push_back(MountedVolume{m.Device, m.MountPath, label});
    }
    return out;
  }

 private:
  std::string folder_;
};

class FoldersInVolumeSource : public VolumeSource {
 public:
  explicit FoldersInVolumeSource(std::string folder) : folder_(std::move(folder)) {}
  std::vector<MountedVolume> RemovableVolumes() override {
    namespace fs = std::filesystem;
    std::vector<MountedVolume> out;
    std::error_code ec;
    // Each plain subfolder stands for a volume with no device. Symlinks are left out because
    // is_directory follows them. A missing folder gives no volumes.
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      std::error_code ec2;
      if (entry.is_directory(ec2) && !entry.is_symlink(ec2)) {
        out.push_back(MountedVolume{{}, entry.path().string(), entry.path().filename().string()});
      }
    }
    // Sorted by path because directory_iterator gives no set order.
    std::sort(out.begin(), out.end(),
              [](const MountedVolume& a, const MountedVolume& b) { return a.MountPath < b.MountPath; });
    return out;
  }

 private:
  std::string folder_;
};

std::mutex gSourceMutex;
std::unique_ptr<VolumeSource> gSource;

}  // namespace

std::vector<MountEntry> ParseMountTable(const std::string& text) {
  std::vector<MountEntry> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dev, path, type;
    // Only the first three fields are used: device, mount path and type. A line with fewer is
    // skipped, and the type is kept undecoded.
    if (fields >> dev >> path >> type) {
      out.push_back(MountEntry{Unescape(dev), Unescape(path), type});
    }
  }
  return out;
}

std::unique_ptr<VolumeSource> MakeSystemVolumeSource() {
  return std::make_unique<SystemVolumeSource>();
}

std::unique_ptr<VolumeSource> MakeVolumeSourceFromEnvironment() {
  const char* value = std::getenv(kVolumeSourceVariable);
  std::string text = value ? value : "";
  // Needs text past the prefix: mounts-under: alone gives empty and falls through to the machine's
  // own volumes.
  auto after = [&text](const std::string& prefix) {
    return text.rfind(prefix, 0) == 0 && text.size() > prefix.size() ? text.substr(prefix.size())
                                                                     : std::string();
  };
  if (std::string folder = after("mounts-under:"); !folder.empty()) {
    return std::make_unique<MountsUnderVolumeSource>(folder);
  }
  if (std::string folder = after("folders-in:"); !folder.empty()) {
    return std::make_unique<FoldersInVolumeSource>(folder);
  }
  return MakeSystemVolumeSource();
}

VolumeSource& CurrentVolumeSource() {
  // Built from the environment on first use, under the lock. SetVolumeSource(nullptr) makes the
  // next call build it again.
  std::lock_guard<std::mutex> lock(gSourceMutex);
  if (!gSource) {
    gSource = MakeVolumeSourceFromEnvironment();
  }
  return *gSource;
}

void SetVolumeSource(std::unique_ptr<VolumeSource> source) {
  std::lock_guard<std::mutex> lock(gSourceMutex);
  gSource = std::move(source);
}

}  // namespace vx::platform
