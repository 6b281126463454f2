// Cameras as the import sees them: open one by model and port, walk its item tree, download an item
// into a file descriptor with progress and cancel, delete an item. libgphoto2 underneath; a fake
// backend with an in-memory tree for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/CameraDetect.h"
#include "platform/SourceRemoval.h"

namespace vx::platform {

// What Delete tells when the item's name on a camera served from a folder held another file by the time
// the picture was to leave: that file was left there, and the picture is no longer under that name.
inline constexpr const char* kCameraNameTaken =
    "another file took its name on the camera since it was downloaded, and was left there";
// What Delete tells when such a camera's folder renames nothing and the picture could not be held to check
// its name right before its removal: it stays.
inline constexpr const char* kCameraNoSafeRemoval = "the camera does not allow its safe removal";

// What Delete tells of a picture that changed on the camera since it was downloaded: it stays.
inline constexpr const char* kCameraChanged = "it changed on the camera after it was copied";
// What Delete tells where a camera of its own reported a picture's size or time at its download and no
// longer does (SizeGone, TimeGone: which of the two it no longer reports): nothing shows it unchanged, so it
// stays.
std::string CameraUncheckedReason(bool sizeGone, bool timeGone);

// Why Delete left a picture on the camera.
struct CameraDeleteFailure {
  // What the user is told.
  std::string Reason;
  // Another file had the picture's name by then (a camera served from a folder): that file was left there,
  // and the picture is no longer under the name.
  bool NameTaken = false;
  // The name the picture stays under where it is not its own (a hidden one of ours, or a free one beside
  // its own); empty where it keeps its own.
  std::string LeftAs;
};

struct CameraItem {
  std::string Folder;  // camera folder, "/" separated, e.g. "/DCIM/100TEST"
  std::string Name;    // file or folder name as the camera gives it
  bool IsFolder = false;
  uint64_t Size = 0;  // bytes, as the camera reports them; 0 when unknown

  // The name's extension without its dot ("" for folders and names without one).
  std::string Extension() const;
  // The name without its extension.
  std::string BaseName() const;
};

// Percent of the current transfer (0..100); returning false cancels it.
using CameraProgress = std::function<bool(int percent)>;

class CameraSession {
 public:
  virtual ~CameraSession() = default;
  // Every folder and file below the root, in tree order: a folder, then its files, then its folders.
  virtual std::vector<CameraItem> Items() = 0;
  // Writes the item's data to Fd (from its current position), read from the camera each time (a card
  // served as a camera is read past the system's cache). False on failure or cancel; what was written so
  // far stays in Fd for the caller to throw away.
  virtual bool Download(const CameraItem& item, int fd, const CameraProgress& progress,
                        std::string* error) = 0;
  // False where the picture stays; Failure (when given) then says why.
  virtual bool Delete(const CameraItem& item, CameraDeleteFailure* failure) = 0;
  // Delete gives up a wait (for a lock another program holds on a picture of a camera served from a folder)
  // once Stopped says so.
  virtual void StopWaitingWhen(std::function<bool()> /*stopped*/) {}
  // A camera served from a folder: from now on, Items puts back in each folder it lists what a stopped
  // import or move left there under a hidden name (see SweepSetAsides) before listing it. An import asks
  // for it, so that what comes back is told; a mere look at the camera changes nothing on it.
  virtual void SweepSetAsidesWhileListing() {}
  // What Items put back so far in its last listing. Cameras of their own have none.
  virtual std::vector<TSetAsideFound> FoundSetAside() const { return {}; }
};

class CameraBackend {
 public:
  virtual ~CameraBackend() = default;
  virtual std::vector<DetectedCamera> Detect() = 0;
  // Null when the camera is not there or cannot be opened.
  virtual std::unique_ptr<CameraSession> Open(const DetectedCamera& camera, std::string* error) = 0;
};

// Image files among the items: what the camera would call its pictures taken.
int CountPictures(const std::vector<CameraItem>& items);

// The camera library: detection skips the "disk:" ports of mounted cards (they are listed as cards);
// Open also takes a model and port that detection does not list (a folder served by the
// "Directory Browse" driver on "disk:<folder>").
std::unique_ptr<CameraBackend> MakeGphotoCameraBackend();

// Makes the camera library's cameras on "disk:" ports behave as cameras of their own (deleting by name
// through the camera library, after its own report), so tests reach that road without a camera.
void TreatServedFoldersAsCamerasForTests(bool on);

// The folder a camera on a "disk:" port serves (a card or folder read as a camera), else empty.
inline std::string ServedFolder(const DetectedCamera& camera) {
  constexpr const char* kDisk = "disk:";
  return camera.Port.rfind(kDisk, 0) == 0 ? camera.Port.substr(std::string(kDisk).size()) : std::string();
}

// In-memory cameras for tests: files with their content, scripted failures.
class FakeCameraBackend : public CameraBackend {
 public:
  struct Camera {
    DetectedCamera Id;
    std::map<std::string, std::string> Files;  // full path ("/DCIM/100X/IMG_1.JPG") -> content
    std::set<std::string> FailDownload;        // paths whose download fails half-way
    std::set<std::string> FailDelete;
    bool FailOpen = false;
  };
  std::vector<Camera> Cameras;
  // Called before each download with the item's path (tests cancel or change the list from it).
  std::function<void(const std::string& path)> BeforeDownload;

  std::vector<DetectedCamera> Detect() override;
  std::unique_ptr<CameraSession> Open(const DetectedCamera& camera, std::string* error) override;
  Camera* Find(const DetectedCamera& id);
};

// The backend the import uses (first use: the environment's test cameras when VANTORIX_CAMERA_SOURCE
// names them, else the camera library); tests install a fake and reset with nullptr.
CameraBackend& CurrentCameraBackend();
void SetCameraBackend(std::unique_ptr<CameraBackend> backend);

}  // namespace vx::platform
