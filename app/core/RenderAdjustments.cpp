// The quick fixes as operations of the image processor.
#include "app/core/RenderAdjustments.h"

#include "imaging/operations/ImageProc.h"

namespace vx {

// Compares exactly against the same neutral values that ApplyAdjustments tests (gamma 1.0,
// temperature 6500, zero for the rest), so a true result means ApplyAdjustments would call no
// operation at all.
bool AdjustmentsNeutral(const TRenderOptions& r) {
  return r.Gamma == 1.0 && r.Brightness == 0 && r.Contrast == 0 && r.RChannel == 0 && r.GChannel == 0 &&
         r.BChannel == 0 && r.Luminance == 0 && r.Saturation == 0 && r.Tint == 0 && r.Sharpness == 0 &&
         r.Temperature == 6500;
}

void ApplyAdjustments(TImageProc& proc, const TRenderOptions& r) {
  // The steps run in this fixed order, each on the result of the one before, so moving one changes
  // the pixels; preview and save share this order only by both calling here.
  if (r.Gamma != 1.0) {
    proc.GammaCorrect(r.Gamma, {vxcRed, vxcGreen, vxcBlue});
  }
  if (r.Brightness != 0 || r.Contrast != 0) {
    proc.AdjustBrightnessContrastSaturation(r.Brightness, r.Contrast, 0);
  }
  if (r.RChannel != 0 || r.GChannel != 0 || r.BChannel != 0) {
    proc.IntensityRGBAll(r.RChannel, r.GChannel, r.BChannel);
  }
  if (r.Temperature != 6500) {
    proc.AdjustTemperature(r.Temperature);
  }
  if (r.Tint != 0) {
    proc.AdjustTint(r.Tint);
  }
  if (r.Luminance != 0 || r.Saturation != 0) {
    // The first argument to HSLvar is always 0; only saturation and luminance come from the
    // record.
    proc.HSLvar(0, r.Saturation, r.Luminance);
  }
  if (r.Sharpness != 0) {
    proc.Sharpen(r.Sharpness, 4);
  }
}

// Any effect value other than these four falls to default and leaves the image untouched.
void ApplyRenderEffect(TImageProc& proc, TRenderEffect effect) {
  switch (effect) {
    case reAutoEn:
      proc.AutoImageEnhance1(60, 20, 25, 2);
      break;
    case reAutoWB:
      proc.WhiteBalance_GrayWorld();
      break;
    case reBW:
      proc.ConvertToGray();
      break;
    case reSepia:
      proc.Colorize(40, 50, 1.1);
      break;
    default:
      break;
  }
}

// Enhancement runs before white balance, and both run before the colour effect; black and white
// and sepia can never both apply because ImageEffect holds one value.
void ApplyAutomaticFixes(TImageProc& proc, const TRenderOptions& r) {
  if (r.AutoEnhance) {
    ApplyRenderEffect(proc, reAutoEn);
  }
  if (r.AutoWB) {
    ApplyRenderEffect(proc, reAutoWB);
  }
  if (r.ImageEffect == ieBW) {
    ApplyRenderEffect(proc, reBW);
  } else if (r.ImageEffect == ieSepia) {
    ApplyRenderEffect(proc, reSepia);
  }
}

}  // namespace vx
