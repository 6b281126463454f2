// Painting an image onto a platform bitmap: stretched by dropping or repeating pixels, or resampled and
// painted in strips, with optional gamma.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/render/Render.h"
#include "imaging/operations/render/RenderInternal.h"

namespace vx {

namespace {

constexpr int64_t kMaxStripBytes = 41943040;

// Clamp (Round (255 (i / 255)^(1 / Gamma))); null when Gamma leaves colours alone.
bool BuildGamma(double Gamma, uint8_t (&Table)[256]) {
  if (Gamma == 1 || Gamma == 0 || !std::isfinite(Gamma)) {
    return false;
  }
  for (int i = 0; i < 256; ++i) {
    Table[i] = ClampByte(Round(255.0 * std::pow(i / 255.0, 1.0 / Gamma)));
  }
  return true;
}

// Paints Image stretched to (xDst, yDst, dxDst x dyDst) of the canvas, clipped to it, FirstRow .. LastRow
// of the target rectangle only. Column and row of the image: offset x Width div dxDst.
void Paint(TVxBitmap& Image, platform::PlatformBitmap& Canvas, int xDst, int yDst, int dxDst, int dyDst,
           const uint8_t* Gamma) {
  const int bpp = Canvas.BitsPerPixel() / 8;
  const int64_t cx1 = std::max<int64_t>(xDst, 0);
  const int64_t cx2 = std::min<int64_t>(int64_t{xDst} + dxDst, Canvas.Width()) - 1;
  const int64_t cy1 = std::max<int64_t>(yDst, 0);
  const int64_t cy2 = std::min<int64_t>(int64_t{yDst} + dyDst, Canvas.Height()) - 1;
  if (cx1 > cx2 || cy1 > cy2) {
    return;
  }
  const int count = static_cast<int>(cx2 - cx1 + 1);
  std::vector<int> columns(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    columns[static_cast<size_t>(i)] = static_cast<int>((cx1 + i - xDst) * Image.Width() / dxDst);
  }
  // Grey levels show stretched, as the renderer draws them.
  render_detail::TRowFetcher fetcher(Image, true);
  if (!fetcher.Drawable()) {
    return;
  }
  struct TAccess {
    TVxBitmap& b;
    TVxDataAccess old;
    ~TAccess() { b.SetAccess(old); }
  } access{Image, Image.Access()};
  Image.SetAccess(vxdRead);
  const int64_t stripRows = CanvasStripRows(Image.MinFileSize(), CalcRowLen(count, 24, 32));
  std::vector<TRGB> strip;
  for (int64_t top = cy1; top <= cy2; top += stripRows) {
    const int64_t bottom = std::min(cy2, top + stripRows - 1);
    strip.resize(static_cast<size_t>((bottom - top + 1) * count));
    for (int64_t y = top; y <= bottom; ++y) {
      TRGB* out = strip.data() + (y - top) * count;
      const uint8_t* row = Image.GetScanLine(static_cast<int>((y - yDst) * Image.Height() / dyDst));
      if (!row) {
        std::fill(out, out + count, TRGB{0, 0, 0});
        continue;
      }
      fetcher.Fetch(row, columns.data(), count, out);
      if (Gamma) {
        for (int i = 0; i < count; ++i) {
          out[i] = TRGB{Gamma[out[i].b], Gamma[out[i].g], Gamma[out[i].r]};
        }
      }
    }
    for (int64_t y = top; y <= bottom; ++y) {
      uint8_t* d = Canvas.ScanLine(static_cast<int>(y)) + cx1 * bpp;
      const TRGB* s = strip.data() + (y - top) * count;
      if (bpp == 3) {
        std::memcpy(d, s, static_cast<size_t>(count) * 3);
      } else {
        for (int i = 0; i < count; ++i) {
          std::memcpy(d + static_cast<int64_t>(i) * 4, &s[i], 3);
        }
      }
    }
  }
}

}  // namespace

int CanvasStripRows(int64_t MinFileSize, int64_t RowBytes) {
  if (RowBytes <= 0) {
    return 1;
  }
  int64_t rows = (MinFileSize / 4) / RowBytes;
  if (rows * RowBytes > kMaxStripBytes) {
    rows = kMaxStripBytes / RowBytes;
  }
  // A zero-row strip would never end.
  return static_cast<int>(std::clamp<int64_t>(rows, 1, 1 << 30));
}

void RenderToCanvas(TVxBitmap& Source, platform::PlatformBitmap& DestCanvas, int xDst, int yDst, int dxDst,
                    int dyDst, TResampleFilter Filter, double Gamma) {
  if (Source.IsEmpty() || dxDst <= 0 || dyDst <= 0 ||
      (DestCanvas.BitsPerPixel() != 24 && DestCanvas.BitsPerPixel() != 32) || DestCanvas.Width() <= 0) {
    return;
  }
  try {
    uint8_t table[256];
    bool gamma = BuildGamma(Gamma, table);
    TVxBitmap resampled;
    TVxBitmap* image = &Source;
    if (Filter != rfNone && (dxDst != Source.Width() || dyDst != Source.Height()) &&
        render_detail::ResampleForCanvas(Source, resampled, dxDst, dyDst, Filter)) {
      image = &resampled;
      if (resampled.PixelFormat() == Source.PixelFormat()) {
        resampled.SetBlackValue(Source.BlackValue());
        resampled.SetWhiteValue(Source.WhiteValue());
      }
    }
    TVxPixelFormat f = image->PixelFormat();
    // Grey and indexed images travel without gamma: only colour pixels are corrected.
    if (image == &Source && Filter == rfNone) {
      gamma = gamma && f != vx1g && f != vx8p && f != vx8g;
    } else {
      gamma = gamma && f == vx24RGB;
    }
    Paint(*image, DestCanvas, xDst, yDst, dxDst, dyDst, gamma ? table : nullptr);
  } catch (...) {
    // A partly painted canvas is all a failed paint leaves.
  }
}

void DrawToCanvas(TVxBitmap& Source, platform::PlatformBitmap& DestCanvas, int xDst, int yDst) {
  RenderToCanvas(Source, DestCanvas, xDst, yDst, Source.Width(), Source.Height(), rfNone, 0);
}

}  // namespace vx
