// Automatic colour equalisation, worked out on a small copy and carried over to the full image.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/enhance/Enhance.h"
#include "imaging/operations/resample/Resample.h"

namespace vx {

// Step is the longer side divided by SubsampledSize, raised to at least 1. For example, 4000×3000
// with 100 gives step 40 and a 100×75 copy, while 50×30 with 100 gives step 0, raised to 1, so the
// copy is full size. max(1, …) keeps each side of the copy at least one pixel.
void AutoEnhanceSubsample(int W, int H, int SubsampledSize, int& Step, int& SmallW, int& SmallH) {
  // The step follows the longer side: following the width alone would analyse a tall narrow image at full
  // size, and the analysis grows with the square of the pixel count.
  Step = static_cast<int>(std::max(W, H) / SubsampledSize);
  if (Step == 0) {
    Step = 1;
  }
  SmallW = std::max(1, W / Step);
  SmallH = std::max(1, H / Step);
}

namespace {

// The small copy by the resampler's nearest neighbour; false when its buffer cannot be had.
bool Subsample(TVxBitmap& Source, int DstW, int DstH, std::vector<TRGB>& Small) {
  TVxBitmap target;
  target.SetMinFileSize(std::numeric_limits<int64_t>::max());
  // The call fails unless the resample yields exactly a DstW×DstH 24-bit image. In that case the
  // enhancement returns false with the bitmap untouched.
  if (!target.Allocate(DstW, DstH, vx24RGB) || !ResampleBitmap(Source, target, rfNone) ||
      target.PixelFormat() != vx24RGB || target.Width() != DstW || target.Height() != DstH) {
    return false;
  }
  // The rows are packed without stride, so pixel (x, y) of the copy is Small[y * DstW + x].
  Small.resize(static_cast<size_t>(DstW) * DstH);
  for (int j = 0; j < DstH; ++j) {
    const auto* row = reinterpret_cast<const TRGB*>(target.GetScanLine(j));
    std::copy(row, row + DstW, Small.begin() + static_cast<ptrdiff_t>(j) * DstW);
  }
  return true;
}

// Channel 0 is blue, 1 is green and 2 is red. The same order indexes R, enhanced and the table
// offsets 0, 256 and 512.
uint8_t Channel(const TRGB& p, int c) {
  return c == 0 ? p.b : (c == 1 ? p.g : p.r);
}

}  // namespace

bool AutoImageEnhance1Bitmap(TVxBitmap& Bitmap, int SubsampledSize, int Slope, int Cut, int Neightbour,
                             void* Sender, const TVxProgressEvent& OnProgress) {
  // Slope must lie strictly between 0 and 90 degrees, so its tangent is positive and finite.
  if (Bitmap.PixelFormat() != vx24RGB || SubsampledSize <= 0 || Slope <= 0 || Slope >= 90 || Cut < 0 ||
      Neightbour < 0) {
    return false;
  }
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  // A zero-size bitmap counts as success with nothing done.
  if (W <= 0 || H <= 0) {
    return true;
  }
  // k is the slope applied to each channel difference and L is its clamp. Slope 45 with Cut 20
  // gives k ≈ 1 and L ≈ 51, so a difference beyond ±51 counts as ±51.
  const double k = std::tan(Slope * std::numbers::pi / 180.0);
  const double L = Cut / 100.0 * k * 255.0;

  int step = 1;
  int sw = 1;
  int sh = 1;
  AutoEnhanceSubsample(W, H, SubsampledSize, step, sw, sh);
  std::vector<TRGB> small;
  if (!Subsample(Bitmap, sw, sh, small)) {
    return false;
  }
  const size_t n = small.size();

  // 1 / dist over every offset; the pixel itself sits a million away.
  std::vector<double> invDist(n);
  // Distances depend only on the offset. The table is indexed |dy| * sw + |dx|, so one n-entry
  // table serves every pair of pixels.
  for (int dy = 0; dy < sh; ++dy) {
    for (int dx = 0; dx < sw; ++dx) {
      float d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
      if (dx == 0 && dy == 0) {
        d = 1000000.0f;
      }
      invDist[static_cast<size_t>(dy) * sw + dx] = 1.0 / static_cast<double>(d);
    }
  }

  // R holds the raw result per pixel and channel, three interleaved floats per pixel.
  std::vector<float> R(n * 3);
  // Each row of the analysed copy on its own, in bands when the copy is large; the extremes after.
  const int analysisBands = BandsFor(static_cast<int64_t>(n) * sw, sh);
  // Each band has its own rj scratch vector, so rows analysed at once never share it.
  std::vector<std::vector<double>> rjs(static_cast<size_t>(analysisBands), std::vector<double>(n));
  ForEachRowInBands(
      analysisBands, 0, sh - 1,
      [&](int py, int band) {
        std::vector<double>& rj = rjs[static_cast<size_t>(band)];
        for (int px = 0; px < sw; ++px) {
          const size_t p = static_cast<size_t>(py) * sw + px;
          for (int c = 0; c < 3; ++c) {
            const int v = Channel(small[p], c);
            double A = 0.0;
            for (size_t j = 0; j < n; ++j) {
              // rj[j] is the clamped, slope-scaled difference from every pixel j of the copy. A is
              // its largest magnitude for this pixel and channel. The whole analysis costs n² per
              // channel.
              rj[j] = std::clamp((v - Channel(small[j], c)) * k, -L, L);
              A = std::max(A, std::abs(rj[j]));
            }
            // R = Σ r·w / (A·Σ w) with w = 1 / distance. Because |r| ≤ A, the result always lies
            // in -1..1.
            double num = 0.0;
            double den = 0.0;
            for (int jy = 0; jy < sh; ++jy) {
              const double* inv = &invDist[static_cast<size_t>(std::abs(jy - py)) * sw];
              const double* r = &rj[static_cast<size_t>(jy) * sw];
              for (int jx = 0; jx < sw; ++jx) {
                const double id = inv[std::abs(jx - px)];
                num += r[jx] * id;
                den += A * id;
              }
            }
            // Since every weight is positive, den is zero only when A is zero: every difference is
            // zero, as in a flat channel or with Cut 0. num is then zero too, so R becomes 0.
            if (den == 0.0) {
              den = 1.0;
            }
            R[p * 3 + c] = static_cast<float>(num / den);
          }
        }
      },
      [&](int py) { return static_cast<int>(Trunc(static_cast<double>(py) / sh * 50.0)); }, Sender,
      OnProgress);
  // The starting extremes lie far outside the -1..1 that R can hold, so the first pixel replaces
  // them.
  float rMin[3] = {100000.0f, 100000.0f, 100000.0f};
  float rMax[3] = {-100000.0f, -100000.0f, -100000.0f};
  for (size_t p = 0; p < n; ++p) {
    for (int c = 0; c < 3; ++c) {
      rMin[c] = std::min(rMin[c], R[p * 3 + c]);
      rMax[c] = std::max(rMax[c], R[p * 3 + c]);
    }
  }

  std::vector<uint8_t> enhanced(n * 3);
  for (int c = 0; c < 3; ++c) {
    const double range = static_cast<double>(rMax[c]) - rMin[c];
    // Each channel's R is stretched to 0..255. With R from -0.4 to 0.6 the scale is 255, so R 0.0
    // becomes 102. A flat channel keeps scale 1 and maps every pixel to 0.
    const double scale = rMax[c] == rMin[c] ? 1.0 : 255.0 / range;
    for (size_t p = 0; p < n; ++p) {
      enhanced[p * 3 + c] = ClampByte(Round(scale * (static_cast<double>(R[p * 3 + c]) - rMin[c])));
    }
  }

  // The transfer depends only on the small pixel's window, the channel and the level: one 256-entry table
  // per window cell and channel, built when first needed.
  const bool longerIsWidth = W >= H;
  // b is the full-to-copy ratio of the longer side, used for both axes. For 4000×3000 with a
  // 100×75 copy, b = 40 and x 1234 falls in column 30.
  const double b = longerIsWidth ? static_cast<double>(W) / sw : static_cast<double>(H) / sh;
  std::vector<int> colOf(W);
  for (int x = 0; x < W; ++x) {
    colOf[x] = static_cast<int>(Trunc(x / b));
  }
  // Each band builds the tables of the rows it meets for itself; a table depends only on its place.
  const int bands = BandsForImage(Bitmap, W, H);
  // These are the tables for one row of the copy: 3 × 256 entries per column, a flag per column,
  // and tableRow naming the copy row they belong to.
  struct TBandTables {
    std::vector<uint8_t> tables;
    std::vector<bool> built;
    int tableRow = -1;
  };
  std::vector<TBandTables> perBand(static_cast<size_t>(bands));
  int sent = -1;
  // Only on change. Always called on this thread.
  TVxProgressEvent onChange;
  // Only changed percentages are forwarded. sent starts at -1, so the first value of this half,
  // 50, is always sent.
  if (OnProgress) {
    onChange = [&](void* sender, int per) {
      if (per != sent) {
        sent = per;
        OnProgress(sender, per);
      }
    };
  }
  ForEachRowInBands(
      bands, 0, H - 1,
      [&](int y, int band) {
        TBandTables& bt = perBand[static_cast<size_t>(band)];
        const int row = static_cast<int>(Trunc(y / b));
        // The window depends on the copy row, so moving to a new row discards every table the band
        // has built.
        if (row != bt.tableRow) {
          bt.tableRow = row;
          // The last image column has the largest column index, so the tables are sized from it to
          // cover every column.
          const int maxCol = colOf[W - 1];
          bt.tables.assign(static_cast<size_t>(maxCol + 1) * 3 * 256, 0);
          bt.built.assign(static_cast<size_t>(maxCol + 1), false);
        }
        auto* px = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(y));
        for (int x = 0; x < W; ++x) {
          const int col = colOf[x];
          uint8_t* t = &bt.tables[static_cast<size_t>(col) * 3 * 256];
          if (!bt.built[col]) {
            bt.built[col] = true;
            // The window spans copy rows row-1..row+1 and columns col ± Neightbour, clipped to the
            // copy. The int64_t keeps col ± Neightbour from overflowing for a large Neightbour.
            const int r0 = std::max(0, row - 1);
            const int r1 = std::min(sh - 1, row + 1);
            const int c0 = static_cast<int>(std::max<int64_t>(0, int64_t{col} - Neightbour));
            const int c1 = static_cast<int>(std::min<int64_t>(sw - 1, int64_t{col} + Neightbour));
            for (int c = 0; c < 3; ++c) {
              for (int v = 0; v < 256; ++v) {
                // For level v, the loop finds the window sample closest at or above it (Su, Eu)
                // and at or below it (Sl, El), then interpolates the enhanced values. For example,
                // Sl 100 → El 40 and Su 150 → Eu 190 give v 120 → 100. An exact match gives El.
                // With no sample above, Su and Eu stay 255; with none below, Sl and El stay 0.
                int Su = 255, Eu = 255, Sl = 0, El = 0;
                bool upper = false;
                bool lower = false;
                for (int wy = r0; wy <= r1; ++wy) {
                  for (int wx = c0; wx <= c1; ++wx) {
                    const size_t q = static_cast<size_t>(wy) * sw + wx;
                    const int s = Channel(small[q], c);
                    if (s >= v && (!upper || s < Su)) {
                      upper = true;
                      Su = s;
                      Eu = enhanced[q * 3 + c];
                    }
                    if (s <= v && (!lower || s > Sl)) {
                      lower = true;
                      Sl = s;
                      El = enhanced[q * 3 + c];
                    }
                  }
                }
                t[c * 256 + v] =
                    ClampByte(Round(static_cast<double>(Eu - El) * (v - Sl) / std::max(1, Su - Sl) + El));
              }
            }
          }
          // The offsets 0, 256 and 512 follow Channel's order of blue, green, red.
          px[x].b = t[px[x].b];
          px[x].g = t[256 + px[x].g];
          px[x].r = t[512 + px[x].r];
        }
      },
      [&](int y) { return static_cast<int>(Trunc(static_cast<double>(y) / H * 50.0 + 50.0)); }, Sender,
      onChange);
  // The full image has now been rewritten through per-cell tables, and the second half of the
  // progress ran from 50 to below 100.
  return true;
}

}  // namespace vx
