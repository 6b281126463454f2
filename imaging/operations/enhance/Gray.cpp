// Grey through the process-wide grey coefficients.
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/enhance/Enhance.h"

namespace vx {

bool ConvertToGrayBitmap(TVxBitmap& Bitmap, int x1, int y1, int x2, int y2, void* Sender,
                         const TVxProgressEvent& OnProgress) {
  if (Bitmap.PixelFormat() != vx24RGB) {
    return false;
  }
  // x2 and y2 are exclusive and clipped to the image; an empty region still counts as success.
  TRowRegion region(Bitmap.Width(), Bitmap.Height(), x1, y1, x2, y2);
  if (region.Empty()) {
    return true;
  }
  const TVxGlobalSettings& settings = GetGlobalSettings();
  const int64_t rc = settings.RedToGrayCoef();
  const int64_t gc = settings.GreenToGrayCoef();
  const int64_t bc = settings.BlueToGrayCoef();
  TVxRowProgress progress(region.y1, region.lastRow, Sender, OnProgress);
  ForEachRowInBands(
      BandsForImage(Bitmap, region.Width(), region.lastRow - region.y1 + 1), region.y1, region.lastRow,
      [&](int row, int) {
        auto* px = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(row));
        for (int x = region.x1; x <= region.lastCol; ++x) {
          // Coefficients are in hundredths: white with coefficients summing to 100 gives 25500 /
          // 100 = 255, and ClampByte catches sums outside 0..255.
          const uint8_t v = ClampByte((rc * px[x].r + gc * px[x].g + bc * px[x].b) / 100);
          px[x] = TRGB{v, v, v};
        }
      },
      [&](int row) { return progress.PerAfter(row); }, Sender, OnProgress);
  return true;
}

}  // namespace vx
