// Sharpen, blur, the automatic fixes and crop as processor operations.
#include <cmath>

#include "imaging/operations/ImageProc.h"
#include "imaging/operations/OperationRun.h"
#include "imaging/operations/enhance/Enhance.h"

namespace vx {

void TImageProc::Sharpen(int Intensity, int Neighbourhood) {
  // A negative window stops here, before RunImageOperation is reached.
  if (Neighbourhood < 0) {
    return;
  }
  // The braced list is the format set passed to RunImageOperation; the lambda hands the region
  // corners on, and SharpenBitmap's result is dropped.
  RunImageOperation(*this, {vx24RGB}, OperationCaption("Sharpen %d, %d", Intensity, Neighbourhood),
                    [&](TVxBitmap& b, int x1, int y1, int x2, int y2) {
                      SharpenBitmap(b, Intensity, Neighbourhood, x1, y1, x2, y2, this, fOnProgress);
                    });
}

void TImageProc::Blur(double radius) {
  // NaN is the only radius refused here; zero and negative radii go through, and BlurBitmap leaves
  // the image unchanged for them.
  if (std::isnan(radius)) {
    return;
  }
  RunImageOperation(*this, {vx8g, vx24RGB}, "Blur " + FixedText(radius),
                    [&](TVxBitmap& b, int, int, int, int) { BlurBitmap(b, radius, this, fOnProgress); });
}

void TImageProc::AutoImageEnhance1(int SubsampledSize, int Slope, int Cut, int Neightbour) {
  // The header's rules plus a Slope below 90; failing arguments return before any operation runs.
  if (SubsampledSize <= 0 || Slope <= 0 || Slope >= 90 || Cut < 0 || Neightbour < 0) {
    return;
  }
  RunImageOperation(
      *this, {vx24RGB},
      OperationCaption("AutoImageEnhance1 %d, %d, %d, %d", SubsampledSize, Slope, Cut, Neightbour),
      [&](TVxBitmap& b, int, int, int, int) {
        AutoImageEnhance1Bitmap(b, SubsampledSize, Slope, Cut, Neightbour, this, fOnProgress);
      });
}

void TImageProc::WhiteBalance_GrayWorld() {
  RunImageOperation(*this, {vx24RGB}, "WhiteBalance_GrayWorld", [&](TVxBitmap& b, int, int, int, int) {
    WhiteBalanceGrayWorldBitmap(b, this, fOnProgress);
  });
}

void TImageProc::ConvertToGray() {
  RunImageOperation(*this, {vx24RGB}, "ConvertToGray", [&](TVxBitmap& b, int x1, int y1, int x2, int y2) {
    ConvertToGrayBitmap(b, x1, y1, x2, y2, this, fOnProgress);
  });
}

void TImageProc::Colorize(int hue, int saturation, double luminosity) {
  // Arguments pass on unchecked; HSVToRGB clamps saturation and level itself.
  RunImageOperation(*this, {vx8p, vx24RGB},
                    OperationCaption("Colorize %d, %d, ", hue, saturation) + FixedText(luminosity),
                    [&](TVxBitmap& b, int, int, int, int) {
                      ColorizeBitmap(b, hue, saturation, luminosity, this, fOnProgress);
                    });
}

void TImageProc::Crop(int x1, int y1, int x2, int y2) {
  // An empty format set: crop takes any format.
  if (!CheckAttachedBitmap({})) {
    return;
  }
  TVxBitmap& image = *fVxBitmap;
  const int W = image.Width();
  const int H = image.Height();
  // The same rectangle test as CropBitmap, done first so a refused rectangle saves no undo step.
  // These coordinates are inclusive, unlike the exclusive x2, y2 of the region operations.
  if (x1 < 0 || y1 < 0 || x2 >= W || y2 >= H || x2 < x1 || y2 < y1 ||
      (x1 == 0 && y1 == 0 && x2 == W - 1 && y2 == H - 1)) {
    return;
  }
  if (fAutoUndo) {
    SaveUndoCaptioned(OperationCaption("Crop %d, %d, %d, %d", x1, y1, x2, y2), vxuImage);
  }
  CropBitmap(image, x1, y1, x2, y2);
  Update();
  DoFinishWork();
}

}  // namespace vx
