// Rotation by quarter turns and three shears, with optional antialiasing, on 24-bit and one-byte images.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/rotate/Rotate.h"
#include "imaging/operations/rotate/RotateCommon.h"

namespace vx {

namespace {

using namespace rotate_detail;

// A pixel plane of C bytes per pixel.
template <int C>
struct TPlane {
  int64_t w = 0;
  int64_t h = 0;
  std::vector<uint8_t> px;
  bool Make(int64_t W, int64_t H, const uint8_t* bg) {
    w = W;
    h = H;
    px.resize(static_cast<size_t>(W * H * C));
    for (int64_t i = 0; i < W * H; ++i) {
      std::memcpy(px.data() + i * C, bg, C);
    }
    return true;
  }
  uint8_t* At(int64_t x, int64_t y) { return px.data() + (y * w + x) * C; }
};

// Moves one line of n pixels (stride in pixels) by Shift into a line of m pixels. Without antialiasing the
// shift is rounded to whole pixels; with it, the fraction (in 1/4096) mixes each pixel with its predecessor.
template <int C>
void ShearLine(const uint8_t* src, int64_t srcStride, int64_t n, uint8_t* dst, int64_t dstStride, int64_t m,
               double Shift, bool AntiAlias, const uint8_t* bg) {
  auto source = [&](int64_t i) -> const uint8_t* { return i >= 0 && i < n ? src + i * srcStride * C : bg; };
  if (!AntiAlias) {
    const int64_t k = Round(Shift);
    for (int64_t p = 0; p < m; ++p) {
      std::memcpy(dst + p * dstStride * C, source(p - k), C);
    }
    return;
  }
  int64_t k = static_cast<int64_t>(std::floor(Shift));
  int64_t f = Round((Shift - static_cast<double>(k)) * 4096);
  if (f >= 4096) {
    ++k;
    f = 0;
  }
  for (int64_t p = 0; p < m; ++p) {
    const uint8_t* cur = source(p - k);
    const uint8_t* prev = source(p - k - 1);
    uint8_t* out = dst + p * dstStride * C;
    for (int c = 0; c < C; ++c) {
      // Integer division: the 2048 already rounds to nearest.
      out[c] = ClampByte((prev[c] * f + cur[c] * (4096 - f) + 2048) / 4096);
    }
  }
}

template <int C>
bool ShearTurn(TVxBitmap& Bitmap, bool AntiAlias, const uint8_t* bg, double t, void* Sender,
               const TVxProgressEvent& OnProgress) {
  const int64_t W = Bitmap.Width();
  const int64_t H = Bitmap.Height();
  const double rad = t * std::numbers::pi / 180.0;
  const double T = std::fabs(std::tan(rad / 2));
  const double S = std::fabs(std::sin(rad));
  const bool positive = t > 0;
  const int64_t w1 = Round(H * T + W + 1);
  const int64_t s1 = Round((w1 - W) * S);
  const int64_t h2 = Round(S * w1 + H + 1);
  const int64_t s2 = Round(T * (h2 - H - s1));
  const int64_t h3 = Round(h2 - 2.0 * s1);
  const int64_t w3 = Round(T * h3 + w1 + 1 - 2.0 * s2);
  if (w3 <= 0 || h3 <= 0 || w1 <= 0 || h2 <= 0) {
    return false;
  }
  TProgress progress(Sender, OnProgress, H + w1 + h3);
  int64_t lines = 0;
  // Lines 0 .. Count - 1 of one pass through Line, in Bands bands. Progress counts every line of every
  // pass; in bands band 0, always on the calling thread, reports for all of them and the pass's end
  // follows once every band has ended.
  auto runLines = [&](int64_t Count, int Bands, const std::function<void(int64_t)>& Line) {
    if (Bands <= 1 || Count > std::numeric_limits<int>::max()) {
      for (int64_t i = 0; i < Count; ++i) {
        Line(i);
        progress.Step(++lines);
      }
      return;
    }
    const int64_t base = lines;
    RunInBands(static_cast<int>(Count), Bands, [&](const TVxBand& b, const TVxBandProgress&) {
      for (int k = 0; k < b.count; ++k) {
        Line(int64_t{b.first} + k);
        if (b.index == 0) {
          progress.Step(base + std::min<int64_t>(int64_t{k + 1} * Bands, Count));
        }
      }
    });
    lines = base + Count;
    progress.Step(lines);
  };

  // Horizontal shear by T into w1 x H.
  TPlane<C> p1;
  p1.Make(w1, H, bg);
  {
    TReadGuard guard(Bitmap);
    // A file-stored image maps one row at a time: its rows stay on this thread.
    runLines(H, BandsForImages(Bitmap, Bitmap, w1, static_cast<int>(H)), [&](int64_t y) {
      const uint8_t* s = Bitmap.GetScanLine(static_cast<int>(y));
      if (s) {
        const double shift = (positive ? y : H - 1 - y) * T;
        ShearLine<C>(s, 1, W, p1.At(0, y), 1, w1, shift, AntiAlias, bg);
      }
    });
  }
  // Vertical shear by S into w1 x h2.
  TPlane<C> p2;
  p2.Make(w1, h2, bg);
  runLines(w1, w1 > std::numeric_limits<int>::max() ? 1 : BandsFor(h2, static_cast<int>(w1)), [&](int64_t x) {
    const double shift = (positive ? w1 - 1 - x : x) * S;
    ShearLine<C>(p1.At(x, 0), w1, H, p2.At(x, 0), w1, h2, shift, AntiAlias, bg);
  });
  p1.px.clear();
  p1.px.shrink_to_fit();
  // Horizontal shear by T of the rows that hold the image, cropped to w3 x h3.
  TVxBitmap result;
  result.SetMinFileSize(Bitmap.MinFileSize());
  if (w3 > std::numeric_limits<int>::max() || h3 > std::numeric_limits<int>::max() ||
      !result.Allocate(static_cast<int>(w3), static_cast<int>(h3), Bitmap.PixelFormat())) {
    return false;
  }
  if (Bitmap.PixelFormat() == vx8p) {
    Bitmap.CopyPaletteTo(result);
  }
  runLines(h3, BandsForImages(result, result, w3, static_cast<int>(h3)), [&](int64_t i) {
    uint8_t* d = result.GetRow(static_cast<int>(i));
    const int64_t srcRow = std::clamp<int64_t>(i + s1, 0, h2 - 1);
    if (d) {
      const double shift = (positive ? i : h3 - 1 - i) * T - static_cast<double>(s2);
      ShearLine<C>(p2.At(0, srcRow), 1, w1, d, 1, w3, shift, AntiAlias, bg);
    }
    result.FreeRow(static_cast<int>(i));
  });
  ReplaceImage(Bitmap, result, false);
  return true;
}

// Thousandths of a degree modulo a full turn; quarter turns first so that at most 45 degrees are sheared.
template <int C>
bool QuarterAndShear(TVxBitmap& Bitmap, bool AntiAlias, const uint8_t* bg, double Angle, void* Sender,
                     const TVxProgressEvent& OnProgress) {
  if (Bitmap.IsEmpty() || !std::isfinite(Angle) || Angle == 0) {
    return false;
  }
  double t = static_cast<double>(Trunc(Angle * 1000) % 360000) / 1000.0;
  int quarters = 0;
  while (t > 45) {
    t -= 90;
    ++quarters;
  }
  while (t < -45) {
    t += 90;
    --quarters;
  }
  quarters = ((quarters % 4) + 4) % 4;
  bool changed = false;
  if (quarters != 0) {
    TVxBitmap turned;
    if (!QuarterTurn(Bitmap, turned, quarters)) {
      return false;
    }
    ReplaceImage(Bitmap, turned, true);
    changed = true;
  }
  if (t != 0) {
    changed = ShearTurn<C>(Bitmap, AntiAlias, bg, t, Sender, OnProgress) || changed;
  }
  return changed;
}

}  // namespace

bool RotateShearRGB(TVxBitmap& Bitmap, bool AntiAlias, void* Sender, const TVxProgressEvent& OnProgress,
                    TRGB Background, double Angle) {
  const TVxPixelFormat fmt = Bitmap.PixelFormat();
  if (Bitmap.IsEmpty() || !std::isfinite(Angle) || Angle == 0) {
    return false;
  }
  if (fmt == vx1g) {
    return RotateBW(Bitmap, Background.r != 0 && Background.g != 0 && Background.b != 0, Sender, OnProgress,
                    Angle);
  }
  const uint8_t bg[3] = {Background.b, Background.g, Background.r};
  if (fmt == vx24RGB) {
    return NoThrow([&] { return QuarterAndShear<3>(Bitmap, AntiAlias, bg, Angle, Sender, OnProgress); });
  }
  // The shears know 24-bit pixels only: quarter turns of other formats are exact, other angles go through
  // 24 bits and back.
  const TColor bgColor = static_cast<TColor>(Background.r | (Background.g << 8) | (Background.b << 16));
  if (QuarterOf(Angle) >= 0) {
    return RotatePlain(Bitmap, bgColor, Sender, OnProgress, Angle);
  }
  if (!Bitmap.SetPixelFormat(vx24RGB)) {
    return false;
  }
  bool ok = NoThrow([&] { return QuarterAndShear<3>(Bitmap, AntiAlias, bg, Angle, Sender, OnProgress); });
  Bitmap.SetPixelFormat(fmt);
  return ok;
}

bool RotateShearGray(TVxBitmap& Bitmap, bool AntiAlias, uint8_t Background, double Angle) {
  const TVxPixelFormat fmt = Bitmap.PixelFormat();
  if (fmt != vx8g && fmt != vx8p) {
    return false;
  }
  return NoThrow([&] { return QuarterAndShear<1>(Bitmap, AntiAlias, &Background, Angle, nullptr, {}); });
}

}  // namespace vx
