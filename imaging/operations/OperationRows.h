// Region clipping shared by the colour and enhancement loops.
#pragma once

#include <algorithm>

#include "imaging/operations/ImageProcProgress.h"

namespace vx {

// (x1, y1)-(x2, y2) with x2 and y2 exclusive, clipped to the image on all four sides (a negative corner
// never reaches outside a row); empty when nothing is left. Progress goes through TVxRowProgress.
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

}  // namespace vx
