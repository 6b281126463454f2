// The quick fixes of a TRenderOptions record applied to an image: one order for the preview on screen and
// the saved files, so a saved photo shows what the preview showed.
#pragma once

#include "app/core/ImpTypes.h"

namespace vx {

class TImageProc;

// Every adjustment at its neutral value (the automatic fixes, the effect and the rotation do not count).
bool AdjustmentsNeutral(const TRenderOptions& r);

// Gamma, brightness and contrast, the three channels, temperature, tint, saturation and luminance,
// sharpness: each only when it is not neutral.
void ApplyAdjustments(TImageProc& proc, const TRenderOptions& r);

// Auto enhance, auto white balance, then black and white or sepia, as the record asks.
void ApplyAutomaticFixes(TImageProc& proc, const TRenderOptions& r);

// One effect of the effect thread.
void ApplyRenderEffect(TImageProc& proc, TRenderEffect effect);

}  // namespace vx
