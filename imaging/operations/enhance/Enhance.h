// Sharpen, blur, automatic enhancement, grey-world white balance, grey, colourise and crop, as loops over an
// image the caller already made allowed.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// Each loop returns false, touching nothing, when the image is not in one of its formats or an argument is
// outside the range it is defined for; x2 and y2 are exclusive and clipped.

// vx24RGB, region. Unsharp against the local mean of a Neighbourhood-wide window; Intensity in tenths.
bool SharpenBitmap(TVxBitmap& Bitmap, int Intensity, int Neighbourhood, int x1, int y1, int x2, int y2,
                   void* Sender, const TVxProgressEvent& OnProgress);

// Gaussian taps in 16.16 fixed point for offsets -h..h (index d + h), trimmed where both ends are 0.
std::vector<int32_t> BlurWeights(double Radius);
// vx8g and vx24RGB, whole image, in place. A radius <= 0 changes nothing (and still succeeds).
bool BlurBitmap(TVxBitmap& Bitmap, double Radius, void* Sender, const TVxProgressEvent& OnProgress);

// vx24RGB, whole image. SubsampledSize and Slope positive, Cut and Neightbour not negative.
bool AutoImageEnhance1Bitmap(TVxBitmap& Bitmap, int SubsampledSize, int Slope, int Cut, int Neightbour,
                             void* Sender, const TVxProgressEvent& OnProgress);
// Step between sampled pixels and the analysed copy's size for an image of W x H.
void AutoEnhanceSubsample(int W, int H, int SubsampledSize, int& Step, int& SmallW, int& SmallH);

// vx24RGB, whole image. A channel without a non-zero sample keeps its levels.
bool WhiteBalanceGrayWorldBitmap(TVxBitmap& Bitmap, void* Sender, const TVxProgressEvent& OnProgress);

// vx24RGB, region, with the process-wide grey coefficients.
bool ConvertToGrayBitmap(TVxBitmap& Bitmap, int x1, int y1, int x2, int y2, void* Sender,
                         const TVxProgressEvent& OnProgress);

// H in degrees, S and V in 0..99.
TRGB HSVToRGB(int H, int S, int V);
TRGB ColorizePixel(TRGB Pixel, int Hue, int Saturation, double Luminosity);
// vx8p (the palette, without progress) and vx24RGB, whole image.
bool ColorizeBitmap(TVxBitmap& Bitmap, int Hue, int Saturation, double Luminosity, void* Sender,
                    const TVxProgressEvent& OnProgress);

// Any format: keeps x1..x2, y1..y2 (inclusive) with the alpha channel. False for a rectangle that is not
// inside the image or is the whole image.
bool CropBitmap(TVxBitmap& Bitmap, int x1, int y1, int x2, int y2);

}  // namespace vx
