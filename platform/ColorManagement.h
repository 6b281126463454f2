// The colour-management module: opened profiles, transforms between two of them and row translation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::platform {

// The colour type a translation reads or writes; each colour is four 16-bit values.
enum class TCmsColorType { RGB, CMYK, Lab, Gray, ThreeChannel };

// One colour: RGB as red, green, blue; CMYK as ink amounts (0 = no ink); Lab as L, a, b with
// 0x8080 for a and b of 0; grey in the first value. Unused values are ignored.
struct TCmsColor {
  uint16_t Value[4];
};

using TCmsProfile = void*;
using TCmsTransform = void*;

// Loads the module on first need; true when it is present. A failed load is tried again at the
// next call. The module stays loaded for the life of the process. Safe from any thread.
bool LoadColorManagementModule();

// Opens a profile from bytes (copied); nullptr when the module is missing or the bytes are no profile.
TCmsProfile OpenColorProfileFromMemory(const void* data, size_t size);

// Opens the module's own sRGB profile; nullptr when the module is missing.
TCmsProfile OpenSRGBColorProfile();

void CloseColorProfile(TCmsProfile profile);

// How a transform computes its colours: Exact runs the whole pipeline for every colour; Precalculated
// samples it once on a grid of kPrecalculatedGridPoints per input channel and interpolates, many times
// faster and within about 2 Delta E 2000 of Exact on a printer profile.
enum class TCmsPrecision { Exact, Precalculated };
inline constexpr int kPrecalculatedGridPoints = 33;

// A perceptual transform from Source to Dest that reads InputType and writes OutputType colours;
// nullptr when a profile does not fit its colour type. The transform keeps no per-call cache, so one
// transform may translate rows on several threads at once.
TCmsTransform CreateMultiProfileTransform(TCmsProfile source, TCmsProfile dest, TCmsColorType inputType,
                                          TCmsColorType outputType,
                                          TCmsPrecision precision = TCmsPrecision::Exact);

void DeleteColorTransform(TCmsTransform transform);

// Translates Count colours; false when there is no transform.
bool TranslateColors(TCmsTransform transform, const TCmsColor* input, TCmsColor* output, size_t count);

// Test hook: while blocked the module counts as missing (nothing new opens), so the formula paths run.
void SetColorManagementBlockedForTests(bool blocked);

}  // namespace vx::platform
