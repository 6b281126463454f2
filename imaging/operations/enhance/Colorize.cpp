// Colourise (sepia and the like): each pixel's grey level taken as the value of a fixed hue and saturation.
#include <algorithm>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/enhance/Enhance.h"

namespace vx {

// Integer HSV with S and V on a 0..99 scale; the channel levels stay on that scale and are
// stretched to 0..255 only at the end.
TRGB HSVToRGB(int H, int S, int V) {
  if (H < 0) {
    H += 360;
  } else if (H >= 360) {
    H -= 360;
  }
  H = FloorMod(H, 360);  // any angle still outside after the single turn
  S = std::clamp(S, 0, 99);
  V = std::clamp(V, 0, 99);
  int r = V;
  int g = V;
  int b = V;
  if (S != 0) {
    // 5940 is 60 * 99, so t and q move between V and p as f runs from 0 to 59. Example H = 30, S =
    // V = 99: t = q = 99 - 294030 / 5940 = 50, p = 0, so case 0 gives 99, 50, 0.
    const int f = H % 60;
    const int t = V - S * V * (60 - f) / 5940;
    const int q = V - S * V * f / 5940;
    const int p = V - S * V / 99;
    // H is 0..359 by now, so H / 60 is 0..5 and the default branch is sector 5.
    switch (H / 60) {
      case 0:
        r = V;
        g = t;
        b = p;
        break;
      case 1:
        r = q;
        g = V;
        b = p;
        break;
      case 2:
        r = p;
        g = V;
        b = t;
        break;
      case 3:
        r = p;
        g = q;
        b = V;
        break;
      case 4:
        r = t;
        g = p;
        b = V;
        break;
      default:
        r = V;
        g = p;
        b = q;
        break;
    }
  }
  // Maps 0..99 onto 0..255 with rounding: 99 gives 255, 50 gives 129.
  auto scale = [](int v) { return ClampByte(Round(v / 99.0 * 255.0)); };
  return TRGB{scale(b), scale(g), scale(r)};
}

TRGB ColorizePixel(TRGB Pixel, int Hue, int Saturation, double Luminosity) {
  const TVxGlobalSettings& settings = GetGlobalSettings();
  // Floored at 0 so negative coefficients cannot give a negative level; the sum is shifted right
  // by 8 before Luminosity scales it.
  const int64_t grey = std::max<int64_t>(0, int64_t{settings.RedToGrayCoef()} * Pixel.r +
                                                int64_t{settings.GreenToGrayCoef()} * Pixel.g +
                                                int64_t{settings.BlueToGrayCoef()} * Pixel.b);
  const int64_t v = Trunc(Luminosity * static_cast<double>(grey >> 8));
  // The level is clamped to -1..100 here, and HSVToRGB clamps it again to 0..99.
  return HSVToRGB(Hue, Saturation, static_cast<int>(std::clamp<int64_t>(v, -1, 100)));
}

bool ColorizeBitmap(TVxBitmap& Bitmap, int Hue, int Saturation, double Luminosity, void* Sender,
                    const TVxProgressEvent& OnProgress) {
  const TVxPixelFormat format = Bitmap.PixelFormat();
  // Palette images recolour all 256 entries and leave pixel indices alone, so no row loop or
  // progress runs.
  if (format == vx8p) {
    for (int i = 0; i < 256; ++i) {
      Bitmap.SetPalette(i, ColorizePixel(Bitmap.GetPalette(i), Hue, Saturation, Luminosity));
    }
    return true;
  }
  if (format != vx24RGB) {
    return false;
  }
  // The result depends only on the weighted sum shifted by 8: one colour per possible shifted sum.
  const TVxGlobalSettings& settings = GetGlobalSettings();
  const int64_t rc = settings.RedToGrayCoef();
  const int64_t gc = settings.GreenToGrayCoef();
  const int64_t bc = settings.BlueToGrayCoef();
  // Largest sum a pixel can reach, counting only positive coefficients. Example: coefficients 30,
  // 59 and 11 give 25500, so the table holds (25500 >> 8) + 1 = 100 colours.
  const int64_t top = (std::max<int64_t>(0, rc) + std::max<int64_t>(0, gc) + std::max<int64_t>(0, bc)) * 255;
  std::vector<TRGB> colours(static_cast<size_t>(top >> 8) + 1);
  // Same level rule as ColorizePixel, worked out once per shifted sum instead of once per pixel.
  for (size_t g = 0; g < colours.size(); ++g) {
    const int64_t v = Trunc(Luminosity * static_cast<double>(g));
    colours[g] = HSVToRGB(Hue, Saturation, static_cast<int>(std::clamp<int64_t>(v, -1, 100)));
  }
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  ForEachRowInBands(
      BandsForImage(Bitmap, W, H), 0, H - 1,
      [&](int y, int) {
        auto* px = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(y));
        for (int x = 0; x < W; ++x) {
          const int64_t grey = std::max<int64_t>(0, rc * px[x].r + gc * px[x].g + bc * px[x].b);
          px[x] = colours[std::min<size_t>(static_cast<size_t>(grey >> 8), colours.size() - 1)];
        }
      },
      [&](int y) { return static_cast<int>(Trunc(y * 100.0 / H)); }, Sender, OnProgress);
  return true;
}

}  // namespace vx
