// Region clipping and the banded row loop shared by the colour and enhancement loops.
#pragma once

#include <algorithm>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/BandRunner.h"
#include "imaging/operations/ImageProcProgress.h"

namespace vx {

// (x1, y1)-(x2, y2) with x2 and y2 exclusive, clipped to the image on all four sides (a negative corner
// never reaches outside a row); empty when nothing is left. Progress goes through TVxRowProgress.
struct TRowRegion {
  int x1 = 0;
  int y1 = 0;
  int lastCol = -1;
  int lastRow = -1;

  TRowRegion(int W, int H, int X1, int Y1, int X2, int Y2)
      : x1(std::max(0, X1)),
        y1(std::max(0, Y1)),
        lastCol(std::min(X2, W) - 1),
        lastRow(std::min(Y2, H) - 1) {}
  bool Empty() const { return lastCol < x1 || lastRow < y1; }
  int Width() const { return lastCol - x1 + 1; }
};

// Each pixel of the region's part of row `row` through one table per channel.
inline void MapRowThroughTables(TVxBitmap& Bitmap, const TRowRegion& Region, int row, const uint8_t* R,
                                const uint8_t* G, const uint8_t* B) {
  auto* px = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(row));
  for (int x = Region.x1; x <= Region.lastCol; ++x) {
    px[x].r = R[px[x].r];
    px[x].g = G[px[x].g];
    px[x].b = B[px[x].b];
  }
}

// Bands for a loop over Rows rows of RowPixels pixels of Image: one when its storage maps a single row at
// a time.
inline int BandsForImage(const TVxBitmap& Image, int64_t RowPixels, int Rows) {
  if (Image.Location() == vxFile) {
    return 1;
  }
  // A platform image brings its row table up to date on the first row asked for: here, not in a band.
  Image.GetScanLine(0);
  return BandsFor(RowPixels, Rows);
}

// Rows handed out at a time when bands are balanced: enough to make the hand-over cheap, but at least
// four pieces a band when there are few rows (long ones, such as the stretches a filter works on).
constexpr int kRowsPerPiece = 16;

// Runs Row (r, band) for every r of First .. Last in Bands bands (rows must not depend on each other;
// band, from 0 to Bands - 1, picks per-band scratch), the bands balanced piece by piece. PerAfter (r) is
// the progress after row r. On one band every row reports; in bands band 0 reports for all of them (after
// its row k, counting from 0, the value of row First + k x Bands, so the first value is the one-band first
// value), and the value of the last row follows once every band has ended.
template <typename RowFn, typename PerFn>
void ForEachRowInBands(int Bands, int First, int Last, RowFn&& Row, PerFn&& PerAfter, void* Sender,
                       const TVxProgressEvent& OnProgress) {
  if (Last < First) {
    return;
  }
  const int rows = Last - First + 1;
  const int bands = std::max(Bands, 1);
  if (bands == 1) {
    for (int r = First; r <= Last; ++r) {
      Row(r, 0);
      if (OnProgress) {
        OnProgress(Sender, PerAfter(r));
      }
    }
    return;
  }
  int last = -1;
  // Rows band 0 has done so far, over all its pieces.
  int64_t doneByFirst = 0;
  RunInBalancedBands(
      rows, bands, std::clamp(rows / (bands * 4), 1, kRowsPerPiece),
      [&](const TVxBand& band, const TVxBandProgress& progress) {
        for (int k = 0; k < band.count; ++k) {
          Row(First + band.first + k, band.index);
          if (band.index == 0 && progress.Wanted()) {
            int p = PerAfter(static_cast<int>(std::min<int64_t>(First + doneByFirst++ * bands, Last)));
            if (p != last) {
              progress.Report(p);
              last = p;
            }
          }
        }
      },
      OnProgress, Sender);
  if (OnProgress && last != PerAfter(Last)) {
    OnProgress(Sender, PerAfter(Last));
  }
}

}  // namespace vx
