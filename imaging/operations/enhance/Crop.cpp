// Crop to an inclusive rectangle, the alpha channel with it.
#include <memory>

#include "imaging/operations/enhance/Enhance.h"

namespace vx {

bool CropBitmap(TVxBitmap& Bitmap, int x1, int y1, int x2, int y2) {
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  // A rectangle reaching outside the image would read outside it: refused like the whole image.
  if (x1 < 0 || y1 < 0 || x2 >= W || y2 >= H || x2 < x1 || y2 < y1) {
    return false;
  }
  if (x1 == 0 && y1 == 0 && x2 == W - 1 && y2 == H - 1) {
    return false;
  }
  const int cw = x2 - x1 + 1;
  const int ch = y2 - y1 + 1;
  TVxBitmap cut;
  cut.SetMinFileSize(Bitmap.MinFileSize());
  if (!cut.Allocate(cw, ch, Bitmap.PixelFormat())) {
    return false;
  }
  Bitmap.CopyRectTo(cut, x1, y1, 0, 0, cw, ch);
  if (Bitmap.PixelFormat() == vx8p) {
    Bitmap.CopyPaletteTo(cut);
  }
  std::unique_ptr<TVxBitmap> alpha;
  if (Bitmap.HasAlphaChannel()) {
    TVxBitmap* source = Bitmap.AlphaChannel();
    alpha = std::make_unique<TVxBitmap>(cw, ch, source->PixelFormat());
    if (alpha->Width() != cw || alpha->Height() != ch) {
      return false;
    }
    source->CopyRectTo(*alpha, x1, y1, 0, 0, cw, ch);
    alpha->SetFull(source->Full());
  }
  Bitmap.AssignImage(cut);
  if (alpha) {
    Bitmap.SetAlphaChannel(std::move(alpha));
  }
  return true;
}

}  // namespace vx
