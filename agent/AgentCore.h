// What the agent decides when volumes or cameras come and go, apart from any window or event source.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/CameraDetect.h"
#include "platform/Drives.h"

namespace vx::agent {

// Starts the main program with an argument list; false when it could not be started.
using TLauncher = std::function<bool(const std::vector<std::string>& args)>;

// True when Path/DCIM is a folder (not a link to one) holding at least one entry.
bool HasPhotoFolder(const std::string& mountPath);

class TAgentCore {
 public:
  explicit TAgentCore(TLauncher launcher) : launcher_(std::move(launcher)) {}

  void SetDetection(bool camera, bool flash) {
    detectCamera_ = camera;
    detectFlash_ = flash;
  }

  // The volumes mounted now. The first call only takes note of them: what was mounted before the
  // agent started is no news. A volume unmounted and mounted again is new again.
  void VolumesNow(const std::vector<platform::MountedVolume>& volumes);
  // The cameras connected now, with the same rule; a camera is its model and port.
  void CamerasNow(const std::vector<platform::DetectedCamera>& cameras);

  // The label of the card announced last; cleared by every camera event.
  const std::string& LastDevice() const { return lastDevice_; }

 private:
  void CardArrived(const platform::MountedVolume& volume);
  void CameraArrived(const platform::DetectedCamera& camera);

  TLauncher launcher_;
  bool detectCamera_ = false;
  bool detectFlash_ = false;
  std::string lastDevice_;
  std::optional<std::vector<platform::MountedVolume>> volumes_;
  std::optional<std::vector<platform::DetectedCamera>> cameras_;
};

}  // namespace vx::agent
