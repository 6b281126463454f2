// Copying the photos found on a memory card into the download folder, one file at a time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ImpTypes.h"
#include "app/core/ProgressProtocol.h"
#include "import/ImportWorker.h"
#include "platform/WorkerThread.h"

namespace vx {

inline constexpr const char* kCantCreateDirectory = "Cant create directory with such name!";
inline constexpr const char* kDoNotDisplayAgain = "Do not display this message again";

// "File " + name + " already exists. Do you want to overwrite it?"
std::string OverwriteQuestion(const std::string& fileName);

// The folder the photos go to: the download folder, and the subfolder when one is to be made. Empty when
// the subfolder's name could lead outside the download folder (a separator, "..", nothing at all).
std::string ImportTargetFolder(const TDeviceOptions& options);

// How the copy reaches its owner.
using TCardCopyHooks = TImportWorkerHooks;

// What happened to each source, for the caller and the tests.
struct TCardCopyFile {
  std::string Source;
  std::string Target;  // empty when nothing was copied
  bool Copied = false;
  bool SourceDeleted = false;
  // Not imported as asked: the copy failed, or (deleting after import) it did not read back as the
  // photo on the card. The photo stays on the card; Reason names the file and the cause.
  bool Failed = false;
  std::string Reason;
  // Deleting after import: the copy is whole but the photo could not leave the card (a write-protected
  // card, a download folder whose entries could not be flushed, or another file under the photo's name by
  // then, which stays). DeleteReason names the file and why.
  bool DeleteFailed = false;
  std::string DeleteReason;
};

// The copy itself, on the calling thread. Options is the source's settings as the import started. A photo
// never overwrites a file this import wrote (a later photo of the same name gets " (2)", " (3)" ... before
// its extension), the question is asked only about files that were there before; a source is deleted
// only after its copy is complete and flushed at its final name and reads back as a second read of the
// source.
std::vector<TCardCopyFile> RunCardCopy(const std::vector<std::string>& files, const TDeviceOptions& options,
                                       const TCardCopyHooks& hooks);

// The card copy thread: RunCardCopy on a worker, reporting into the browser's progress protocol through
// the dispatcher, asking the overwrite question there, and ending the task with 201 and the end step.
class TCopyThread : public TImportWorker {
 public:
  // EndStep runs on the owner's thread after the final report (selects the download folder).
  TCopyThread(platform::Dispatcher& owner, TProgressProtocol& protocol, uint64_t taskId,
              TDeviceOptions options, std::function<TOverwriteAnswer(const std::string& fileName)> ask,
              std::function<void(const std::string& message)> folderError, std::function<void()> endStep);
  ~TCopyThread() override;

  void Start(std::vector<std::string> files);
  const std::vector<TCardCopyFile>& Results() const { return results_; }

 private:
  TDeviceOptions options_;
  std::vector<TCardCopyFile> results_;
};

}  // namespace vx
