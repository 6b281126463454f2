// The worker that turns photo files a quarter turn or deletes them, one after another.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/core/FileFailures.h"
#include "app/core/ImpTypes.h"
#include "app/core/ProgressProtocol.h"
#include "platform/WorkerThread.h"

namespace vx {

// The lossless transform that turns a JPEG's stored pixels into the photo as shown, turned a quarter
// turn (Action left or right), for a file whose EXIF orientation is Orientation (anything outside
// 2..8 counts as upright). 0 when the stored pixels already are the turned photo, else a JPEG
// transform code 2..8.
int ComposedJpegTransform(int Orientation, TImageAction Action);

// The same as an EXIF orientation number 1..8: what ApplyExifOrientation does to the stored pixels
// to give the turned photo.
int ComposedOrientation(int Orientation, TImageAction Action);

// Sets the orientation in a JPEG file's EXIF block to 1 (upright), rewriting the file atomically.
// False, with the file untouched, when the file has no such tag or cannot be rewritten; WriteError, when
// given, then holds the system's error number of a failed write, else 0.
bool ResetJpegOrientation(const std::filesystem::path& FileName, int* WriteError = nullptr);

// Turns one photo file a quarter turn as it is shown, leaving it upright (orientation 1): a JPEG
// losslessly, any other readable format by turning its pixels and saving over it through the I/O
// object. Every frame of an animated GIF and every page of a TIFF is turned; a file holding pictures
// that could not all be written back is left as it is. False, with the file untouched, when it cannot
// be read, turned or written; Reason then tells the user why.
bool RotatePhotoFile(const std::filesystem::path& FileName, TImageAction Action,
                     std::string* Reason = nullptr);

// A file the task left as it was, and why.
using TRotateRefusal = TFileFailure;

// What the user is told after a rotate task that left files as they were; empty when none was.
std::string RotateRefusalMessage(const std::vector<TRotateRefusal>& Refusals);

// What the user is told after a delete that left photos where they were, grouped by the system's reason
// ("2 photos were not deleted: Permission denied." and their names), or because their folder went before
// them (a card pulled: the photo is still on the card); empty when every photo went.
std::string DeleteFailureMessage(const std::vector<TFileFailure>& Failures);

class TImageActionsThread {
 public:
  // Reports to the owner's UpdateProgress through Reporter. The list is copied.
  TImageActionsThread(platform::Dispatcher& Owner, std::vector<std::filesystem::path> FilesList,
                      TImageAction ActionType, TProgressReporter Reporter);
  // Cancels and joins.
  ~TImageActionsThread();

  void Start();
  // Cancels (the owner's flag is the protocol's; this one is the thread's own) and waits.
  void CancelAndJoin();
  bool Finished() const { return fWorker.Finished(); }
  // The files the task left as they were (not turned, or not deleted), with the reason; complete once the
  // task has ended.
  std::vector<TRotateRefusal> Refusals() const;

  // The thread's body; public for tests that run it on their own thread.
  void Execute();

  // Runs before each file; tests slow a task down or stop the process with it.
  static void SetBeforeEachFileForTests(std::function<void(size_t Index)> Hook);

 private:
  void ProcessFile(const std::filesystem::path& FileName);

  std::vector<std::filesystem::path> fList;
  mutable std::mutex fRefusalsLock;
  std::vector<TRotateRefusal> fRefusals;
  // Folders whose leftovers this task has already swept.
  std::set<std::filesystem::path> fSwept;
  TImageAction fAction;
  TProgressReporter fReporter;
  platform::WorkerThread fWorker;
};

}  // namespace vx
