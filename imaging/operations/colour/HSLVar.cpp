// Hue, saturation and lightness shifted in HSL space.
#include <cstdint>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/colour/ColourAdjust.h"

namespace vx {

bool HSLvarBitmap(TVxBitmap& Bitmap, int oHue, int oSat, int oLum, int x1, int y1, int x2, int y2,
                  void* Sender, const TVxProgressEvent& OnProgress) {
  if (Bitmap.PixelFormat() != vx24RGB) {
    return false;
  }
  TRowRegion region(Bitmap.Width(), Bitmap.Height(), x1, y1, x2, y2);
  // A region clipped to nothing counts as success and leaves the image unchanged.
  if (region.Empty()) {
    return true;
  }
  // Hue becomes a fraction of a turn, and saturation and lightness become fractions. For example,
  // oHue 90 adds 0.25 and oLum -20 subtracts 0.2. Sums outside the HSL range are left to HSLToRGB.
  const double dh = oHue / 360.0;
  const double ds = oSat / 100.0;
  const double dl = oLum / 100.0;
  // Photos repeat colours a lot: a small direct-mapped cache of recent results saves most conversions.
  constexpr uint32_t kCacheBits = 16;
  constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  // One cache per band.
  const int bands = BandsForImage(Bitmap, region.Width(), region.lastRow - region.y1 + 1);
  const size_t slots = size_t{1} << kCacheBits;
  // Each band gets its own 65536-slot block of keys and values, so bands running at once never
  // touch the same slot. Memory grows by 65536 slots per band.
  std::vector<uint32_t> keys(slots * static_cast<size_t>(bands), kEmpty);
  std::vector<TRGB> values(slots * static_cast<size_t>(bands));
  TVxRowProgress progress(region.y1, region.lastRow, Sender, OnProgress);
  ForEachRowInBands(
      bands, region.y1, region.lastRow,
      [&](int row, int band) {
        uint32_t* bandKeys = keys.data() + slots * static_cast<size_t>(band);
        TRGB* bandValues = values.data() + slots * static_cast<size_t>(band);
        auto* px = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(row));
        for (int x = region.x1; x <= region.lastCol; ++x) {
          const uint32_t key = TRGBToPacked(px[x]);
          // This is multiplicative hashing: the key is multiplied by 2654435761 and the top 16
          // bits are kept as the slot index.
          const uint32_t slot = (key * 2654435761u) >> (32 - kCacheBits);
          // A miss converts the pixel and overwrites the slot. A collision therefore costs one
          // more conversion, and the slot then holds the newer colour.
          if (bandKeys[slot] != key) {
            double h = 0.0;
            double s = 0.0;
            double l = 0.0;
            RGBToHSL(px[x], h, s, l);
            bandKeys[slot] = key;
            bandValues[slot] = HSLToRGB(h + dh, s + ds, l + dl);
          }
          // The pixel is written from the slot on both a hit and a miss.
          px[x] = bandValues[slot];
        }
      },
      [&](int row) { return progress.PerAfter(row); }, Sender, OnProgress);
  return true;
}

}  // namespace vx
