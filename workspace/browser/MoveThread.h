// The worker that moves photos into another folder.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/FileFailures.h"
#include "app/core/ProgressProtocol.h"
#include "platform/WorkerThread.h"

namespace vx {

// What a move met that left a photo behind: the target folder was gone, the target folder would take no
// photo (not writable for the user, a read-only or full file system), the photo itself was no longer in its
// folder, any other reason (told by the system or the copy), or its whole copy took its name in the target
// but the photo could not be removed from its folder (the copy stays there). Not a photo of the move: a
// file that a stopped move or import had left under its hidden name in a photo's folder, now back under its
// own name or (KeptAs) another, or still under that hidden name where it could not be put back (Error).
enum TMoveLeft {
  mlReason,
  mlTargetGone,
  mlPhotoGone,
  mlTargetRefused,
  mlNotRemoved,
  mlFoundSetAside,
  // Moved within one drive by a second name in the target, the photo's own name could not be removed: one
  // file, in both folders.
  mlInBoth,
  // Not left behind: the photo moved, and another file that took its name in its folder meanwhile was left
  // there.
  mlAnotherFileLeft
};

// A photo the move did not move, and why; or (mlFoundSetAside) a file its sweep found under a hidden name.
struct TMoveFailure : TFileFailure {
  TMoveLeft Left = mlReason;
  // The target folder, for mlTargetGone, mlTargetRefused, mlNotRemoved, mlInBoth and mlAnotherFileLeft.
  std::filesystem::path Folder;
  // The system's error number behind Reason; for mlFoundSetAside, why it could not be put back (0: it is
  // back).
  int Error = 0;
  // mlFoundSetAside: the name it was given where its own was taken, or, with Error, the hidden name it
  // stays under.
  std::filesystem::path KeptAs;
};

// What the user is told after a move that left photos behind for a reason other than a taken name (or a
// cancel), or found files under hidden names; empty when it did neither. A target folder that is gone, or
// refuses the photos for one reason (in the system's words), is named once above the photos it kept; photos
// no longer in their folder are told apart from those that stay where they were, and from both the photos
// copied but not removed from their folder and those now in both folders; photos that moved while another
// file took their names are told as moved. One paragraph each; then the files found under hidden names, as an
// import tells them (FoundSetAsideParagraphs).
std::string MoveFailureMessage(const std::vector<TMoveFailure>& Failures);

class TMoveThread {
 public:
  // Moves every file of the list (copied) into Destination under its own name, reporting to the
  // owner's UpdateProgress through Reporter. Its task first removes what a killed task of ours left in
  // Destination, and puts back what a stopped move or import left under a hidden name in the files'
  // folders.
  TMoveThread(platform::Dispatcher& Owner, std::vector<std::filesystem::path> FilesList,
              std::filesystem::path Destination, TProgressReporter Reporter);
  // Cancels and joins.
  ~TMoveThread();

  void Start();
  void CancelAndJoin();
  bool Finished() const { return fWorker.Finished(); }
  // Complete once the task has ended.
  std::vector<TMoveFailure> Failures() const;

  // The thread's body; public for tests that run it on their own thread.
  void Execute();

  // Runs before each file; tests slow a move down or stop the process with it.
  static void SetBeforeEachFileForTests(std::function<void(size_t Index)> Hook);

 private:
  std::vector<std::filesystem::path> fList;
  std::filesystem::path fDest;
  mutable std::mutex fFailuresLock;
  std::vector<TMoveFailure> fFailures;
  TProgressReporter fReporter;
  platform::WorkerThread fWorker;
};

}  // namespace vx
