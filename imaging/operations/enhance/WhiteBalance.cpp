// Grey-world white balance: each channel's mean brought up to the largest of the three.
#include <algorithm>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/enhance/Enhance.h"

namespace vx {

bool WhiteBalanceGrayWorldBitmap(TVxBitmap& Bitmap, void* Sender, const TVxProgressEvent& OnProgress) {
  if (Bitmap.PixelFormat() != vx24RGB) {
    return false;
  }
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  // Whole-number sums: added up per band, then band by band, they come to the same.
  const int bands = BandsForImage(Bitmap, W, H);
  struct TSums {
    uint64_t sum[3] = {0, 0, 0};
    uint64_t count[3] = {0, 0, 0};
  };
  std::vector<TSums> perBand(static_cast<size_t>(bands));
  ForEachRowInBands(
      bands, 0, H - 1,
      [&](int y, int band) {
        TSums& t = perBand[static_cast<size_t>(band)];
        const auto* px = reinterpret_cast<const TRGB*>(Bitmap.GetScanLine(y));
        for (int x = 0; x < W; ++x) {
          const uint8_t v[3] = {px[x].b, px[x].g, px[x].r};
          for (int c = 0; c < 3; ++c) {
            t.sum[c] += v[c];
            t.count[c] += v[c] != 0 ? 1 : 0;
          }
        }
      },
      [](int) { return 0; }, nullptr, {});
  uint64_t sum[3] = {0, 0, 0};
  uint64_t count[3] = {0, 0, 0};
  for (const TSums& t : perBand) {
    for (int c = 0; c < 3; ++c) {
      sum[c] += t.sum[c];
      count[c] += t.count[c];
    }
  }
  // A channel that is 0 everywhere has no mean; it keeps a gain of 1 and takes no part in the target.
  double mean[3] = {0.0, 0.0, 0.0};
  double m = 0.0;
  for (int c = 0; c < 3; ++c) {
    if (count[c] != 0) {
      mean[c] = static_cast<double>(sum[c]) / static_cast<double>(count[c]);
      m = std::max(m, mean[c]);
    }
  }
  uint8_t table[3][256];
  for (int c = 0; c < 3; ++c) {
    const double gain = count[c] != 0 ? m / mean[c] : 1.0;
    for (int i = 0; i < 256; ++i) {
      table[c][i] = ClampByte(Trunc(i * gain));
    }
  }
  ForEachRowInBands(
      BandsForImage(Bitmap, W, H), 0, H - 1,
      [&](int y, int) {
        auto* px = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(y));
        for (int x = 0; x < W; ++x) {
          px[x].b = table[0][px[x].b];
          px[x].g = table[1][px[x].g];
          px[x].r = table[2][px[x].r];
        }
      },
      [&](int y) { return static_cast<int>(Trunc(y * 100.0 / H)); }, Sender, OnProgress);
  return true;
}

}  // namespace vx
