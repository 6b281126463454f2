// Adds a fixed amount to each colour channel.
#include "imaging/buffer/Numeric.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/colour/ColourAdjust.h"

namespace vx {

bool IntensityRGBAllBitmap(TVxBitmap& Bitmap, int r, int g, int b, int x1, int y1, int x2, int y2,
                           void* Sender, const TVxProgressEvent& OnProgress) {
  if (Bitmap.PixelFormat() != vx24RGB) {
    return false;
  }
  // The tables are built before the region check, so each channel costs one lookup per pixel. The
  // int64_t sum cannot overflow for any int amount. With r = 40, level 230 maps to 255 and level
  // 10 to 50; a negative amount clamps at 0.
  uint8_t R[256], G[256], B[256];
  for (int i = 0; i < 256; ++i) {
    R[i] = ClampByte(int64_t{i} + r);
    G[i] = ClampByte(int64_t{i} + g);
    B[i] = ClampByte(int64_t{i} + b);
  }
  TRowRegion region(Bitmap.Width(), Bitmap.Height(), x1, y1, x2, y2);
  // An empty clipped region counts as success with nothing changed.
  if (region.Empty()) {
    return true;
  }
  TVxRowProgress progress(region.y1, region.lastRow, Sender, OnProgress);
  // The bands are sized from the clipped region, not the whole image.
  ForEachRowInBands(
      BandsForImage(Bitmap, region.Width(), region.lastRow - region.y1 + 1), region.y1, region.lastRow,
      [&](int row, int) { MapRowThroughTables(Bitmap, region, row, R, G, B); },
      [&](int row) { return progress.PerAfter(row); }, Sender, OnProgress);
  return true;
}

}  // namespace vx
