// Rotation without interpolation for every pixel format: exact quarter turns and any angle by nearest pixel.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <type_traits>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/SystemColors.h"
#include "imaging/operations/rotate/Rotate.h"
#include "imaging/operations/rotate/RotateCommon.h"

namespace vx {

namespace rotate_detail {

namespace {

// Copies count pixels from one source row into column dstX of count target rows: rows[i] gets
// source pixel srcX0 + i * srcStep, so with srcX0 = 9 and srcStep = -1, rows 0, 1 and 2 get source
// pixels 9, 8 and 7. Bytes is fixed at compile time, so each memcpy has a constant size.
template <int Bytes>
void Scatter(const uint8_t* src, uint8_t* const* rows, int count, int64_t dstX, int64_t srcX0, int srcStep) {
  for (int i = 0; i < count; ++i) {
    std::memcpy(rows[i] + dstX * Bytes, src + (srcX0 + static_cast<int64_t>(i) * srcStep) * Bytes, Bytes);
  }
}

// Calls f with the pixel size as a compile-time constant (0: any other size, taken from bytes).
template <typename F>
void WithPixelSize(int bytes, F&& f) {
  switch (bytes) {
    case 1:
      f(std::integral_constant<int, 1>{});
      break;
    case 2:
      f(std::integral_constant<int, 2>{});
      break;
    case 3:
      f(std::integral_constant<int, 3>{});
      break;
    case 4:
      f(std::integral_constant<int, 4>{});
      break;
    case 6:
      f(std::integral_constant<int, 6>{});
      break;
    default:
      f(std::integral_constant<int, 0>{});
      break;
  }
}

// B is the constant chosen by WithPixelSize; B == 0 stands for any other size and falls back to
// the run-time length in bytes.
template <int B>
inline void CopyPixel(uint8_t* d, const uint8_t* s, int bytes) {
  if constexpr (B > 0) {
    std::memcpy(d, s, B);
  } else {
    std::memcpy(d, s, static_cast<size_t>(bytes));
  }
}

// Picks the Scatter instance for 1, 2, 3, 4 and 6 byte pixels; any other size runs the same
// indexing with a run-time copy length.
void ScatterPixels(int bytes, const uint8_t* src, uint8_t* const* rows, int count, int64_t dstX,
                   int64_t srcX0, int srcStep) {
  switch (bytes) {
    case 1:
      Scatter<1>(src, rows, count, dstX, srcX0, srcStep);
      break;
    case 2:
      Scatter<2>(src, rows, count, dstX, srcX0, srcStep);
      break;
    case 3:
      Scatter<3>(src, rows, count, dstX, srcX0, srcStep);
      break;
    case 4:
      Scatter<4>(src, rows, count, dstX, srcX0, srcStep);
      break;
    case 6:
      Scatter<6>(src, rows, count, dstX, srcX0, srcStep);
      break;
    default:
      for (int i = 0; i < count; ++i) {
        std::memcpy(rows[i] + dstX * bytes, src + (srcX0 + static_cast<int64_t>(i) * srcStep) * bytes,
                    static_cast<size_t>(bytes));
      }
      break;
  }
}

}  // namespace

// Gives the number of anticlockwise quarter turns (0 to 3) for a whole multiple of 90 degrees, and
// -1 for anything else, including NaN, infinities and fractions. For -90, fmod gives -90, -90 / 90
// = -1, and (-1 % 4 + 4) % 4 = 3; for 450 it gives 90, so 1.
int QuarterOf(double Angle) {
  if (!std::isfinite(Angle) || std::trunc(Angle) != Angle || std::fmod(Angle, 90.0) != 0.0) {
    return -1;
  }
  int h = static_cast<int>(std::fmod(Angle, 360.0));
  return ((h / 90) % 4 + 4) % 4;
}

// Writes Source turned by Quarter quarter turns into Target, which it allocates itself with width
// and height swapped for odd quarters. It returns false only when that allocation fails. Rows that
// cannot be mapped are left as allocated.
bool QuarterTurn(TVxBitmap& Source, TVxBitmap& Target, int Quarter) {
  const int W = Source.Width();
  const int H = Source.Height();
  const TVxPixelFormat fmt = Source.PixelFormat();
  const bool odd = (Quarter & 1) != 0;
  Target.SetMinFileSize(Source.MinFileSize());
  if (!Target.Allocate(odd ? H : W, odd ? W : H, fmt)) {
    return false;
  }
  if (fmt == vx8p) {
    Source.CopyPaletteTo(Target);
  }
  TReadGuard guard(Source);
  const bool bits = fmt == vx1g;
  const int bytes = Source.BitCount() / 8;
  // The shorter of the two row lengths, so the straight copy of a quarter 0 turn cannot overrun
  // either row.
  const int64_t rowLen = std::min(Source.Rowlen(), Target.Rowlen());
  if (!odd) {
    auto turnRow = [&](int ty) {
      // A half turn reverses both axes: target row ty comes from source row H - 1 - ty with its
      // pixels in reverse order, so for W = 4 target x = 0 takes source x = 3.
      const uint8_t* s = Source.GetScanLine(Quarter == 0 ? ty : H - 1 - ty);
      uint8_t* d = Target.GetRow(ty);
      if (s && d) {
        if (Quarter == 0) {
          std::memcpy(d, s, static_cast<size_t>(rowLen));
        } else if (bits) {
          // Only set bits are written below, so the row is cleared first.
          std::memset(d, 0, static_cast<size_t>(Target.Rowlen()));
          for (int x = 0; x < W; ++x) {
            if (GetBit(s, W - 1 - x)) {
              SetBit(d, x);
            }
          }
        } else {
          WithPixelSize(bytes, [&](auto size) {
            constexpr int B = decltype(size)::value;
            for (int x = 0; x < W; ++x) {
              CopyPixel<B>(d + static_cast<int64_t>(x) * bytes, s + static_cast<int64_t>(W - 1 - x) * bytes,
                           bytes);
            }
          });
        }
      }
      // Every row taken with GetRow is freed, even when one of the pointers was null.
      Target.FreeRow(ty);
    };
    // Each target row depends on a single source row, so bands of rows can be made independently
    // of each other.
    RunInBands(H, BandsForImages(Source, Target, W, H), [&](const TVxBand& b, const TVxBandProgress&) {
      for (int ty = b.first; ty < b.first + b.count; ++ty) {
        turnRow(ty);
      }
    });
    return true;
  }
  // Target rows are made in bands; every band reads the whole source once, so file-stored images take
  // bands as large as a few tens of megabytes.
  const int th = W;
  // Target rows per chunk: 32 in memory. When either image is stored in a file, 32 MiB divided by
  // the target row length, kept between 32 and th. For example, 12000-byte rows give 33554432 /
  // 12000 = 2796 rows per chunk.
  int band = 32;
  if (Source.Location() == vxFile || Target.Location() == vxFile) {
    band = static_cast<int>(
        std::clamp<int64_t>((int64_t{32} << 20) / std::max<int64_t>(Target.Rowlen(), 1), 32, th));
  }
  // Rounded up: th = 100 with band = 32 gives 4 chunks, the last holding 4 rows.
  const int chunks = (th + band - 1) / band;
  // Each chunk of target rows is made from the whole source on its own: chunks go to bands, each band
  // with its own row table.
  const int bands = std::min(BandsForImages(Source, Target, W, H), chunks);
  // One row table per band, chosen by b.index, so bands running at the same time never write the
  // same table; there is at least one table even when bands is 0.
  std::vector<std::vector<uint8_t*>> tables(static_cast<size_t>(std::max(bands, 1)),
                                            std::vector<uint8_t*>(static_cast<size_t>(band)));
  auto turnChunk = [&](int chunk, std::vector<uint8_t*>& rows) {
    const int t0 = chunk * band;
    const int n = std::min(band, th - t0);
    bool ok = true;
    for (int i = 0; i < n; ++i) {
      rows[static_cast<size_t>(i)] = Target.GetRow(t0 + i);
      // ok stays true only if every row of the chunk was mapped; otherwise nothing is drawn, but
      // the rows are still freed below.
      ok = ok && rows[static_cast<size_t>(i)];
      if (bits && rows[static_cast<size_t>(i)]) {
        std::memset(rows[static_cast<size_t>(i)], 0, static_cast<size_t>(Target.Rowlen()));
      }
    }
    if (ok) {
      for (int r = 0; r < H; ++r) {
        const uint8_t* s = Source.GetScanLine(r);
        if (!s) {
          continue;
        }
        // Anticlockwise: target (x, y) = source (W - 1 - y, x); clockwise: source (y, H - 1 - x).
        const int64_t tx = Quarter == 1 ? r : H - 1 - r;
        if (bits) {
          for (int i = 0; i < n; ++i) {
            int64_t sx = Quarter == 1 ? W - 1 - (t0 + i) : t0 + i;
            if (GetBit(s, sx)) {
              SetBit(rows[static_cast<size_t>(i)], tx);
            }
          }
        } else if (Quarter == 1) {
          // Anticlockwise, target row t0 + i takes source pixel W - 1 - (t0 + i), hence a start of
          // W - 1 - t0 and a step of -1; with W = 10 and t0 = 0, rows 0, 1 and 2 take source
          // pixels 9, 8 and 7.
          ScatterPixels(bytes, s, rows.data(), n, tx, W - 1 - t0, -1);
        } else {
          // Clockwise, target row t0 + i takes source pixel t0 + i.
          ScatterPixels(bytes, s, rows.data(), n, tx, t0, 1);
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      Target.FreeRow(t0 + i);
    }
  };
  RunInBands(chunks, bands, [&](const TVxBand& b, const TVxBandProgress&) {
    for (int chunk = b.first; chunk < b.first + b.count; ++chunk) {
      turnChunk(chunk, tables[static_cast<size_t>(b.index)]);
    }
  });
  return true;
}

// Puts Result's image into Bitmap. It hands over Result's block through SwitchTo when both are
// plain memory of the same origin, alignment and allocator, and copies through AssignImage
// otherwise. Full survives only when KeepFull is set and Bitmap was full.
void ReplaceImage(TVxBitmap& Bitmap, TVxBitmap& Result, bool KeepFull) {
  const bool wasFull = Bitmap.Full();
  // Plain memory of the same layout is handed over instead of copied: a photo is turned with one new
  // block, not two.
  const bool handOver = Bitmap.Location() == vxMemory && Result.Location() == vxMemory &&
                        !Bitmap.EncapsulatedFromTBitmap() && !Bitmap.EncapsulatedFromMemory() &&
                        !Bitmap.IsAlphaChannel() && Bitmap.Origin() == Result.Origin() &&
                        Bitmap.BitAlignment() == Result.BitAlignment() &&
                        Bitmap.MemoryAllocator() == Result.MemoryAllocator() && !Result.IsEmpty();
  if (handOver) {
    // The alpha channel and default dither method are taken off before SwitchTo and put back after
    // it, so Bitmap keeps its own.
    std::unique_ptr<TVxBitmap> alpha = Bitmap.SetAlphaChannel(nullptr);
    const TVxDitherMethod dither = Bitmap.DefaultDitherMethod();
    Result.SwitchTo(Bitmap);
    Bitmap.SetAlphaChannel(std::move(alpha));
    Bitmap.SetDefaultDitherMethod(dither);
  } else {
    Bitmap.AssignImage(Result);
  }
  Bitmap.SetFull(KeepFull && wasFull);
}

}  // namespace rotate_detail

using namespace rotate_detail;

namespace {

// Fill takes a level for grey formats: a background colour becomes its grey there.
double BackgroundFillValue(TVxPixelFormat Format, TColor Background) {
  // Colour formats take the TColor value unchanged. Grey formats take the weighted grey of its
  // channels (sum of coefficients times channels, divided by 100, clamped to 0..255), scaled to
  // the format's range. Grey 128 gives 128 for vx8g, 32896 for vx16g (255 maps to 65535) and about
  // 0.502 for vx32f.
  if (Format != vx8g && Format != vx16g && Format != vx32f) {
    return static_cast<double>(Background);
  }
  const TRGB c = ColorToTRGB(Background);
  const TVxGlobalSettings& g = GetGlobalSettings();
  const int grey = std::clamp(
      (c.r * g.RedToGrayCoef() + c.g * g.GreenToGrayCoef() + c.b * g.BlueToGrayCoef()) / 100, 0, 255);
  return Format == vx8g ? grey : (Format == vx16g ? grey * 257.0 : grey / 255.0);
}

}  // namespace

namespace {

// Returns false for an empty bitmap, a non-finite angle, a failed allocation or an oversized
// result. Whole quarter turns go through QuarterTurn and keep the Full flag. Any other angle maps
// each target pixel to the nearest source pixel on a larger canvas.
bool RotatePlainImpl(TVxBitmap& Bitmap, TColor Background, void* Sender, const TVxProgressEvent& OnProgress,
                     double Angle) {
  if (Bitmap.IsEmpty() || !std::isfinite(Angle)) {
    return false;
  }
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  const TVxPixelFormat fmt = Bitmap.PixelFormat();
  TVxBitmap result;
  result.SetMinFileSize(Bitmap.MinFileSize());

  const int quarter = QuarterOf(Angle);
  if (quarter >= 0) {
    if (!QuarterTurn(Bitmap, result, quarter)) {
      return false;
    }
    ReplaceImage(Bitmap, result, true);
    return true;
  }

  const double a = Angle * std::numbers::pi / 180.0;
  const double ca = std::cos(a);
  const double sa = std::sin(a);
  // Bounding box of the turned rectangle: W = 100, H = 50 at 30 degrees gives w2 = round(86.6 +
  // 25) = 112 and h2 = round(50 + 43.3) = 93.
  const int64_t w2 = Round(std::fabs(ca * W) + std::fabs(sa * H));
  const int64_t h2 = Round(std::fabs(sa * W) + std::fabs(ca * H));
  if (w2 <= 0 || h2 <= 0 || w2 > std::numeric_limits<int>::max() || h2 > std::numeric_limits<int>::max() ||
      !result.Allocate(static_cast<int>(w2), static_cast<int>(h2), fmt)) {
    return false;
  }
  if (fmt == vx8p) {
    Bitmap.CopyPaletteTo(result);
  }
  // A vx1g result always starts with all bits clear, whatever Background is.
  result.Fill(fmt == vx1g ? 0.0 : BackgroundFillValue(fmt, Background));

  // Rotation is about the centres of the source and target pixel grids.
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  const double cx2 = (w2 - 1) / 2.0, cy2 = (h2 - 1) / 2.0;
  // The part of the source coordinate that depends only on the target column is computed once per
  // column; each row then only subtracts rs from it or adds rc to it.
  std::vector<int64_t> colX(static_cast<size_t>(w2)), colY(static_cast<size_t>(w2));
  for (int64_t x = 0; x < w2; ++x) {
    colX[static_cast<size_t>(x)] = Round((x - cx2) * ca + cx);
    colY[static_cast<size_t>(x)] = Round((x - cx2) * sa + cy);
  }
  TReadGuard guard(Bitmap);
  const bool fileSource = Bitmap.Location() == vxFile;
  // A memory source has all its row pointers taken up front, so any band can read any row without
  // calling GetScanLine.
  std::vector<const uint8_t*> srcRows;
  if (!fileSource) {
    srcRows.resize(static_cast<size_t>(H));
    for (int y = 0; y < H; ++y) {
      srcRows[static_cast<size_t>(y)] = Bitmap.GetScanLine(y);
    }
  }
  // The last mapped row and its pointer are state shared by every call of sourceRow, which is why
  // a file-stored source is made in one band.
  int lastRow = -1;
  const uint8_t* lastPtr = nullptr;
  auto sourceRow = [&](int y) -> const uint8_t* {
    if (!fileSource) {
      return srcRows[static_cast<size_t>(y)];
    }
    if (y != lastRow) {
      lastRow = y;
      lastPtr = Bitmap.GetScanLine(y);
    }
    return lastPtr;
  };
  const bool bits = fmt == vx1g;
  const int bytes = Bitmap.BitCount() / 8;
  auto makeRow = [&](int row) {
    const int64_t y = row;
    const int64_t rs = Round((y - cy2) * sa);
    const int64_t rc = Round((y - cy2) * ca);
    uint8_t* d = result.GetRow(static_cast<int>(y));
    if (d) {
      WithPixelSize(bytes, [&](auto size) {
        constexpr int B = decltype(size)::value;
        for (int64_t x = 0; x < w2; ++x) {
          const int64_t sx = colX[static_cast<size_t>(x)] - rs;
          const int64_t sy = colY[static_cast<size_t>(x)] + rc;
          // Target pixels whose source falls outside the image keep the background fill.
          if (sx < 0 || sy < 0 || sx >= W || sy >= H) {
            continue;
          }
          const uint8_t* s = sourceRow(static_cast<int>(sy));
          if (!s) {
            continue;
          }
          if (bits) {
            if (GetBit(s, sx)) {
              SetBit(d, x);
            }
          } else {
            CopyPixel<B>(d + x * bytes, s + sx * bytes, bytes);
          }
        }
      });
    }
    // Paired with GetRow above, whether or not the row was mapped.
    result.FreeRow(row);
  };
  // A file-stored source maps one row at a time through sourceRow: its rows stay on this thread.
  const int bands = fileSource ? 1 : BandsForImages(Bitmap, result, w2, static_cast<int>(h2));
  MakeRows(bands, static_cast<int>(h2), 0, h2, makeRow, Sender, OnProgress);
  // Any angle other than a quarter turn clears Full.
  ReplaceImage(Bitmap, result, false);
  return true;
}

}  // namespace

// Runs RotatePlainImpl through NoThrow and returns its result.
bool RotatePlain(TVxBitmap& Bitmap, TColor Background, void* Sender, const TVxProgressEvent& OnProgress,
                 double Angle) {
  return NoThrow([&] { return RotatePlainImpl(Bitmap, Background, Sender, OnProgress, Angle); });
}

}  // namespace vx
