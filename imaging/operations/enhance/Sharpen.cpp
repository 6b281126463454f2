// Unsharp masking against the mean of a small window around each pixel.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/enhance/Enhance.h"

namespace vx {

namespace {

// Sum div Count for non-negative values, through the reciprocal and one correction step: far cheaper than a
// 64-bit division per channel.
inline int64_t TruncDiv(int64_t Sum, int64_t Count, double Inverse) {
  int64_t q = static_cast<int64_t>(static_cast<double>(Sum) * Inverse);
  if (q * Count > Sum) {
    --q;
  } else if ((q + 1) * Count <= Sum) {
    ++q;
  }
  return q;
}

}  // namespace

bool SharpenBitmap(TVxBitmap& Bitmap, int Intensity, int Neighbourhood, int x1, int y1, int x2, int y2,
                   void* Sender, const TVxProgressEvent& OnProgress) {
  if (Bitmap.PixelFormat() != vx24RGB || Neighbourhood < 0) {
    return false;
  }
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  TRowRegion region(W, H, x1, y1, x2, y2);
  if (region.Empty()) {
    return true;
  }
  const int half = Neighbourhood / 2;
  const double k = Intensity / 10.0;
  const size_t rowBytes = static_cast<size_t>(W) * 3;

  // Source rows y - half .. y + half, copied out before they are overwritten: the results go straight back
  // into the image, with no second full-size image, and file storage (one mapped row at a time) is safe.
  // In bands, the rows a band reads beyond its own (which its neighbours overwrite) are copied out before
  // any band starts.
  const int ringSize = static_cast<int>(std::min<int64_t>(int64_t{2} * half + 1, H));
  const int rows = region.lastRow - region.y1 + 1;
  // Eight stretches of rows per core, handed out as cores come free; each stretch at least as tall as
  // the rows it reads beyond itself.
  const int cores = BandsForImage(Bitmap, W, rows);
  int bands = cores == 1 ? 1 : std::max(1, std::min(cores * 8, rows / std::max(1, 2 * half)));
  const int share = rows / bands;
  struct TBandRows {
    int first = 0;
    int end = 0;
    std::vector<std::vector<uint8_t>> halo;  // rows first - half .. first - 1, then end .. end + half - 1
  };
  std::vector<TBandRows> layout(static_cast<size_t>(bands));
  for (int b = 0; b < bands; ++b) {
    TBandRows& l = layout[static_cast<size_t>(b)];
    l.first = region.y1 + b * share;
    l.end = b == bands - 1 ? region.lastRow + 1 : l.first + share;
    if (bands > 1) {
      for (int y = l.first - half; y < l.end + half; ++y) {
        if (y == l.first) {
          y = l.end - 1;
          continue;
        }
        l.halo.emplace_back(rowBytes);
        if (y >= 0 && y < H) {
          std::memcpy(l.halo.back().data(), Bitmap.GetScanLine(y), rowBytes);
        }
      }
    }
  }
  TVxRowProgress progress(region.y1, region.lastRow, Sender, OnProgress);
  ForEachRowInBands(
      std::min(cores, bands), 0, bands - 1,
      [&](int b, int) {
        const TBandRows& l = layout[static_cast<size_t>(b)];
        std::vector<std::vector<uint8_t>> ring(ringSize, std::vector<uint8_t>(rowBytes));
        std::vector<int64_t> colSum(rowBytes);
        std::vector<int64_t> prefix((static_cast<size_t>(W) + 1) * 3);
        auto rowOf = [&](int y) -> const uint8_t* { return ring[y % ringSize].data(); };
        int loadedTo = std::max(0, l.first - half) - 1;
        for (int y = l.first; y < l.end; ++y) {
          const int ya = std::max(0, y - half);
          const int yb = std::min(H - 1, y + half);
          while (loadedTo < yb) {
            ++loadedTo;
            const uint8_t* from;
            if (bands == 1 || (loadedTo >= l.first && loadedTo < l.end)) {
              from = Bitmap.GetScanLine(loadedTo);
            } else if (loadedTo < l.first) {
              from = l.halo[static_cast<size_t>(loadedTo - (l.first - half))].data();
            } else {
              from = l.halo[static_cast<size_t>(half + loadedTo - l.end)].data();
            }
            std::memcpy(ring[loadedTo % ringSize].data(), from, rowBytes);
          }
          const uint8_t* src = rowOf(y);
          uint8_t* dst = Bitmap.GetScanLine(y);
          std::fill(colSum.begin(), colSum.end(), 0);
          for (int yy = ya; yy <= yb; ++yy) {
            if (yy == y) {
              continue;
            }
            const uint8_t* s = rowOf(yy);
            for (size_t i = 0; i < rowBytes; ++i) {
              colSum[i] += s[i];
            }
          }
          for (int x = 0; x < W; ++x) {
            for (int c = 0; c < 3; ++c) {
              prefix[(x + 1) * 3 + c] = prefix[x * 3 + c] + colSum[x * 3 + c];
            }
          }
          for (int x = region.x1; x <= region.lastCol; ++x) {
            const int xa = std::max(0, x - half);
            const int xb = std::min(W - 1, x + half);
            // Columns xa .. xb - 1 of every window row but the centre one.
            const int64_t count = int64_t{xb - xa} * (yb - ya);
            const double inverse = count != 0 ? 1.0 / static_cast<double>(count) : 0.0;
            for (int c = 0; c < 3; ++c) {
              const int64_t sum = prefix[xb * 3 + c] - prefix[xa * 3 + c];
              const int64_t mean = count != 0 ? TruncDiv(sum, count, inverse) : 0;
              const int v = src[x * 3 + c];
              dst[x * 3 + c] = ClampByte(Trunc((v - mean) * k + v));
            }
          }
          if (bands == 1 && OnProgress) {
            OnProgress(Sender, progress.PerAfter(y));
          }
        }
      },
      [&](int b) { return progress.PerAfter(layout[static_cast<size_t>(b)].end - 1); }, Sender,
      bands == 1 ? TVxProgressEvent() : OnProgress);
  return true;
}

}  // namespace vx
