// Copying the photos found on a memory card into the download folder, one file at a time.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ImpTypes.h"
#include "app/core/ProgressProtocol.h"
#include "import/ImportWorker.h"
#include "platform/FileSearch.h"
#include "platform/SourceRemoval.h"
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
  // photo on the card. The photo stays on the card (unless SourceGone); Reason says why (the file is
  // Source).
  bool Failed = false;
  std::string Reason;
  // With Failed: the photo was no longer on the card when it was to be read; with DeleteFailed: when it
  // was to be deleted (something else removed it).
  bool SourceGone = false;
  // Deleting after import: the copy is whole but the photo could not leave the card (a write-protected
  // card, a download folder whose entries could not be flushed, or another file under the photo's name by
  // then, which stays). DeleteReason says why.
  bool DeleteFailed = false;
  std::string DeleteReason;
  // With DeleteFailed: the name held another file by then, so the photo is no longer on the card under it.
  bool NameTaken = false;
};

// The copy itself, on the calling thread. Options is the source's settings as the import started. A photo
// never overwrites a file this import wrote (a later photo of the same name gets " (2)", " (3)" ... before
// its extension), the question is asked only about files that were there before; a source is deleted
// only after its copy is complete and flushed at its final name and reads back as a second read of the
// source.
std::vector<TCardCopyFile> RunCardCopy(const std::vector<std::string>& files, const TDeviceOptions& options,
                                       const TCardCopyHooks& hooks);

// Makes the search of a card put back, in every folder it enters (those without a photo too), what a
// stopped import or move left there under a hidden name (SweepSetAsides), before it reads the folder: a
// photo set aside comes back into view and is found. What came back is added to Found.
void SweepWhileSearching(platform::TSearchRequest& request,
                         std::shared_ptr<std::vector<platform::TSetAsideFound>> found);

// A card's mount path and what it led to when the import started. The card is gone once the path no
// longer leads there: pulled and unmounted (the path is a plain folder again, or no more), or its file
// system no longer answering. A default one never is.
class TCardPlace {
 public:
  TCardPlace() = default;
  explicit TCardPlace(std::string mountPath);
  bool Gone() const;

 private:
  std::string path_;
  bool known_ = false;
  // What the path led to then.
  struct stat at_ {};
};

// The card copy thread: RunCardCopy on a worker, reporting into the browser's progress protocol through
// the dispatcher, asking the overwrite question there, and ending the task with 201 and the end step.
class TCopyThread : public TImportWorker {
 public:
  // EndStep runs on the owner's thread after the final report (selects the download folder).
  TCopyThread(platform::Dispatcher& owner, TProgressProtocol& protocol, uint64_t taskId,
              TDeviceOptions options, std::function<TOverwriteAnswer(const std::string& fileName)> ask,
              std::function<void(const std::string& message)> folderError, std::function<void()> endStep);
  ~TCopyThread() override;

  // Card: where the files are, as the import found it at its start. FoundSetAside: what the search put
  // back on the card (see SweepWhileSearching).
  void Start(std::vector<std::string> files, TCardPlace card = {},
             std::vector<platform::TSetAsideFound> foundSetAside = {});
  const std::vector<TCardCopyFile>& Results() const { return results_; }
  // Photos stayed on the card and it was gone by the end.
  bool CardGone() const { return cardGone_; }
  // What the search put back on the card, with what the copy then imported of it.
  const std::vector<platform::TSetAsideFound>& FoundSetAside() const { return foundSetAside_; }

 private:
  TDeviceOptions options_;
  std::vector<TCardCopyFile> results_;
  std::vector<platform::TSetAsideFound> foundSetAside_;
  bool cardGone_ = false;
};

}  // namespace vx
