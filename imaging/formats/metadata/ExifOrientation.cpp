// Turning a decoded image upright by its EXIF orientation, with the buffer's mirroring and exact quarter
// turns.
#include "imaging/formats/metadata/ExifOrientation.h"

#include <memory>

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/rotate/Rotate.h"

namespace vx {

namespace {

// A quarter turn of the image and its alpha channel, positive anticlockwise; false with the image as it was.
bool QuarterTurn(TVxBitmap& Bitmap, double Angle) {
  // The plain rotation leaves the alpha channel as it is, so it is turned on its own.
  std::unique_ptr<TVxBitmap> alpha = Bitmap.SetAlphaChannel(nullptr);
  if (!RotatePlain(Bitmap, 0, nullptr, {}, Angle)) {
    Bitmap.SetAlphaChannel(std::move(alpha));
    return false;
  }
  // An alpha channel that cannot be turned too is dropped rather than left across the turned picture.
  if (alpha && RotatePlain(*alpha, 0, nullptr, {}, Angle)) {
    Bitmap.SetAlphaChannel(std::move(alpha));
  }
  return true;
}

}  // namespace

void ApplyExifOrientation(TVxBitmap& Bitmap, int32_t Orientation) {
  if (Bitmap.IsEmpty()) {
    return;
  }
  switch (Orientation) {
    case 2:
      FlipBitmap(Bitmap, fdHorizontal);
      break;
    case 3:
      FlipBitmap(Bitmap, fdVertical);
      FlipBitmap(Bitmap, fdHorizontal);
      break;
    case 4:
      FlipBitmap(Bitmap, fdVertical);
      break;
    case 5:
      if (QuarterTurn(Bitmap, -90)) {
        FlipBitmap(Bitmap, fdHorizontal);
      }
      break;
    case 6:
      QuarterTurn(Bitmap, -90);
      break;
    case 7:
      if (QuarterTurn(Bitmap, 90)) {
        FlipBitmap(Bitmap, fdHorizontal);
      }
      break;
    case 8:
      QuarterTurn(Bitmap, 90);
      break;
    default:
      break;
  }
}

}  // namespace vx
