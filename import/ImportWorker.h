// What the card copy and the camera download share: the hooks a worker reaches its owner through, the
// target names of one import, the overwrite question's state, and the thread that ends the task.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "app/core/ProgressProtocol.h"
#include "platform/WorkerThread.h"

namespace vx {

struct TOverwriteAnswer {
  bool Overwrite = false;
  // The remaining existing files of this import get the same answer without a question.
  bool NotShow = false;
};

// How an import worker reaches its owner. Every call may be made from the worker; the owner decides where
// it runs.
struct TImportWorkerHooks {
  // A report with the current file. False: the report did not arrive.
  std::function<bool(int value, const std::string& file)> Report;
  std::function<TOverwriteAnswer(const std::string& fileName)> AskOverwrite;
  std::function<void(const std::string& message)> FolderError;
  // The task's cancel variable; may be null.
  const std::atomic<bool>* Cancel = nullptr;
  // The owner's own stop (it is going away); may be null. Acts like Cancel.
  const std::atomic<bool>* Stop = nullptr;

  bool Cancelled() const { return (Cancel && Cancel->load()) || (Stop && Stop->load()); }
};

std::string WithDelimiter(std::string path);
// The system's words for an error number.
std::string ErrorText(int error);

// "IMG_0001.JPG" and 2 give "IMG_0001 (2).JPG".
std::string NumberedName(const std::string& name, int number);

// Target names of one import: a name never goes to two files of the import, and never to a file the
// import wrote itself (known by device and inode, so a case-blind folder's other spellings count too).
class TImportNames {
 public:
  // Folder ends with "/".
  explicit TImportNames(std::string folder) : folder_(std::move(folder)) {}
  struct TPick {
    std::string Name;
    bool Exists = false;   // a file of that name was there before the import
    struct stat Found {};  // that file, when it was
  };
  TPick Pick(const std::string& leaf);
  void Wrote(uint64_t device, uint64_t inode) { written_.insert({device, inode}); }

 private:
  std::string folder_;
  std::set<std::string> claimed_;
  std::set<std::pair<uint64_t, uint64_t>> written_;
};

// The overwrite question of one import: asked for each existing file until the user ticks "do not ask";
// with nobody to ask, an existing file is never replaced.
class TOverwriteChoice {
 public:
  bool MayReplace(const TImportWorkerHooks& hooks, const std::string& name);

 private:
  bool notShow_ = false;
  bool overwrite_ = true;
};

// An import thread: runs its body on a worker with hooks that reach the owner through the dispatcher
// (the question and the folder error on the owner's thread; an answer that cannot be delivered, because
// the owner is waiting for the thread to end, means no overwrite), then ends the task with the final 201
// and, when that report was taken, the end step. Derived classes call StopAndJoin in their destructor,
// before their own members go.
class TImportWorker {
 public:
  TImportWorker(platform::Dispatcher& owner, TProgressProtocol& protocol, uint64_t taskId,
                TReportRoutine routine, std::function<TOverwriteAnswer(const std::string& fileName)> ask,
                std::function<void(const std::string& message)> folderError, std::function<void()> endStep);
  virtual ~TImportWorker();
  TImportWorker(const TImportWorker&) = delete;
  TImportWorker& operator=(const TImportWorker&) = delete;

  void Join() { worker_.Join(); }
  bool Finished() const { return worker_.Finished(); }

 protected:
  void Run(std::function<void(const TImportWorkerHooks& hooks)> body);
  // An owner going away does not wait for the rest of the import.
  void StopAndJoin();

 private:
  platform::Dispatcher& owner_;
  TProgressProtocol& protocol_;
  uint64_t taskId_;
  TReportRoutine routine_;
  std::function<TOverwriteAnswer(const std::string&)> ask_;
  std::function<void(const std::string&)> folderError_;
  std::function<void()> endStep_;
  std::atomic<bool> stop_{false};
  platform::WorkerThread worker_;
};

}  // namespace vx
