// Preview of the adjustments inside the drawn rectangle of the view's back buffer.
#include "workspace/single/RenderEngine.h"

#include <cmath>

#include "app/core/Additional.h"
#include "app/core/RenderAdjustments.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/ImageProc.h"

namespace vx {

// Applies the record's adjustments to the view's back buffer, but only inside the rectangle where
// the photo is drawn. The free functions map the Edit tab's sliders to the record and back.
// RenderBarRange gives each slider's limits. SetRenderBar and RenderBarPosition convert between
// positions and record values: gamma position 150 gives 1.5, and temperature position 65 gives
// 6500. RenderBarHint turns the record value into the tooltip text. BuildEditTab and
// ShowRenderOptions read these functions, and BarChanged writes through them, so a change of scale
// here changes every slider.
void TRenderEngine::RenderEffects(TVxBitmap& Buffer, const QRect& Drawn) const {
  if (AdjustmentsNeutral(RenderOptions)) {
    return;
  }
  const QRect inside = Drawn.intersected(QRect(0, 0, Buffer.Width(), Buffer.Height()));
  if (inside.isEmpty()) {
    return;
  }
  // When the photo covers the whole buffer, it is adjusted in place and no copy is needed.
  if (inside.width() == Buffer.Width() && inside.height() == Buffer.Height()) {
    ApplyAdjustments(*TImageProc::CreateFromBitmap(&Buffer), RenderOptions);
    return;
  }
  // Only the photo's own pixels: an operation that looks at the whole image (contrast, sharpening at the
  // edge) must not see the letterbox.
  TVxBitmap part;
  // If the part cannot be allocated, the preview shows the photo unadjusted for this paint.
  if (!part.Allocate(inside.width(), inside.height(), Buffer.PixelFormat())) {
    return;
  }
  Buffer.CopyRectTo(part, inside.x(), inside.y(), 0, 0, inside.width(), inside.height());
  ApplyAdjustments(*TImageProc::CreateFromBitmap(&part), RenderOptions);
  part.CopyRectTo(Buffer, 0, 0, inside.x(), inside.y(), inside.width(), inside.height());
}

TRenderBarRange RenderBarRange(TRenderBar bar) {
  switch (bar) {
    case rbGamma: return {30, 200};
    case rbBrightness: return {-83, 150};
    case rbContrast: return {-60, 60};
    case rbLuminance: return {-25, 25};
    case rbSaturation: return {-100, 100};
    // Temperature positions are in hundreds, so the slider limits 10 to 200 stand for record
    // values 1000 to 20000.
    case rbTemperature: return {10, 200};
    case rbTint: return {-180, 180};
    case rbSharpness: return {0, 10};
    case rbRed:
    case rbGreen:
    case rbBlue: return {-255, 255};
  }
  return {0, 0};
}

void SetRenderBar(TRenderOptions& r, TRenderBar bar, int position) {
  switch (bar) {
    case rbGamma: r.Gamma = position / 100.0; break;
    case rbBrightness: r.Brightness = position; break;
    case rbContrast: r.Contrast = position; break;
    case rbLuminance: r.Luminance = position; break;
    case rbSaturation: r.Saturation = position; break;
    case rbTemperature: r.Temperature = position * 100; break;
    case rbTint: r.Tint = position; break;
    case rbSharpness: r.Sharpness = position; break;
    case rbRed: r.RChannel = position; break;
    case rbGreen: r.GChannel = position; break;
    case rbBlue: r.BChannel = position; break;
  }
}

int RenderBarPosition(const TRenderOptions& r, TRenderBar bar) {
  switch (bar) {
    case rbGamma: return static_cast<int>(std::lround(r.Gamma * 100));
    case rbBrightness: return r.Brightness;
    case rbContrast: return r.Contrast;
    case rbLuminance: return r.Luminance;
    case rbSaturation: return r.Saturation;
    // Integer division drops the remainder, so a record temperature of 6550 shows as position 65,
    // and writing that position back stores 6500.
    case rbTemperature: return r.Temperature / 100;
    case rbTint: return r.Tint;
    case rbSharpness: return r.Sharpness;
    case rbRed: return r.RChannel;
    case rbGreen: return r.GChannel;
    case rbBlue: return r.BChannel;
  }
  return 0;
}

std::string RenderBarHint(const TRenderOptions& r, TRenderBar bar) {
  switch (bar) {
    case rbGamma: return FormatFloatDot("0.##########", r.Gamma);
    case rbTemperature: return std::to_string(r.Temperature);
    default: return std::to_string(RenderBarPosition(r, bar));
  }
}

}  // namespace vx
