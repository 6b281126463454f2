// Per-row progress of the image operations.
#include "imaging/operations/ImageProcProgress.h"

#include "imaging/buffer/Numeric.h"

namespace vx {

// With y1 = 0 and lastRow = 9, each row adds 100 / 9.5, about 10.53: row 0 reports 10 and row 9
// reports 105. The + 0.5 keeps a one-row range from dividing by zero.
TVxRowProgress::TVxRowProgress(int y1, int lastRow, void* Sender, const TVxProgressEvent& OnProgress)
    : fY1(y1), fPer1(100.0 / ((lastRow - y1) + 0.5)), fSender(Sender), fOnProgress(OnProgress) {}

int TVxRowProgress::PerAfter(int r) const {
  return static_cast<int>(Trunc((r - fY1 + 1) * fPer1));
}

void TVxRowProgress::RowDone(int r) const {
  if (fOnProgress) {
    fOnProgress(fSender, PerAfter(r));
  }
}

}  // namespace vx
