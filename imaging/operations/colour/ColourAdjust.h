// Colour adjustments of the quick fixes: gamma, brightness/contrast/saturation, RGB intensity, colour
// temperature, tint and hue/saturation/lightness, as loops over an image the caller already made allowed.
#pragma once

#include <cstdint>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/colour/Channels.h"

namespace vx {

// Each loop returns false, touching nothing, when the image is not in one of its formats or an
// argument is outside the range it is defined for; x2 and y2 are exclusive and clipped.

// vx24RGB and vx48RGB, whole image. Gamma must be positive and finite.
bool GammaCorrectBitmap(TVxBitmap& Bitmap, double Gamma, TVxChannels Channel, void* Sender,
                        const TVxProgressEvent& OnProgress);
// The 256-entry byte table of a gamma (for the tests and the preview).
void GammaTable8(double Gamma, uint8_t (&Table)[256]);

// vx24RGB, whole image. Contrast -100..100, Saturation from -100.
bool AdjustBrightnessContrastSaturationBitmap(TVxBitmap& Bitmap, int Brightness, int Contrast, int Saturation,
                                              void* Sender, const TVxProgressEvent& OnProgress);
// The level table of brightness and contrast, applied after the saturation step: brightness scales every
// level, contrast spreads or gathers the levels about 170.
void BrightnessContrastTable(int Brightness, int Contrast, uint8_t (&Table)[256]);

// vx24RGB, region.
bool IntensityRGBAllBitmap(TVxBitmap& Bitmap, int r, int g, int b, int x1, int y1, int x2, int y2,
                           void* Sender, const TVxProgressEvent& OnProgress);

// vx24RGB, region. The temperature is clamped to 1000..40000 K; 6500 K is not neutral.
bool AdjustTemperatureBitmap(TVxBitmap& Bitmap, int Temperature, int x1, int y1, int x2, int y2, void* Sender,
                             const TVxProgressEvent& OnProgress);
// The black-body colour used for a temperature.
TRGB TemperatureColour(int Temperature);

// vx24RGB, whole image. Amount in degrees.
bool AdjustTintBitmap(TVxBitmap& Bitmap, int Amount, void* Sender, const TVxProgressEvent& OnProgress);
TRGB TintPixel(TRGB Pixel, int Amount);

// vx24RGB, region. Hue in degrees, saturation and lightness in percent, added in HSL.
bool HSLvarBitmap(TVxBitmap& Bitmap, int oHue, int oSat, int oLum, int x1, int y1, int x2, int y2,
                  void* Sender, const TVxProgressEvent& OnProgress);

}  // namespace vx
