// Blend operations of layers and watermarks; ordinals are stored in template files.
#pragma once

namespace vx {

// New operations go after vxlLuminosity2, since inserting one earlier shifts the stored ordinal of
// every later operation.
enum TVxRenderOperation {
  vxlNormal,
  vxlAdd,
  vxlSub,
  vxlDiv,
  vxlMul,
  vxlOR,
  vxlAND,
  vxlXOR,
  vxlMAX,
  vxlMIN,
  vxlAverage,
  vxlScreen,
  vxlNegation,
  vxlExclusion,
  vxlOverlay,
  vxlHardLight,
  vxlSoftLight,
  vxlXFader,
  vxlColorEdge,
  vxlColorBurn,
  vxlInverseColorDodge,
  vxlInverseColorBurn,
  vxlSoftDodge,
  vxlSoftBurn,
  vxlReflect,
  vxlGlow,
  vxlFreeze,
  vxlEat,
  vxlSubtractive,
  vxlInterpolation,
  vxlStamp,
  vxlRed,
  vxlGreen,
  vxlBlue,
  vxlHue,
  vxlSaturation,
  vxlColor,
  vxlLuminosity,
  vxlStereoBW,
  vxlStereoColor,
  vxlStereoColorDubois,
  vxlStereoEven,
  vxlStereoOdd,
  vxlLuminosity2,
};

// Counts the 44 operations, ordinals 0 to 43; this holds only while vxlLuminosity2 stays the last
// enumerator.
constexpr int kRenderOperationCount = vxlLuminosity2 + 1;

}  // namespace vx
