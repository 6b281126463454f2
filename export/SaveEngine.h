// The one batch save engine: deals a batch's photos out to one save thread per processor, counts their
// progress steps into the frame that started the batch and ends the frame's task after the last thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/core/FileFailures.h"
#include "app/core/ImpTypes.h"

namespace vx {

class TProgressProtocol;
class TMemoryBudget;
struct TSaveBatchData;
namespace platform {
class Dispatcher;
}

// How a batch ended, for the frame's end step.
struct TSaveBatchResult {
  uint64_t BatchId = 0;
  int Files = 0;
  // Photos that could not be loaded, processed or written.
  int Failed = 0;
  // Each of them and why, in the batch's order.
  std::vector<TFileFailure> Failures;
  // The save folder could not be created: nothing was saved.
  bool FolderError = false;
  bool Cancelled = false;
};

// What the user is told at the end of a batch: "Cant create folder with such name!" when the save
// folder could not be made; when photos failed, each of them by name under its reason ("2 photos were
// not saved: Permission denied."), reasons in the batch's order; else nothing.
std::string SaveBatchMessage(const TSaveBatchResult& Result);

class TSaveEngine {
 public:
  // Always throws: the one engine comes from GetSave.
  TSaveEngine();
  ~TSaveEngine();
  TSaveEngine(const TSaveEngine&) = delete;
  TSaveEngine& operator=(const TSaveEngine&) = delete;

  // The process-wide engine, made on first use on the GUI thread, telling the end message in a box
  // until a frame sets its own end handler; FreeSave cancels a running batch, waits for its threads
  // and frees it (the main window's FreeSaveEngine).
  static TSaveEngine& GetSave();
  static void FreeSave();
  // An engine whose threads report through Owner (a test's dispatcher), with its own memory budget
  // when one is given.
  static std::unique_ptr<TSaveEngine> CreateForTests(platform::Dispatcher& Owner,
                                                     TMemoryBudget* Budget = nullptr);

  // The frame shown last: a new batch shows its progress there. A frame going away calls
  // ForgetHandles; a running batch then reports to nobody.
  void SetHandles(TProgressProtocol* Frame);
  void ForgetHandles(TProgressProtocol* Frame);

  // Batches with quick fixes, of one photo or several.
  bool SaveFile(const std::string& FileName, const TRenderOptions& ROptions, bool AAll,
                const TWatermarksArray& WArray);
  bool SaveFiles(const std::vector<std::string>& FilesList, const TRenderOptions& ROptions, bool AAll,
                 const TWatermarksArray& WArray);
  // A batch without quick fixes, with the watermarks of the named template (none for an empty name).
  // A template value that is no number throws before anything starts.
  bool SaveFiles(const std::vector<std::string>& FilesList, const std::string& WatermarkTemplate);
  // Each returns false, starting nothing, while a thread of an earlier batch is still running (a
  // cancelled batch ends only with its last thread) or while the frame runs another task. Each throws
  // std::runtime_error with the message for the user, starting nothing, when the watermarks cannot be
  // drawn within the save threads' memory (WatermarksRefusal).

  // A thread of the current batch has not yet reported its end.
  bool Running() const;
  // Cancels the running batch and waits for its threads (closing the program).
  void CancelAndWait();

  // Runs on the GUI thread after a batch ended, posted (never inside a thread's blocking call).
  void SetOnBatchEnded(std::function<void(const TSaveBatchResult&)> Handler) {
    FOnBatchEnded = std::move(Handler);
  }
  const TSaveBatchResult& LastResult() const { return FLastResult; }
  // The number of the batch started last (0 before the first).
  uint64_t BatchId() const { return FBatchId; }

  // Parts of Count photos over Processors threads: (first, size) in list order.
  static std::vector<std::pair<int, int>> SplitParts(int Count, int Processors);
  // The batch's percentage after Steps of 5 x Count steps, halves to even.
  static int ProgressPercent(int64_t Steps, int64_t Count);

 private:
  struct TPrivate {};
  struct TBatch;

 public:
  TSaveEngine(TPrivate, platform::Dispatcher* Owner, TMemoryBudget* Budget);

 private:
  bool StartBatch(const std::vector<std::string>& FilesList, std::shared_ptr<TSaveBatchData> Data);
  void FinishFilePart(uint64_t Batch);
  void FinishAllFiles(uint64_t Batch);
  void EndBatch();
  void JoinThreads();

  std::unique_ptr<platform::Dispatcher> FOwnDispatcher;
  platform::Dispatcher* FOwner;
  TMemoryBudget* FBudget;
  TProgressProtocol* FFrame = nullptr;
  std::unique_ptr<TBatch> FBatch;
  uint64_t FBatchId = 0;
  TSaveBatchResult FLastResult;
  std::function<void(const TSaveBatchResult&)> FOnBatchEnded;
};

}  // namespace vx
