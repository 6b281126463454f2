// Rotation of 1-bit images and its byte form: exact turns and a nearest mapping for other angles.
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/rotate/Rotate.h"
#include "imaging/operations/rotate/RotateCommon.h"

namespace vx {

namespace {

using namespace rotate_detail;

// The quarter count of the exact turns the 1-bit routine knows, or -1.
int ExactTurn(double Angle) {
  // Only these exact values count; 0, -270 or 90.0001 go to the nearest mapping.
  if (Angle == 90) {
    return 1;
  }
  if (Angle == -90 || Angle == 270) {
    return 3;
  }
  if (Angle == 180 || Angle == -180) {
    return 2;
  }
  return -1;
}

// Nearest mapping with cos and sin of -Angle cut to 1/10000; centres at size / 2 - 0.5. Bits or bytes.
bool NearestTurn(TVxBitmap& Bitmap, bool Bits, uint8_t Outside, double Angle, void* Sender,
                 const TVxProgressEvent& OnProgress) {
  const int64_t W = Bitmap.Width();
  const int64_t H = Bitmap.Height();
  // The angle is negated because each target pixel is mapped back to its source pixel.
  const double a = -Angle * std::numbers::pi / 180.0;
  // The cut sine and cosine decide both the canvas size and the mapping, so the two always agree.
  const double cs = static_cast<double>(Trunc(std::cos(a) * 10000)) / 10000;
  const double sn = static_cast<double>(Trunc(std::sin(a) * 10000)) / 10000;
  // The canvas is the bounding box of the turned image. Example: 100 x 50 at 45 degrees, cs = sn =
  // 0.7071, gives trunc(70.71 + 35.355) = 106 for both sides.
  const int64_t tw = Trunc(std::fabs(W * cs) + std::fabs(H * sn));
  const int64_t th = Trunc(std::fabs(W * sn) + std::fabs(H * cs));
  TVxBitmap result;
  result.SetMinFileSize(Bitmap.MinFileSize());
  if (tw <= 0 || th <= 0 || tw > std::numeric_limits<int>::max() || th > std::numeric_limits<int>::max() ||
      !result.Allocate(static_cast<int>(tw), static_cast<int>(th), Bitmap.PixelFormat())) {
    return false;
  }
  if (Bitmap.PixelFormat() == vx8p) {
    Bitmap.CopyPaletteTo(result);
  }
  const double cxs = W / 2.0 - 0.5, cys = H / 2.0 - 0.5;
  const double cxt = tw / 2.0 - 0.5, cyt = th / 2.0 - 0.5;
  // Held in an optional so the guard can end, restoring the old access mode, before the image is
  // replaced.
  std::optional<TReadGuard> guard(std::in_place, Bitmap);
  const bool fileSource = Bitmap.Location() == vxFile;
  std::vector<const uint8_t*> rows;
  // Row pointers are gathered once for memory-held sources; rows of a file-stored source are
  // fetched per pixel instead.
  if (!fileSource) {
    rows.resize(static_cast<size_t>(H));
    for (int64_t y = 0; y < H; ++y) {
      rows[static_cast<size_t>(y)] = Bitmap.GetScanLine(static_cast<int>(y));
    }
  }
  auto makeRow = [&](int row) {
    const int64_t y = row;
    uint8_t* d = result.GetRow(row);
    if (d) {
      if (Bits) {
        // Bit rows start cleared because only set bits are written below.
        std::memset(d, 0, static_cast<size_t>(result.Rowlen()));
      }
      const double dy = y - cyt;
      for (int64_t x = 0; x < tw; ++x) {
        const double dx = x - cxt;
        const int64_t sx = Round(dx * cs + dy * sn + cxs);
        const int64_t sy = Round(-dx * sn + dy * cs + cys);
        // A source row that cannot be had counts as outside and gets the Outside value.
        bool inside = sx >= 0 && sy >= 0 && sx < W && sy < H;
        const uint8_t* s = nullptr;
        if (inside) {
          s = fileSource ? Bitmap.GetScanLine(static_cast<int>(sy)) : rows[static_cast<size_t>(sy)];
          inside = s != nullptr;
        }
        if (Bits) {
          if (inside ? GetBit(s, sx) : Outside != 0) {
            SetBit(d, x);
          }
        } else {
          d[x] = inside ? s[sx] : Outside;
        }
      }
    }
    result.FreeRow(row);
  };
  // A file-stored source maps one row at a time: its rows stay on this thread.
  const int bands = fileSource ? 1 : BandsForImages(Bitmap, result, tw, static_cast<int>(th));
  MakeRows(bands, static_cast<int>(th), 0, th, makeRow, Sender, OnProgress);
  guard.reset();
  // The guard is gone by now, so the access mode restored on Bitmap is the one it had before the
  // turn.
  ReplaceImage(Bitmap, result, false);
  return true;
}

bool ExactOrNearest(TVxBitmap& Bitmap, bool Bits, uint8_t Outside, double Angle, void* Sender,
                    const TVxProgressEvent& OnProgress) {
  // An empty image or an angle that is NaN or infinite leaves the bitmap as it was.
  if (Bitmap.IsEmpty() || !std::isfinite(Angle)) {
    return false;
  }
  const int quarter = ExactTurn(Angle);
  // ExactTurn gives only 1 .. 3 or -1, so this picks exactly the exact turns.
  if (quarter > 0) {
    TVxBitmap result;
    if (!QuarterTurn(Bitmap, result, quarter)) {
      return false;
    }
    ReplaceImage(Bitmap, result, true);
    return true;
  }
  return NearestTurn(Bitmap, Bits, Outside, Angle, Sender, OnProgress);
}

}  // namespace

// Only vx1g images are taken; White makes uncovered bits set.
bool RotateBW(TVxBitmap& Bitmap, bool White, void* Sender, const TVxProgressEvent& OnProgress, double Angle) {
  if (Bitmap.PixelFormat() != vx1g) {
    return false;
  }
  // NoThrow turns a failed allocation into false.
  return NoThrow([&] { return ExactOrNearest(Bitmap, true, White ? 1 : 0, Angle, Sender, OnProgress); });
}

// The byte form takes vx8g and vx8p, with no progress reports; other formats return false.
bool RotateNearestGray(TVxBitmap& Bitmap, uint8_t Background, double Angle) {
  const TVxPixelFormat fmt = Bitmap.PixelFormat();
  if (fmt != vx8g && fmt != vx8p) {
    return false;
  }
  return NoThrow([&] { return ExactOrNearest(Bitmap, false, Background, Angle, nullptr, {}); });
}

}  // namespace vx
