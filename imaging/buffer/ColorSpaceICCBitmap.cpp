// Converting a whole image buffer through an ICC profile transform.
#include "imaging/buffer/ColorSpaceICC.h"

#include <atomic>

#include "imaging/buffer/BandRunner.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

bool LayoutOf(TVxPixelFormat format, TVxColorSpace& layout) {
  switch (format) {
    case vx8g:
      layout = vxcmsGray8;
      return true;
    case vx24RGB:
      layout = vxcmsBGR;
      return true;
    case vxCMYK:
      layout = vxcmsCMYK;
      return true;
    case vx48RGB:
      layout = vxcmsRGB48;
      return true;
    case vxCIELab:
      layout = vxcmsCIELab;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TVxICC::ConvertBitmap(TVxBitmap& Bitmap, TVxPixelFormat DestPixelFormat, TVxICC& DestProfile) {
  TVxColorSpace input;
  TVxColorSpace output;
  if (!LayoutOf(Bitmap.PixelFormat(), input) || !LayoutOf(DestPixelFormat, output)) {
    return false;
  }
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();
  TVxBitmap converted;
  if (width <= 0 || height <= 0 || !converted.Allocate(width, height, DestPixelFormat)) {
    return false;
  }
  // The first row makes the transform; the others share it, in bands. A row the module cannot convert
  // (or a layout it does not write) leaves the image as it was.
  bool converts = Transform(DestProfile, input, output, 0, 0, Bitmap.GetScanLine(0), converted.GetScanLine(0),
                            width);
  if (converts && height > 1) {
    std::atomic<bool> failed{false};
    RunInBands(height - 1, BandsForImages(Bitmap, converted, width, height - 1),
               [&](const TVxBand& band, const TVxBandProgress&) {
                 for (int y = 1 + band.first; y < 1 + band.first + band.count && !failed; ++y) {
                   if (!TransformShared(input, output, Bitmap.GetScanLine(y), converted.GetScanLine(y), width)) {
                     failed = true;
                   }
                 }
               });
    converts = !failed;
  }
  FreeTransform();
  if (!converts) {
    return false;
  }
  // The new pixels replace the old ones; the alpha channel stays with the image.
  std::unique_ptr<TVxBitmap> alpha = Bitmap.HasAlphaChannel() ? Bitmap.SetAlphaChannel(nullptr) : nullptr;
  converted.SwitchTo(Bitmap);
  if (alpha) {
    Bitmap.SetAlphaChannel(std::move(alpha));
  }
  return true;
}

}  // namespace vx
