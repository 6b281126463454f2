// Camera detection over libgphoto2's autodetect, and the file-fed source of the process tests.
#include "platform/CameraDetect.h"

#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-context.h>
#include <gphoto2/gphoto2-list.h>

#include <cstdlib>
#include <fstream>

namespace vx::platform {

namespace {

class SystemCameraDetector : public CameraDetector {
 public:
  // Any failure along the way (no context, no list, an autodetect error) yields an empty or
  // partial list rather than an error. Entries whose model or port cannot be read are skipped one
  // by one.
  std::vector<DetectedCamera> Detect() override {
    std::vector<DetectedCamera> out;
    GPContext* context = gp_context_new();
    CameraList* list = nullptr;
    if (context && gp_list_new(&list) == GP_OK) {
      if (gp_camera_autodetect(list, context) >= GP_OK) {
        int count = gp_list_count(list);
        for (int i = 0; i < count; ++i) {
          const char* model = nullptr;
          const char* port = nullptr;
          if (gp_list_get_name(list, i, &model) != GP_OK || gp_list_get_value(list, i, &port) != GP_OK ||
              !model || !port) {
            continue;
          }
          // The text is copied into strings here, before gp_list_free releases the list it was
          // read from.
          std::string portText = port;
          if (portText.rfind("disk:", 0) == 0) {
            continue;
          }
          out.push_back(DetectedCamera{model, portText});
        }
      }
      gp_list_free(list);
    }
    if (context) {
      gp_context_unref(context);
    }
    return out;
  }
};

class ListFileCameraDetector : public CameraDetector {
 public:
  explicit ListFileCameraDetector(std::string path) : path_(std::move(path)) {}
  // The file is reopened at every call, so a test can edit it between detections. A missing or
  // unreadable file gives no cameras, and at most 64 cameras are taken.
  std::vector<DetectedCamera> Detect() override {
    std::vector<DetectedCamera> out;
    std::ifstream in(path_);
    std::string line;
    int number = 0;
    while (std::getline(in, line) && out.size() < 64) {
      // Counted before blank lines are skipped, so the port stays the file's line number: a bare
      // model on the third line, after a blank one, gets port test:3.
      ++number;
      if (line.empty()) {
        continue;
      }
      size_t tab = line.find('\t');
      if (tab == std::string::npos) {
        out.push_back(DetectedCamera{line, "test:" + std::to_string(number)});
      } else {
        // Only the first tab splits the line: everything after it, further tabs included, is the
        // port.
        out.push_back(DetectedCamera{line.substr(0, tab), line.substr(tab + 1)});
      }
    }
    return out;
  }

 private:
  std::string path_;
};

// Returns the path after list:, so list:/tmp/cams gives /tmp/cams. list: alone or any other value
// gives empty, which callers read as no list source.
std::string ListFileFromEnvironment() {
  const char* value = std::getenv(kCameraSourceVariable);
  std::string text = value ? value : "";
  const std::string prefix = "list:";
  return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : std::string();
}

}  // namespace

std::unique_ptr<CameraDetector> MakeSystemCameraDetector() {
  return std::make_unique<SystemCameraDetector>();
}

bool NoCamerasFromEnvironment() {
  const char* value = std::getenv(kCameraSourceVariable);
  return value && std::string(value) == "none";
}

std::unique_ptr<CameraDetector> MakeCameraDetectorFromEnvironment() {
  std::string file = ListFileFromEnvironment();
  if (!file.empty()) {
    return std::make_unique<ListFileCameraDetector>(file);
  }
  if (NoCamerasFromEnvironment()) {
    return std::make_unique<FakeCameraDetector>(std::vector<DetectedCamera>{});
  }
  return MakeSystemCameraDetector();
}

bool CameraSourceFromEnvironment() {
  return !ListFileFromEnvironment().empty() || NoCamerasFromEnvironment();
}

}  // namespace vx::platform
