// Progress of image operations: the shared per-row report and the relay of worker progress to the waiter.
#pragma once

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/ProgressRelay.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// The common per-row report: after row r of y1 .. lastRow, Trunc ((r - y1 + 1) x 100 / (N + 0.5)) with
// N = lastRow - y1. The last rows pass 100 a little; the end notice reports exactly 100 afterwards.
class TVxRowProgress {
 public:
  TVxRowProgress(int y1, int lastRow, void* Sender, const TVxProgressEvent& OnProgress);
  void RowDone(int r) const;
  // The value RowDone (r) reports.
  int PerAfter(int r) const;

 private:
  int fY1;
  double fPer1;
  void* fSender;
  TVxProgressEvent fOnProgress;
};

}  // namespace vx
