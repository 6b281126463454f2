// Announcing new cards and cameras to the main program.
#include "agent/AgentCore.h"

#include <algorithm>
#include <filesystem>

namespace vx::agent {

namespace {

// Two volumes match only when both mount path and device are equal, so the same device mounted at
// a new path counts as an arrival.
bool SameVolume(const platform::MountedVolume& a, const platform::MountedVolume& b) {
  return a.MountPath == b.MountPath && a.Device == b.Device;
}

// Returns the items of now that match nothing in before, in now's order; an unset before (the
// first call) yields nothing. Example: before {A,B}, now {B,C} gives {C}.
template <typename T, typename Same>
std::vector<T> Arrivals(const std::optional<std::vector<T>>& before, const std::vector<T>& now, Same same) {
  std::vector<T> out;
  if (!before) {
    return out;
  }
  for (const T& item : now) {
    if (std::none_of(before->begin(), before->end(), [&](const T& old) { return same(old, item); })) {
      out.push_back(item);
    }
  }
  return out;
}

}  // namespace

bool HasPhotoFolder(const std::string& mountPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dcim = fs::path(mountPath) / "DCIM";
  // symlink_status does not follow a link, so a DCIM that is a symlink fails the directory test; a
  // lookup error also gives false.
  if (!fs::is_directory(fs::symlink_status(dcim, ec))) {
    return false;
  }
  fs::directory_iterator it(dcim, ec);
  // An error opening the folder and an empty folder both give false; one entry is enough.
  return !ec && it != fs::directory_iterator();
}

void TAgentCore::VolumesNow(const std::vector<platform::MountedVolume>& volumes) {
  std::vector<platform::MountedVolume> arrived = Arrivals(volumes_, volumes, SameVolume);
  // The snapshot is stored even while detection is off, so turning detection on later does not
  // announce what is already present.
  volumes_ = volumes;
  for (const auto& v : arrived) {
    CardArrived(v);
  }
}

void TAgentCore::CamerasNow(const std::vector<platform::DetectedCamera>& cameras) {
  std::vector<platform::DetectedCamera> arrived =
      Arrivals(cameras_, cameras, [](const auto& a, const auto& b) { return a == b; });
  cameras_ = cameras;
  for (const auto& c : arrived) {
    CameraArrived(c);
  }
}

void TAgentCore::CardArrived(const platform::MountedVolume& volume) {
  if (!detectFlash_ || !HasPhotoFolder(volume.MountPath)) {
    return;
  }
  // Kept so that the next camera event can tell whether it is the same device that was just
  // announced as a card.
  lastDevice_ = volume.Label;
  launcher_({"drive", volume.MountPath});
}

void TAgentCore::CameraArrived(const platform::DetectedCamera& camera) {
  if (!detectCamera_) {
    return;
  }
  // A card reader in a camera body can show up as both; the card was announced already.
  if (camera.Model != lastDevice_) {
    launcher_({"camera", camera.Model});
  }
  // Cleared whether or not the camera was announced, so only the very next camera event is
  // compared with the card's label.
  lastDevice_.clear();
}

}  // namespace vx::agent
