// Downloading the pictures of one camera into the download folder, then deleting what arrived.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "app/core/ImpTypes.h"
#include "app/core/ProgressProtocol.h"
#include "import/CardCopy.h"
#include "platform/Camera.h"
#include "platform/WorkerThread.h"

namespace vx {

// A report's value: 0..100 downloading, 100, 101..200 deleting, with the current file's name.
using TCameraDownloadHooks = TImportWorkerHooks;

// What happened to each picture item, for the caller and the tests.
struct TCameraDownloadFile {
  std::string Item;    // camera path, e.g. "/DCIM/100TEST/IMG_0001.JPG"
  std::string Target;  // empty when nothing arrived
  bool Downloaded = false;
  bool Deleted = false;
  // Not imported as asked: the download failed, or (deleting after import) it did not match a second
  // read from the camera. The picture stays on the camera (unless SourceGone); Reason says why (the
  // picture is Item).
  bool Failed = false;
  std::string Reason;
  // With Failed: the camera did not send it, and the folder the camera serves no longer holds it; with
  // DeleteFailed: that folder no longer held it when it was to be deleted (something else removed it).
  bool SourceGone = false;
  // Deleting after import: it arrived whole but stays on the camera (the camera refused to delete it, or
  // its name no longer held the picture downloaded). DeleteReason says why.
  bool DeleteFailed = false;
  std::string DeleteReason;
  // With DeleteFailed: the name held another file by then, so the picture is no longer there under it.
  bool NameTaken = false;
  // With DeleteFailed: the name the picture stays under where it is not its own (a hidden one, or one beside
  // its own).
  std::string LeftAs;
};

// A camera item's name as a file name in the target folder, or empty when the camera's name is not
// one (a separator, "..", a NUL, a control character or a leading dot could lead outside the folder or
// hide the file).
std::string CameraItemFileName(const platform::CameraItem& item);

// The download itself, on the calling thread. The camera is named by model and port: when it is gone
// (or another camera took its place in the list), nothing is done. A picture never overwrites a file this
// import wrote (a later picture of the same name gets a numbered name); the question is asked only about
// files that were there before; a picture is deleted from the camera only once its file is complete,
// flushed, at its final name and equal to a second download of it.
// A camera served from a folder has what a stopped import or move set aside in its folders put back as
// they are listed (see CameraSession::SweepSetAsidesWhileListing); FoundSetAside, when given, receives
// what came back, with what the download then took of it.
std::vector<TCameraDownloadFile> RunCameraDownload(
    platform::CameraBackend& backend, const platform::DetectedCamera& camera, const TDeviceOptions& options,
    const TCameraDownloadHooks& hooks, std::vector<platform::TSetAsideFound>* foundSetAside = nullptr);

// Runs once between the downloads and the deletes of RunCameraDownload; tests change a picture there.
void SetBeforeCameraDeletesForTests(std::function<void()> hook);

// Whether the camera still answers and lists any of the pictures the download left on it, or the folder of
// one (Results; those no longer on it are not looked for): one left under a name not its own, or one the
// camera no longer reports, need not be listed itself. Open it only after the download's own session has
// closed: a camera takes one at a time.
bool CameraHoldsWhatStayed(platform::CameraBackend& backend, const platform::DetectedCamera& camera,
                           const std::vector<TCameraDownloadFile>& results);

// The camera download thread: RunCameraDownload on a worker, reporting into the browser's progress
// protocol through the dispatcher, and ending the task with 201 and the end step.
class TCameraImportThread : public TImportWorker {
 public:
  TCameraImportThread(platform::Dispatcher& owner, TProgressProtocol& protocol, uint64_t taskId,
                      platform::CameraBackend& backend, platform::DetectedCamera camera,
                      TDeviceOptions options,
                      std::function<TOverwriteAnswer(const std::string& fileName)> ask,
                      std::function<void(const std::string& message)> folderError,
                      std::function<void()> endStep);
  ~TCameraImportThread() override;

  void Start();
  const std::vector<TCameraDownloadFile>& Results() const { return results_; }
  // Pictures stayed on the camera and it was gone by the end.
  bool CameraGone() const { return cameraGone_; }
  // What listing a camera served from a folder put back, with what the download then took of it.
  const std::vector<platform::TSetAsideFound>& FoundSetAside() const { return foundSetAside_; }

 private:
  platform::CameraBackend& backend_;
  platform::DetectedCamera camera_;
  TDeviceOptions options_;
  std::vector<TCameraDownloadFile> results_;
  std::vector<platform::TSetAsideFound> foundSetAside_;
  bool cameraGone_ = false;
};

}  // namespace vx
