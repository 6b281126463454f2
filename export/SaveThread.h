// One save thread's part of a batch: each photo loaded upright at full size, resized, fixed,
// watermarked and written to its target in one go, with five progress steps a photo.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/ImpTypes.h"
#include "export/MemoryBudget.h"
#include "export/SaveSettings.h"
#include "export/SaveTargets.h"

namespace vx {

class TVxBitmap;
class TImageIO;
class TImageProc;

// What every thread of a batch reads; fixed before the first thread starts.
struct TSaveBatchData {
  TSaveSettings Settings;
  bool HaveEffects = false;
  TRenderOptions RenderOptions;
  bool ApplyAll = false;
  TWatermarksArray WatermarksArray;
};

// How a thread talks to its batch. Step reports one progress step; Failed tells of a photo that was
// not saved: its place in the thread's part, its path and why. Cancelled is polled between steps;
// Budget admits each photo into memory.
struct TSaveThreadLinks {
  std::function<void()> Step;
  std::function<void(size_t Index, const std::string& Source, const std::string& Reason)> Failed;
  std::function<bool()> Cancelled;
  TMemoryBudget* Budget = nullptr;
};

class TSaveThread {
 public:
  TSaveThread(std::vector<TSaveJob> FList, std::shared_ptr<const TSaveBatchData> Data,
              TSaveThreadLinks Links);
  ~TSaveThread();
  TSaveThread(const TSaveThread&) = delete;
  TSaveThread& operator=(const TSaveThread&) = delete;

  // Every photo of the part, in order, until the batch is cancelled.
  void Execute();

 private:
  bool Cancelled() const;
  // Waits for room in the memory budget unless what the thread holds already covers the photo; false
  // when the batch was cancelled meanwhile.
  bool Admit(const TSaveJob& Job);
  void Attach(TVxBitmap* Bitmap);
  void FreeBuffers();
  void ProcessFile(size_t Index, const TSaveJob& Job);
  void ResizeImage();
  void ApplyAutoEffects();
  void DrawWatermarks();
  void ApplyAdjustments();
  // False when the photo was not written (cancelled, or the writer failed; FReason then tells why).
  bool SaveImage(const TSaveJob& Job);
  bool SaveOverSource(const TSaveJob& Job);
  bool SaveAsNewFile(const TSaveJob& Job);
  // FReason := why the photo could not be written (Error: the system's error number, or 0); false.
  bool Fail(int Error);
  // Width and height from the file's header without decoding it; 0 x 0 when it cannot be read.
  void PeekSize(const TSaveJob& Job, int64_t& Width, int64_t& Height);

  std::vector<TSaveJob> FList;
  std::shared_ptr<const TSaveBatchData> FData;
  TSaveThreadLinks FLinks;
  // The decoded photo, and the resized one; Current is the one the steps work on.
  std::unique_ptr<TVxBitmap> Image;
  std::unique_ptr<TVxBitmap> Resized;
  TVxBitmap* Current = nullptr;
  std::unique_ptr<TImageIO> IO;
  std::unique_ptr<TImageProc> Proc;
  std::string FReason;
  TMemoryReservation FHeld;
  uint64_t FHeldBytes = 0;
};

// The resize rules: Resample(width, height, keep ratio) for each resampling step of a W x H photo, -1
// for a side that follows the other; CurrentHeight is the photo's height after the steps so far.
void ForEachResizeStep(const TSaveSettings& Settings, int W, int H, const std::function<int()>& CurrentHeight,
                       const std::function<void(int, int, bool)>& Resample);

// The resize step alone: the photo attached to Proc resampled in place by the settings' resize rules.
void ResizeForSave(TImageProc& Proc, const TSaveSettings& Settings);

}  // namespace vx
