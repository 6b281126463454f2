// Rotation by any angle with bilinear or bicubic interpolation, on 24-bit and one-byte images.
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/SystemColors.h"
#include "imaging/operations/rotate/Rotate.h"
#include "imaging/operations/rotate/RotateCommon.h"

namespace vx {

namespace {

using namespace rotate_detail;

// Cubic convolution with a = -1.
double CubicWeight(double d) {
  // Weights: d 0 gives 1, d 0.5 gives 0.625, d 1 gives 0, d 1.5 gives -0.125. For a half-pixel
  // offset the four taps 0.625, 0.625, -0.125, -0.125 sum to 1.
  d = std::fabs(d);
  if (d <= 1) {
    return d * d * d - 2 * d * d + 1;
  }
  if (d < 2) {
    return -d * d * d + 5 * d * d - 8 * d + 4;
  }
  return 0;
}

template <int C>
bool InterpolatedTurn(TVxBitmap& Bitmap, const uint8_t* bg, TVxAntialiasMode Mode, double Angle, void* Sender,
                      const TVxProgressEvent& OnProgress) {
  if (Bitmap.IsEmpty() || !std::isfinite(Angle)) {
    return false;
  }
  // A three-pixel border of background on every side gives the edges something to blend with.
  const int64_t gw = int64_t{Bitmap.Width()} + 6;
  const int64_t gh = int64_t{Bitmap.Height()} + 6;
  std::vector<uint8_t> grown(static_cast<size_t>(gw * gh * C));
  // The whole grown copy is filled with background first, so the border and any row the bitmap
  // cannot give stay background.
  for (int64_t i = 0; i < gw * gh; ++i) {
    std::memcpy(grown.data() + i * C, bg, C);
  }
  {
    TReadGuard guard(Bitmap);
    for (int y = 0; y < Bitmap.Height(); ++y) {
      if (const uint8_t* s = Bitmap.GetScanLine(y)) {
        std::memcpy(grown.data() + ((y + 3) * gw + 3) * C, s, static_cast<size_t>(Bitmap.Width()) * C);
      }
    }
  }
  const double a = Angle * std::numbers::pi / 180.0;
  const double ca = std::cos(a), sa = std::sin(a);
  // The extent of the turned grown copy, measured between pixel centres; the three-pixel border is
  // trimmed off each side below.
  const int64_t tw = Round(std::fabs(sa * (gh - 1)) + std::fabs(ca * (gw - 1)));
  const int64_t th = Round(std::fabs(ca * (gh - 1)) + std::fabs(sa * (gw - 1)));
  const int64_t rw = tw - 6, rh = th - 6;
  TVxBitmap result;
  result.SetMinFileSize(Bitmap.MinFileSize());
  if (rw <= 0 || rh <= 0 || rw > std::numeric_limits<int>::max() || rh > std::numeric_limits<int>::max() ||
      !result.Allocate(static_cast<int>(rw), static_cast<int>(rh), Bitmap.PixelFormat())) {
    return false;
  }
  if (Bitmap.PixelFormat() == vx8p) {
    Bitmap.CopyPaletteTo(result);
  }
  const double cx = (gw - 1) / 2.0, cy = (gh - 1) / 2.0;
  const double tcx = (tw - 1) / 2.0, tcy = (th - 1) / 2.0;
  // Taps that fall outside the grown copy read the background.
  auto pixel = [&](int64_t x, int64_t y) -> const uint8_t* {
    return x >= 0 && y >= 0 && x < gw && y < gh ? grown.data() + (y * gw + x) * C : bg;
  };
  auto makeRow = [&](int row) {
    // Target rows and columns are offset by 3 so the trimmed border is never computed.
    const int64_t ty = int64_t{row} + 3;
    uint8_t* d = result.GetRow(row);
    if (d) {
      for (int64_t tx = 3; tx < tw - 3; ++tx) {
        const double sx = (tx - tcx) * ca - (ty - tcy) * sa + cx;
        // Each target pixel is turned back about the centres to find its source position.
        const double sy = (tx - tcx) * sa + (ty - tcy) * ca + cy;
        const int64_t x0 = static_cast<int64_t>(std::floor(sx));
        const int64_t y0 = static_cast<int64_t>(std::floor(sy));
        const double fx = sx - static_cast<double>(x0);
        const double fy = sy - static_cast<double>(y0);
        uint8_t* out = d + (tx - 3) * C;
        for (int c = 0; c < C; ++c) {
          double v = 0;
          // Bicubic uses the 4 x 4 neighbourhood; every other mode is bilinear on the 2 x 2
          // neighbourhood.
          if (Mode == vxrBicubic) {
            for (int m = -1; m <= 2; ++m) {
              const double wy = CubicWeight(fy - m);
              for (int n = -1; n <= 2; ++n) {
                v += wy * CubicWeight(fx - n) * pixel(x0 + n, y0 + m)[c];
              }
            }
            // Overshoot below zero is truncated and its sign dropped: a sum of -3.4 becomes 3.
            v = std::fabs(static_cast<double>(Trunc(v + (v < 0 ? -1e-9 : 1e-9))));
          } else {
            // Example: fx 0.25, fy 0.5 weight the four neighbours 0.375, 0.125, 0.375 and 0.125.
            v = (1 - fx) * (1 - fy) * pixel(x0, y0)[c] + fx * (1 - fy) * pixel(x0 + 1, y0)[c] +
                (1 - fx) * fy * pixel(x0, y0 + 1)[c] + fx * fy * pixel(x0 + 1, y0 + 1)[c];
          }
          // The weights sum to one only up to rounding: a uniform area must keep its value.
          out[c] = ClampByte(Trunc(v + 1e-9));
        }
      }
    }
    result.FreeRow(row);
  };
  // The source is already in the grown copy: only the result decides whether rows may go to bands.
  MakeRows(BandsForImages(result, result, rw, static_cast<int>(rh)), static_cast<int>(rh), 3, th, makeRow, Sender,
           OnProgress);
  ReplaceImage(Bitmap, result, false);
  return true;
}

}  // namespace

bool RotateInterpolatedRGB(TVxBitmap& Bitmap, TColor Background, TVxAntialiasMode AntialiasMode, void* Sender,
                           const TVxProgressEvent& OnProgress, double Angle) {
  if (Bitmap.PixelFormat() != vx24RGB) {
    return false;
  }
  const TRGB c = ColorToTRGB(Background);
  // The background is laid out in the byte order of the 24-bit rows: blue, green, red.
  const uint8_t bg[3] = {c.b, c.g, c.r};
  return NoThrow([&] { return InterpolatedTurn<3>(Bitmap, bg, AntialiasMode, Angle, Sender, OnProgress); });
}

bool RotateInterpolatedGray(TVxBitmap& Bitmap, uint8_t Background, TVxAntialiasMode AntialiasMode,
                            double Angle) {
  const TVxPixelFormat fmt = Bitmap.PixelFormat();
  if (fmt != vx8g && fmt != vx8p) {
    return false;
  }
  // The gray form uses the background byte directly and reports no progress.
  return NoThrow([&] { return InterpolatedTurn<1>(Bitmap, &Background, AntialiasMode, Angle, nullptr, {}); });
}

}  // namespace vx
