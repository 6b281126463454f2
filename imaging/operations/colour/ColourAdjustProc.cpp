// The colour adjustments as processor operations.
#include <cmath>

#include "imaging/operations/ImageProc.h"
#include "imaging/operations/colour/ColourAdjust.h"
#include "imaging/operations/OperationRun.h"

namespace vx {

// A non-finite, zero or negative gamma returns before RunImageOperation. In that case
// BeginImageProcessing, EndImageProcessing and DoFinishWork are not called at all.
void TImageProc::GammaCorrect(double Gamma, TVxChannels Channel) {
  if (!std::isfinite(Gamma) || Gamma <= 0.0) {
    return;
  }
  // The lambda captures by reference, which works because RunImageOperation calls it before it
  // returns. The region corners are ignored because GammaCorrectBitmap always works on the whole
  // bitmap it is given.
  RunImageOperation(*this, {vx24RGB, vx48RGB}, "GammaCorrect", [&](TVxBitmap& b, int, int, int, int) {
    GammaCorrectBitmap(b, Gamma, Channel, this, fOnProgress);
  });
}

void TImageProc::AdjustBrightnessContrastSaturation(int Brightness, int Contrast, int Saturation) {
  // These are the same ranges AdjustBrightnessContrastSaturationBitmap rejects. Checking them here
  // keeps an out-of-range call from starting the begin/end protocol.
  if (Contrast < -100 || Contrast > 100 || Saturation < -100) {
    return;
  }
  // The caption carries the three arguments: 10, -20, 0 gives "AdjustBrightnessContrastSaturation
  // 10, -20, 0".
  RunImageOperation(
      *this, {vx24RGB},
      OperationCaption("AdjustBrightnessContrastSaturation %d, %d, %d", Brightness, Contrast, Saturation),
      [&](TVxBitmap& b, int, int, int, int) {
        AdjustBrightnessContrastSaturationBitmap(b, Brightness, Contrast, Saturation, this, fOnProgress);
      });
}

void TImageProc::IntensityRGBAll(int r, int g, int b) {
  // There is no range check, because IntensityRGBAllBitmap clamps every sum to a byte. This loop,
  // unlike gamma, passes the processor's region on.
  RunImageOperation(*this, {vx24RGB}, OperationCaption("IntensityRGBAll %d, %d, %d", r, g, b),
                    [&](TVxBitmap& bmp, int x1, int y1, int x2, int y2) {
                      IntensityRGBAllBitmap(bmp, r, g, b, x1, y1, x2, y2, this, fOnProgress);
                    });
}

void TImageProc::AdjustTemperature(int temperature) {
  // The temperature needs no check here, because TemperatureColour clamps it to 1000..40000.
  RunImageOperation(*this, {vx24RGB}, "AdjustTemperature", [&](TVxBitmap& b, int x1, int y1, int x2, int y2) {
    AdjustTemperatureBitmap(b, temperature, x1, y1, x2, y2, this, fOnProgress);
  });
}

void TImageProc::AdjustTint(int Amount) {
  RunImageOperation(
      *this, {vx24RGB}, OperationCaption("AdjustTint %d", Amount),
      [&](TVxBitmap& b, int, int, int, int) { AdjustTintBitmap(b, Amount, this, fOnProgress); });
}

void TImageProc::HSLvar(int oHue, int oSat, int oLum) {
  // The region corners are passed through, so only the clipped rectangle is converted.
  RunImageOperation(*this, {vx24RGB}, OperationCaption("HSLvar %d, %d, %d", oHue, oSat, oLum),
                    [&](TVxBitmap& b, int x1, int y1, int x2, int y2) {
                      HSLvarBitmap(b, oHue, oSat, oLum, x1, y1, x2, y2, this, fOnProgress);
                    });
}

}  // namespace vx
