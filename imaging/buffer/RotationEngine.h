// The rotation routines the image buffer hands its turns to; the image operations install them.
#pragma once

#include <cstdint>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/PixelTypes.h"

namespace vx {

// Every routine turns Bitmap in place by Angle degrees (positive is anticlockwise) and returns false
// when it left the image as it was. The image buffer depends on none of them: RotateEx only routes.
class TVxRotationEngine {
 public:
  virtual ~TVxRotationEngine() = default;

  // Any pixel format, no interpolation.
  virtual bool RotatePlain(TVxBitmap& Bitmap, TColor Background, void* Sender,
                           const TVxProgressEvent& OnProgress, double Angle) = 0;
  // vx24RGB, interpolated by AntialiasMode.
  virtual bool RotateInterpolatedRGB(TVxBitmap& Bitmap, TColor Background, TVxAntialiasMode AntialiasMode,
                                     void* Sender, const TVxProgressEvent& OnProgress, double Angle) = 0;
  // One byte per pixel (an alpha copy); no progress.
  virtual bool RotateInterpolatedGray(TVxBitmap& Bitmap, uint8_t Background, TVxAntialiasMode AntialiasMode,
                                      double Angle) = 0;
  virtual bool RotateShearGray(TVxBitmap& Bitmap, bool AntiAlias, uint8_t Background, double Angle) = 0;
  virtual bool RotateNearestGray(TVxBitmap& Bitmap, uint8_t Background, double Angle) = 0;
  // Quarter turns and shears.
  virtual bool RotateShearRGB(TVxBitmap& Bitmap, bool AntiAlias, void* Sender,
                              const TVxProgressEvent& OnProgress, TRGB Background, double Angle) = 0;
};

// Process-wide; the image operations install theirs at start-up, before any image is turned. Not owned.
void SetRotationEngine(TVxRotationEngine* Engine);
TVxRotationEngine* RotationEngine();

}  // namespace vx
