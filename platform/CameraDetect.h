// Which cameras are connected now: model names and ports, behind an interface tests can feed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vx::platform {

struct DetectedCamera {
  std::string Model;  // the name the programs show and the agent sends
  std::string Port;   // e.g. "usb:001,007"; with the model, the camera's identity while it stays plugged in
};

inline bool operator==(const DetectedCamera& a, const DetectedCamera& b) {
  return a.Model == b.Model && a.Port == b.Port;
}

class CameraDetector {
 public:
  virtual ~CameraDetector() = default;
  virtual std::vector<DetectedCamera> Detect() = 0;
};

// Cameras the camera library finds on the machine's ports. Mounted volumes with a DCIM folder come
// back from it as cameras on "disk:" ports; they are cards, listed as such, so they are skipped.
std::unique_ptr<CameraDetector> MakeSystemCameraDetector();

// Tests choose the cameras through this variable: "list:<file>" reads the file at each detection, one
// camera a line, model and port separated by a tab (a line without a tab is a model on a port named
// after its line number); "none" finds no camera (the test runner sets it, so no test meets the
// machine's own cameras). Unset or unknown: the machine's own cameras.
inline constexpr const char* kCameraSourceVariable = "VANTORIX_CAMERA_SOURCE";
std::unique_ptr<CameraDetector> MakeCameraDetectorFromEnvironment();
// True when the variable names a test source: nothing announces its changes, so they are polled.
bool CameraSourceFromEnvironment();

class FakeCameraDetector : public CameraDetector {
 public:
  explicit FakeCameraDetector(std::vector<DetectedCamera> cameras) : cameras_(std::move(cameras)) {}
  std::vector<DetectedCamera> Detect() override { return cameras_; }
  void SetCameras(std::vector<DetectedCamera> cameras) { cameras_ = std::move(cameras); }

 private:
  std::vector<DetectedCamera> cameras_;
};

}  // namespace vx::platform
