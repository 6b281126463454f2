// Target sizes of a resample request and the fitting of an image into an area.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/resample/Resample.h"

namespace vx {

// Picks the side that decides the scale: without Cover, the side whose image-to-area ratio is
// larger, so the whole image fits; with Cover the other one, so the area is filled. The scale is
// used only when CanShrink or CanStretch permits it, and the other side follows by the same ratio.
// Example: image 200 x 100 in area 100 x 100, no Cover: width ratio 2 beats 1, scale 0.5 gives 100
// x 50, and CenterV adds 25 to Top.
TVxFitRect FitRectInArea(int ImageW, int ImageH, int AreaW, int AreaH, int AreaLeft, int AreaTop, bool Cover,
                         bool CanShrink, bool CanStretch, bool CenterH, bool CenterV) {
  TVxFitRect r;
  r.Left = AreaLeft;
  r.Top = AreaTop;
  // With any zero side the rectangle is empty at the area's top-left corner.
  if (ImageW == 0 || ImageH == 0 || AreaW == 0 || AreaH == 0) {
    return r;
  }
  int newW = ImageW;
  int newH = ImageH;
  bool widthDecides = (static_cast<double>(ImageW) / AreaW > static_cast<double>(ImageH) / AreaH) != Cover;
  bool allowed =
      widthDecides ? (ImageW > AreaW ? CanShrink : CanStretch) : (ImageH > AreaH ? CanShrink : CanStretch);
  if (allowed) {
    double ratio = widthDecides ? static_cast<double>(AreaW) / ImageW : static_cast<double>(AreaH) / ImageH;
    newW = RoundToInt(ImageW * ratio);
    newH = RoundToInt(ImageH * ratio);
  }
  if (CenterH) {
    r.Left += static_cast<int>(Trunc(AreaW / 2.0 - newW / 2.0));
  }
  if (CenterV) {
    r.Top += static_cast<int>(Trunc(AreaH / 2.0 - newH / 2.0));
  }
  r.Right = r.Left + newW;
  r.Bottom = r.Top + newH;
  return r;
}

void FitSizeInArea(int ImageW, int ImageH, int AreaW, int AreaH, int& ResultW, int& ResultH) {
  TVxFitRect r = FitRectInArea(ImageW, ImageH, AreaW, AreaH, 0, 0, false, true, true, false, false);
  ResultW = r.Right - r.Left;
  ResultH = r.Bottom - r.Top;
}

// A side of -1 follows from the other by the source's aspect, 0 keeps the source side, and any
// other negative side is taken by its size. Keeping the aspect is dropped when either side was not
// positive. Example: W -1, H 50, source 200 x 100 gives W 100.
void CalcResampleSize(int& W, int& H, int SrcW, int SrcH, bool KeepAspect) {
  if (SrcW <= 0 || SrcH <= 0 || (W < 0 && H < 0)) {
    // No size follows from two negative sides: keep the source's.
    W = SrcW > 0 ? SrcW : 1;
    H = SrcH > 0 ? SrcH : 1;
    return;
  }
  if (W < 1 || H < 1) {
    KeepAspect = false;
  }
  if (W == -1) {
    // The 64-bit product cannot overflow; the result is capped at the largest int.
    W = static_cast<int>(std::min<int64_t>(int64_t{H} * SrcW / SrcH, std::numeric_limits<int>::max()));
  } else if (W == 0) {
    W = SrcW;
  } else if (W < 0) {
    // The smallest int has no positive counterpart, so it maps to the largest.
    W = W == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -W;
  }
  if (W < 1) {
    W = 1;
  }
  if (H == -1) {
    H = static_cast<int>(std::min<int64_t>(int64_t{W} * SrcH / SrcW, std::numeric_limits<int>::max()));
  } else if (H == 0) {
    H = SrcH;
  } else if (H < 0) {
    H = H == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -H;
  }
  if (H < 1) {
    H = 1;
  }
  if (KeepAspect) {
    // The source is fitted inside the W x H box; FitSizeInArea may shrink and stretch, so one side
    // usually ends up smaller than asked.
    FitSizeInArea(SrcW, SrcH, W, H, W, H);
  }
}

}  // namespace vx
