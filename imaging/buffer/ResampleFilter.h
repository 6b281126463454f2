// Resampling filters; the order is fixed because settings store the ordinal.
#pragma once

namespace vx {

enum TResampleFilter {
  rfNone,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,
};

constexpr int kResampleFilterCount = rfProjectWB + 1;

}  // namespace vx
