// Brightness and contrast through one level table, with the saturation step of the same adjustment.
#include <cmath>
#include <numbers>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/colour/ColourAdjust.h"

namespace vx {

void BrightnessContrastTable(int Brightness, int Contrast, uint8_t (&Table)[256]) {
  const int64_t b = Trunc((Brightness / 100.0 + 1.0) * 256.0);
  if (Contrast == 100) {
    Contrast = 99;  // 1 / cos(pi / 2) has no value
  }
  // Lowering contrast uses 0.015708, pi / 200 cut to six places: every contrast from -100 to 0 gives the
  // same table with it as with pi / 200.
  const double f =
      Contrast > 0 ? 1.0 / std::cos(Contrast * std::numbers::pi / 200.0) : std::cos(Contrast * 0.015708);
  uint8_t c[256];
  for (int i = 0; i < 256; ++i) {
    c[i] = ClampByte(Round((i - 170) * f + 170.0));
  }
  for (int j = 0; j < 256; ++j) {
    Table[j] = c[ClampByte(((j - 1) * b + 256) / 256)];
  }
}

bool AdjustBrightnessContrastSaturationBitmap(TVxBitmap& Bitmap, int Brightness, int Contrast, int Saturation,
                                              void* Sender, const TVxProgressEvent& OnProgress) {
  // Beyond +-100 the contrast factor passes its pole and turns negative; below -100 saturation has no
  // meaning.
  if (Bitmap.PixelFormat() != vx24RGB || Contrast < -100 || Contrast > 100 || Saturation < -100) {
    return false;
  }
  uint8_t levels[256];
  BrightnessContrastTable(Brightness, Contrast, levels);
  const int64_t s = Trunc((Saturation / 100.0 + 1.0) * 256.0);
  // 64-bit: a large saturation must not overflow the tables.
  int64_t S[256];
  for (int x = 0; x < 256; ++x) {
    S[x] = ((x + 1) * s) >> 8;
  }
  int64_t G[766];
  for (int t = 0; t < 766; ++t) {
    G[t] = t / 3 - S[t / 3];
  }
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  ForEachRowInBands(
      BandsForImage(Bitmap, W, H), 0, H - 1,
      [&](int r, int) {
        auto* px = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(r));
        for (int x = 0; x < W; ++x) {
          TRGB& p = px[x];
          const int64_t g = G[p.r + p.g + p.b];
          p.r = levels[ClampByte(g + S[p.r])];
          p.g = levels[ClampByte(g + S[p.g])];
          p.b = levels[ClampByte(g + S[p.b])];
        }
      },
      [&](int r) { return static_cast<int>(Trunc(static_cast<double>(r) / H * 100.0)); }, Sender, OnProgress);
  return true;
}

}  // namespace vx
