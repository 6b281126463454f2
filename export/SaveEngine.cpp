// The batch save engine: batches, parts, progress steps, the end of a batch and the engine's lifetime.
#include "export/SaveEngine.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "app/core/Additional.h"
#include "app/core/OptionsUnit.h"
#include "app/core/ProgressProtocol.h"
#include "export/MemoryBudget.h"
#include "export/SaveThread.h"
#include "export/TemplateWatermarks.h"
#include "platform/FileOps.h"
#include "platform/OwnTemporaries.h"
#include "platform/WorkerThread.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/GuiDispatcher.h"
#include "watermarks/render/WatermarkDraw.h"

namespace vx {

struct TSaveEngine::TBatch {
  uint64_t Id = 0;
  TProgressProtocol* Frame = nullptr;
  uint64_t TaskId = 0;
  int Count = 0;
  int64_t Steps = 0;
  int ThreadsLeft = 0;
  bool FolderError = false;
  bool Ended = false;
  // The frame's cancel variable while the frame is there; the engine's own stop for closing.
  std::atomic<std::atomic<bool>*> Cancel{nullptr};
  std::atomic<bool> Stop{false};
  // Each photo not saved with its place in the batch, kept in that order: the threads report in any
  // order.
  std::mutex FailureLock;
  std::vector<std::pair<size_t, TFileFailure>> Failures;
  std::vector<std::unique_ptr<platform::WorkerThread>> Threads;

  bool Cancelled() const {
    if (Stop.load()) {
      return true;
    }
    const std::atomic<bool>* c = Cancel.load();
    return c != nullptr && c->load();
  }
};

namespace {

std::unique_ptr<TSaveEngine>& Instance() {
  static std::unique_ptr<TSaveEngine> engine;
  return engine;
}

}  // namespace

std::string SaveBatchMessage(const TSaveBatchResult& Result) {
  if (Result.FolderError) {
    return "Cant create folder with such name!";
  }
  return FailuresByReasonMessage(Result.Failures, [](size_t Count, const std::string& Reason) {
    return CountedPhotos(Count, "not saved", Reason);
  });
}

TSaveEngine::TSaveEngine() : FOwner(nullptr), FBudget(nullptr) {
  throw std::runtime_error("Cant create class TSaveEngine");
}

TSaveEngine::TSaveEngine(TPrivate, platform::Dispatcher* Owner, TMemoryBudget* Budget)
    : FOwner(Owner), FBudget(Budget != nullptr ? Budget : &TMemoryBudget::Process()) {
  if (FOwner == nullptr) {
    FOwnDispatcher = std::make_unique<platform::GuiDispatcher>();
    FOwner = FOwnDispatcher.get();
  }
}

TSaveEngine::~TSaveEngine() {
  // Closing: the frames may already be gone, so nothing more reaches them.
  FOnBatchEnded = nullptr;
  FFrame = nullptr;
  if (FBatch) {
    FBatch->Frame = nullptr;
    FBatch->Cancel = nullptr;
  }
  CancelAndWait();
}

TSaveEngine& TSaveEngine::GetSave() {
  std::unique_ptr<TSaveEngine>& engine = Instance();
  if (!engine) {
    engine = std::make_unique<TSaveEngine>(TPrivate{}, nullptr, nullptr);
    // Until a frame takes the end over, the user still learns what was not saved.
    engine->SetOnBatchEnded([](const TSaveBatchResult& result) {
      const std::string text = SaveBatchMessage(result);
      if (!text.empty()) {
        platform::Dialogs::MessageDlg(nullptr, QString::fromStdString(text), platform::mtError,
                                      platform::mbOK);
      }
    });
  }
  return *engine;
}

void TSaveEngine::FreeSave() {
  Instance().reset();
}

std::unique_ptr<TSaveEngine> TSaveEngine::CreateForTests(platform::Dispatcher& Owner, TMemoryBudget* Budget) {
  return std::make_unique<TSaveEngine>(TPrivate{}, &Owner, Budget);
}

void TSaveEngine::SetHandles(TProgressProtocol* Frame) {
  FFrame = Frame;
}

void TSaveEngine::ForgetHandles(TProgressProtocol* Frame) {
  if (FFrame == Frame) {
    FFrame = nullptr;
  }
  if (FBatch && FBatch->Frame == Frame) {
    // Its cancel variable goes with it: the batch stops on the engine's own flag instead.
    FBatch->Stop = true;
    FBatch->Cancel = nullptr;
    FBatch->Frame = nullptr;
  }
}

bool TSaveEngine::SaveFile(const std::string& FileName, const TRenderOptions& ROptions, bool AAll,
                           const TWatermarksArray& WArray) {
  return SaveFiles(std::vector<std::string>{FileName}, ROptions, AAll, WArray);
}

bool TSaveEngine::SaveFiles(const std::vector<std::string>& FilesList, const TRenderOptions& ROptions,
                            bool AAll, const TWatermarksArray& WArray) {
  auto data = std::make_shared<TSaveBatchData>();
  data->HaveEffects = true;
  data->RenderOptions = ROptions;
  data->ApplyAll = AAll;
  data->WatermarksArray = WArray;
  return StartBatch(FilesList, std::move(data));
}

bool TSaveEngine::SaveFiles(const std::vector<std::string>& FilesList, const std::string& WatermarkTemplate) {
  auto data = std::make_shared<TSaveBatchData>();
  if (!WatermarkTemplate.empty()) {
    data->WatermarksArray = LoadTemplateWatermarks(WatermarkTemplate);
  }
  return StartBatch(FilesList, std::move(data));
}

bool TSaveEngine::Running() const {
  return FBatch && !FBatch->Ended;
}

std::vector<std::pair<int, int>> TSaveEngine::SplitParts(int Count, int Processors) {
  std::vector<std::pair<int, int>> parts;
  const int n = Processors < 1 ? 1 : Processors;
  const int chunk = Count / n;
  int i = 0;
  for (int j = 0; j < n && i < Count; ++j) {
    const int last = chunk == 0 ? i : (j == n - 1 ? Count - 1 : i + chunk - 1);
    parts.emplace_back(i, last - i + 1);
    i = last + 1;
  }
  return parts;
}

int TSaveEngine::ProgressPercent(int64_t Steps, int64_t Count) {
  if (Count <= 0) {
    return 100;
  }
  const int64_t num = Steps * 100;
  const int64_t den = Count * 5;
  int64_t q = num / den;
  const int64_t r2 = (num % den) * 2;
  if (r2 > den || (r2 == den && q % 2 != 0)) {
    ++q;
  }
  return static_cast<int>(q);
}

bool TSaveEngine::StartBatch(const std::vector<std::string>& FilesList,
                             std::shared_ptr<TSaveBatchData> Data) {
  if (Running()) {
    return false;
  }
  JoinThreads();
  if (FFrame != nullptr && FFrame->IsBusy()) {
    return false;
  }
  // Watermarks whose drawing could never fit are refused before any photo is touched.
  const std::string refusal = WatermarksRefusal(Data->WatermarksArray, FBudget->Capacity());
  if (!refusal.empty()) {
    throw std::runtime_error(refusal);
  }
  Data->Settings = TSaveSettings::FromOptions(TOptions::GetOptions());
  std::vector<TSaveJob> jobs = PlanSaveTargets(FilesList, Data->Settings, Data->ApplyAll);

  auto batch = std::make_unique<TBatch>();
  batch->Id = ++FBatchId;
  batch->Count = static_cast<int>(jobs.size());
  if (!Data->ApplyAll && !Data->Settings.ReplaceOriginal && !jobs.empty()) {
    std::error_code ec;
    const std::string folder = Data->Settings.SIFolder;
    std::filesystem::create_directories(folder, ec);
    batch->FolderError = folder.empty() || !std::filesystem::is_directory(folder, ec);
  }
  batch->Frame = FFrame;
  if (FFrame != nullptr) {
    batch->TaskId = FFrame->Start("Saving files", ptSaveFiles);
    batch->Cancel = FFrame->CancelAction();
  }
  FBatch = std::move(batch);
  TBatch* b = FBatch.get();
  if (b->FolderError || jobs.empty()) {
    EndBatch();
    return true;
  }

  // What a killed save (or import, or turn) of ours left in the folders written to, and nobody holds,
  // goes before this batch adds its own; once here, so no thread of the batch sweeps while another
  // writes.
  std::set<std::filesystem::path> folders;
  for (const TSaveJob& job : jobs) {
    const std::filesystem::path folder = job.Case == scApplyAll || job.Case == scReplace
                                             ? platform::FolderOf(platform::FollowLinksForSave(job.Target))
                                             : std::filesystem::path(job.Folder);
    if (folders.insert(folder).second) {
      platform::RemoveOwnLeftovers(folder);
    }
  }

  const std::shared_ptr<const TSaveBatchData> shared = std::move(Data);
  const uint64_t id = b->Id;
  const auto parts = SplitParts(b->Count, GetProcessorCount());
  b->ThreadsLeft = static_cast<int>(parts.size());
  for (const auto& [first, size] : parts) {
    TSaveThreadLinks links;
    links.Step = [this, id] { FOwner->Synchronize([this, id] { FinishFilePart(id); }); };
    const size_t partStart = static_cast<size_t>(first);
    links.Failed = [b, partStart](size_t index, const std::string& source, const std::string& reason) {
      const size_t place = partStart + index;
      std::lock_guard<std::mutex> lock(b->FailureLock);
      const auto at = std::upper_bound(b->Failures.begin(), b->Failures.end(), place,
                                       [](size_t p, const auto& failure) { return p < failure.first; });
      b->Failures.insert(at, {place, TFileFailure{source, reason}});
    };
    links.Cancelled = [b] { return b->Cancelled(); };
    links.Budget = FBudget;
    auto thread = std::make_shared<TSaveThread>(
        std::vector<TSaveJob>(jobs.begin() + first, jobs.begin() + first + size), shared, std::move(links));
    auto worker = std::make_unique<platform::WorkerThread>(*FOwner);
    platform::WorkerThread::Item item = [this, id, thread] {
      try {
        thread->Execute();
      } catch (...) {
        // Each photo traps its own errors; nothing else may keep the end from being reported.
      }
      FOwner->Synchronize([this, id] { FinishAllFiles(id); });
    };
    worker->Start({std::move(item)});
    b->Threads.push_back(std::move(worker));
  }
  return true;
}

void TSaveEngine::FinishFilePart(uint64_t Batch) {
  if (!FBatch || FBatch->Id != Batch || FBatch->Ended) {
    return;
  }
  TBatch& b = *FBatch;
  ++b.Steps;
  const int value = ProgressPercent(b.Steps, b.Count);
  // A full bar before the last thread ended would end the frame's task early.
  if (value != 100 && b.Frame != nullptr) {
    TProgressReport report;
    report.TaskId = b.TaskId;
    report.Value = value;
    b.Frame->Report(rrSave, report);
  }
}

void TSaveEngine::FinishAllFiles(uint64_t Batch) {
  if (!FBatch || FBatch->Id != Batch || FBatch->Ended) {
    return;
  }
  if (--FBatch->ThreadsLeft == 0) {
    EndBatch();
  }
}

void TSaveEngine::EndBatch() {
  TBatch& b = *FBatch;
  b.Ended = true;
  // The watermarks kept for the batch's next photo have no next photo now.
  FreeWatermarkDrawCache();
  TSaveBatchResult result;
  result.BatchId = b.Id;
  result.Files = b.Count;
  {
    std::lock_guard<std::mutex> lock(b.FailureLock);
    for (const auto& [place, failure] : b.Failures) {
      result.Failures.push_back(failure);
    }
  }
  result.Failed = static_cast<int>(result.Failures.size());
  result.FolderError = b.FolderError;
  result.Cancelled = b.Cancelled();
  FLastResult = result;
  if (b.Frame != nullptr) {
    TProgressReport report;
    report.TaskId = b.TaskId;
    report.Value = 100;
    report.Final = true;
    b.Frame->Report(rrSave, report);
  }
  if (FOnBatchEnded) {
    FOwner->Post([handler = FOnBatchEnded, result] { handler(result); });
  }
}

void TSaveEngine::JoinThreads() {
  if (!FBatch) {
    return;
  }
  for (auto& worker : FBatch->Threads) {
    worker->Join();
  }
  FBatch->Threads.clear();
}

void TSaveEngine::CancelAndWait() {
  if (!FBatch) {
    return;
  }
  FBatch->Stop = true;
  JoinThreads();
  if (!FBatch->Ended) {
    // The threads' last reports were refused while the engine waited for them.
    EndBatch();
  }
}

}  // namespace vx
