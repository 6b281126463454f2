// Turning images: exact quarter turns of every pixel format, any angle with a background, shears with
// antialiasing, 1-bit turns and the interpolated forms for alpha channels and colour images.
#pragma once

#include <cstdint>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/PixelTypes.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// Every routine turns Bitmap in place by Angle degrees, positive anticlockwise, and returns false when it
// left the image as it was (nothing to do, a format it does not take, or no memory for the result).

// Any pixel format, no interpolation. Whole multiples of 90 are exact; other angles grow the canvas and
// fill what the image does not cover with Background (0 for 1-bit images).
bool RotatePlain(TVxBitmap& Bitmap, TColor Background, void* Sender, const TVxProgressEvent& OnProgress,
                 double Angle);

// Quarter turns and three shears on vx24RGB; 1-bit images go to RotateBW. Any other format is turned by
// RotatePlain when the angle is a quarter turn, and otherwise through vx24RGB and back.
bool RotateShearRGB(TVxBitmap& Bitmap, bool AntiAlias, void* Sender, const TVxProgressEvent& OnProgress,
                    TRGB Background, double Angle);

// vx1g only; uncovered pixels are set (white) when White is true.
bool RotateBW(TVxBitmap& Bitmap, bool White, void* Sender, const TVxProgressEvent& OnProgress, double Angle);

// vx24RGB, bilinear or bicubic (vxrFast is taken as bilinear).
bool RotateInterpolatedRGB(TVxBitmap& Bitmap, TColor Background, TVxAntialiasMode AntialiasMode, void* Sender,
                           const TVxProgressEvent& OnProgress, double Angle);
// The one-byte forms (vx8g, vx8p: alpha copies); other formats are left alone.
bool RotateInterpolatedGray(TVxBitmap& Bitmap, uint8_t Background, TVxAntialiasMode AntialiasMode,
                            double Angle);
bool RotateShearGray(TVxBitmap& Bitmap, bool AntiAlias, uint8_t Background, double Angle);
bool RotateNearestGray(TVxBitmap& Bitmap, uint8_t Background, double Angle);

// Hands these routines to the image buffer's RotateEx. Idempotent and thread-safe; the image processor
// calls it when it is made, and a program that turns images without one calls it once at start-up.
void InstallRotationEngine();

}  // namespace vx
