// Scaled drawing through the resampling engine: resample the source rectangle, then draw it 1:1.
#include "imaging/operations/render/RenderInternal.h"

namespace vx::render_detail {

// RESAMPLER HOOK: wired to the resampling engine once it is in the tree; until then scaled drawing goes by
// nearest neighbour through the direct path.
bool RenderScaled(TVxBitmap& /*Source*/, TVxBitmap& /*ABitmap*/, std::vector<uint8_t*>& /*ABitmapScanline*/,
                  const TVxRenderRect* /*UpdRect*/, int /*xDst*/, int /*yDst*/, int /*dxDst*/, int /*dyDst*/,
                  int /*xSrc*/, int /*ySrc*/, int /*dxSrc*/, int /*dySrc*/, bool /*EnableAlpha*/,
                  bool /*SolidBackground*/, int /*Transparency*/, TResampleFilter /*Filter*/,
                  TVxRenderOperation /*RenderOperation*/, double /*Opacity*/) {
  return false;
}

// RESAMPLER HOOK, as above: until it is wired the canvas is painted by nearest neighbour.
bool ResampleForCanvas(TVxBitmap& /*Source*/, TVxBitmap& /*Target*/, int /*Width*/, int /*Height*/,
                       TResampleFilter /*Filter*/) {
  return false;
}

}  // namespace vx::render_detail
