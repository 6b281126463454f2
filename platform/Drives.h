// Mounted removable volumes (memory cards, card readers, USB sticks), behind an interface tests can feed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vx::platform {

struct MountedVolume {
  std::string Device;     // e.g. /dev/sdb1
  std::string MountPath;  // where its files are, e.g. /media/user/CARD
  std::string Label;      // volume label; empty when it has none
};

class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  // The removable volumes that are mounted now, in mount-table order.
  virtual std::vector<MountedVolume> RemovableVolumes() = 0;
};

// The machine's own volumes: /proc/self/mounts, the removable flag under /sys/class/block and
// the labels under /dev/disk/by-label.
std::unique_ptr<VolumeSource> MakeSystemVolumeSource();

// Volumes as a test describes them.
class FakeVolumeSource : public VolumeSource {
 public:
  explicit FakeVolumeSource(std::vector<MountedVolume> volumes) : volumes_(std::move(volumes)) {}
  std::vector<MountedVolume> RemovableVolumes() override { return volumes_; }

 private:
  std::vector<MountedVolume> volumes_;
};

// Process tests of both programs choose the volumes through this variable, since loop devices and
// tmpfs are never flagged removable: "mounts-under:<folder>" takes every mount below the folder as a
// removable volume (label from the device, else the mount folder's name); "folders-in:<folder>" takes
// each sub-folder as a volume named after it. Unset or unknown: the machine's own volumes.
inline constexpr const char* kVolumeSourceVariable = "VANTORIX_VOLUME_SOURCE";
std::unique_ptr<VolumeSource> MakeVolumeSourceFromEnvironment();

// The source GetFlashDrives and the agent use (first use: MakeVolumeSourceFromEnvironment); tests
// install a fake and reset with nullptr.
VolumeSource& CurrentVolumeSource();
void SetVolumeSource(std::unique_ptr<VolumeSource> source);

// Parsing of the mount table text (fields separated by blanks, octal escapes such as \040).
struct MountEntry {
  std::string Device;
  std::string MountPath;
  std::string FsType;
};
std::vector<MountEntry> ParseMountTable(const std::string& text);

}  // namespace vx::platform
