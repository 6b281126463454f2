// Colour temperature: every channel scaled by the black-body colour of the chosen temperature.
#include <algorithm>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/colour/ColourAdjust.h"
#include "imaging/operations/colour/TemperatureTable.h"

namespace vx {

// The clamped T selects row Trunc(T / 100 - 10). For example, 6500 K gives row 55, 1050 K gives
// row 0, and 40000 K gives row 390, the last one; the min keeps that index in range. TRGB's r
// takes row[2] and b takes row[0].
TRGB TemperatureColour(int Temperature) {
  const int T = std::clamp(Temperature, 1000, 40000);
  const int n = std::min(static_cast<int>(Trunc(T / 100.0 - 10.0)), kBlackBodyRows - 1);
  const uint8_t* row = kBlackBodyTable[n];
  return TRGB{row[2], row[1], row[0]};
}

bool AdjustTemperatureBitmap(TVxBitmap& Bitmap, int Temperature, int x1, int y1, int x2, int y2, void* Sender,
                             const TVxProgressEvent& OnProgress) {
  if (Bitmap.PixelFormat() != vx24RGB) {
    return false;
  }
  const TRGB t = TemperatureColour(Temperature);
  uint8_t R[256], G[256], B[256];
  for (int i = 0; i < 256; ++i) {
    // Integer division scales each level by channel / 255. A channel of 255 leaves levels
    // unchanged, and a channel of 128 maps 200 to 100.
    R[i] = static_cast<uint8_t>(t.r * i / 255);
    G[i] = static_cast<uint8_t>(t.g * i / 255);
    B[i] = static_cast<uint8_t>(t.b * i / 255);
  }
  TRowRegion region(Bitmap.Width(), Bitmap.Height(), x1, y1, x2, y2);
  if (region.Empty()) {
    return true;
  }
  // span is the number of rows minus one, so it is zero for a one-row region.
  const int span = region.lastRow - region.y1;
  int sent = 0;
  // Only on change; a one-row region has no span and reports nothing. Always called on this thread.
  TVxProgressEvent onChange;
  if (OnProgress && span > 0) {
    // The wrapper forwards a percentage only when it differs from the last one sent. sent starts
    // at 0, so a first report of 0 is swallowed. It writes sent without locking, which the
    // existing comment covers by saying it runs on this thread.
    onChange = [&](void* sender, int per) {
      if (per != sent) {
        sent = per;
        OnProgress(sender, per);
      }
    };
  }
  // The bands are sized from the clipped region's width and its span + 1 rows.
  ForEachRowInBands(
      BandsForImage(Bitmap, region.Width(), span + 1), region.y1, region.lastRow,
      [&](int row, int) { MapRowThroughTables(Bitmap, region, row, R, G, B); },
      [&](int row) { return static_cast<int>(Trunc(static_cast<double>(row) / span * 100.0)); }, Sender,
      onChange);
  return true;
}

}  // namespace vx
