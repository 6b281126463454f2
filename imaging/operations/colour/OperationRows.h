// Region clipping and per-row progress shared by the colour and enhancement loops.
#pragma once

#include <algorithm>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/Numeric.h"

namespace vx {

// (x1, y1)-(x2, y2) with x2 and y2 exclusive, clipped to the image; empty when nothing is left.
struct TRowRegion {
  int x1 = 0;
  int y1 = 0;
  int lastCol = -1;
  int lastRow = -1;

  TRowRegion(int W, int H, int X1, int Y1, int X2, int Y2)
      : x1(std::max(0, X1)),
        y1(std::max(0, Y1)),
        lastCol(std::min(X2, W) - 1),
        lastRow(std::min(Y2, H) - 1) {}
  bool Empty() const { return lastCol < x1 || lastRow < y1; }
  int Width() const { return lastCol - x1 + 1; }
};

// The common per-row report: after row r, Trunc((r - y1 + 1) * 100 / (N + 0.5)) with N = last row - y1,
// so the last rows pass 100 a little.
class TCommonRowProgress {
 public:
  TCommonRowProgress(const TRowRegion& Region, void* Sender, const TVxProgressEvent& OnProgress)
      : fY1(Region.y1),
        fPer1(100.0 / (Region.lastRow - Region.y1 + 0.5)),
        fSender(Sender),
        fOnProgress(OnProgress) {}
  void RowDone(int r) const {
    if (fOnProgress) {
      fOnProgress(fSender, static_cast<int>(Trunc((r - fY1 + 1) * fPer1)));
    }
  }

 private:
  int fY1;
  double fPer1;
  void* fSender;
  const TVxProgressEvent& fOnProgress;
};

}  // namespace vx
