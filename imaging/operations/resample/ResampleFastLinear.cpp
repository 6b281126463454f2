// Fast linear resizing: interpolation in 1/131072 when enlarging, plain means when shrinking.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkArray.h"
#include "imaging/buffer/WorkBitmap.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/resample/ResampleCore.h"
#include "imaging/operations/resample/ResampleFastPaths.h"

namespace vx {

namespace {

// 2^17 = 131072, so kFracOne and kFracBits describe the same fixed-point scale.
constexpr int kFracBits = 17;
constexpr double kFracOne = 131072.0;

// For equal sizes, rows are copied straight across. T is not used.
template <typename T>
void CopyRows(TVxBitmap& Source, TVxBitmap& Target, int64_t rowBytes) {
  TResampleRows rows(Source);
  for (int y = 0; y < Source.Height(); ++y) {
    std::memcpy(Target.GetScanLine(y), rows.Row(y), static_cast<size_t>(rowBytes));
  }
}

// The image is resized in two passes. Source rows are first resized horizontally into work (dw x
// sh), then work is resized vertically into Target. Each axis separately interpolates (enlarging)
// or averages (otherwise).
template <typename T, int C>
bool FastLinear(TVxBitmap& Source, TVxBitmap& Target, void* Sender, const TVxProgressEvent& OnProgress) {
  using Wide = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
  int sw = Source.Width();
  int sh = Source.Height();
  int dw = Target.Width();
  int dh = Target.Height();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
    return false;
  }
  double ax = static_cast<double>(dw) / sw;
  double ay = static_cast<double>(dh) / sh;
  if (ax == 1.0 && ay == 1.0) {
    CopyRows<T>(Source, Target, int64_t{sw} * C * static_cast<int64_t>(sizeof(T)));
    return true;
  }
  const int64_t n = int64_t{dw} * C;
  TVxWorkArray<int> qa;
  TVxWorkArray<int> fa;
  TVxWorkArray<int> ra;
  // The means divide by a column's (or row's) count of samples: by multiplication where that is exact.
  TVxWorkArray<TDivider> diva;
  TVxWorkArray<Wide> suma;
  TVxWorkArray<T> outa;
  TVxWorkBitmap work;
  TResampleRows rows(Source);
  // Both passes in bands, each with target rows of its own; rows lent one at a time allow one band only.
  const int bands =
      rows.Mapped() || Target.Location() == vxFile ? 1 : BandsFor(std::max(sw, dw), std::max(sh, dh));
  // suma and outa hold one row per band, so concurrent bands never share a buffer.
  if (!qa.Allocate(dw) || !fa.Allocate(dw) || !ra.Allocate(dw) || !diva.Allocate(dw) ||
      !suma.Allocate(n * bands) || !outa.Allocate(n * bands) ||
      !work.AllocateBits(dw, sh, static_cast<int>(8 * sizeof(T) * C))) {
    return false;
  }
  // Plain pointers in the loops: the compiler cannot tell that stores of pixels leave the arrays' own
  // pointers alone.
  int* const q = qa.data();
  int* const f = fa.data();
  int* const r = ra.data();
  TDivider* const colDiv = diva.data();
  constexpr int Max = sizeof(T) == 1 ? 255 : 65535;
  // For each column, q is the source position, f its fraction in 1/131072, and r the source
  // position of the next target column. For sw 10 and dw 4 at i = 1: c = 2.5, q = 2, f = 65536, r
  // = 5, so the mean runs over four columns.
  for (int i = 0; i < dw; ++i) {
    double c = i / ax;
    q[i] = static_cast<int>(Trunc(c));
    f[i] = static_cast<int>(Trunc((c - q[i]) * kFracOne));
    // The 1e-10 stops a quotient landing just below a whole number from truncating one column
    // short.
    r[i] = static_cast<int>(Trunc(std::min(i + 1, dw - 1) / ax + 1e-10));
    colDiv[i].Set(r[i] - q[i] + 1, Max);
  }
  // Progress covers sh rows in the first pass and then dh in the second. The extra 0.5 keeps the
  // value below 100.
  const double per1 = 100.0 / (static_cast<double>(sh) + dh + 0.5);
  ForEachRowInBands(
      bands, 0, sh - 1,
      [&](int y, int) {
        const T* s = reinterpret_cast<const T*>(rows.Row(y));
        T* d = reinterpret_cast<T*>(work.GetScanline(y));
        // Enlarging interpolates a + ((b - a) * f >> 17), with b clamped to the last column. For a
        // = 100, b = 200 and f = 65536 this gives 150. The arithmetic shift floors negative
        // differences, so a = 200, b = 100 gives 150 as well.
        if (ax > 1.0) {
          for (int i = 0; i < dw; ++i) {
            const T* a = s + int64_t{q[i]} * C;
            const T* b = s + int64_t{std::min(q[i] + 1, sw - 1)} * C;
            Wide fr = f[i];
            for (int ch = 0; ch < C; ++ch) {
              d[ch] = static_cast<T>(a[ch] + ((static_cast<Wide>(b[ch]) - a[ch]) * fr >> kFracBits));
            }
            d += C;
          }
        } else {
          // Shrinking takes the truncated mean of source columns q..r, using that column's
          // divider.
          for (int i = 0; i < dw; ++i) {
            int lo = q[i];
            int hi = r[i];
            Wide total[C] = {};
            for (int k = lo; k <= hi; ++k) {
              for (int ch = 0; ch < C; ++ch) {
                total[ch] += s[int64_t{k} * C + ch];
              }
            }
            const TDivider& div = colDiv[i];
            for (int ch = 0; ch < C; ++ch) {
              d[ch] = static_cast<T>(div.Div(total[ch]));
            }
            d += C;
          }
        }
      },
      [&](int y) { return static_cast<int>(Trunc(per1 * y)); }, Sender, OnProgress);
  ForEachRowInBands(
      bands, 0, dh - 1,
      [&](int j, int band) {
        // Each band writes only its own slice of the sum and output rows.
        Wide* const sum = suma.data() + n * band;
        T* const out = outa.data() + n * band;
        if (ay > 1.0) {
          double c = j / ay;
          int r0 = static_cast<int>(Trunc(c));
          int r1 = std::min(r0 + 1, sh - 1);
          Wide fr = static_cast<Wide>(Trunc((c - r0) * kFracOne));
          const T* a = reinterpret_cast<const T*>(work.GetScanline(r0));
          const T* b = reinterpret_cast<const T*>(work.GetScanline(r1));
          for (int64_t x = 0; x < n; ++x) {
            out[x] = static_cast<T>(a[x] + ((static_cast<Wide>(b[x]) - a[x]) * fr >> kFracBits));
          }
        } else {
          // Target row j averages work rows lo..hi, with a divider built for that count.
          int lo = static_cast<int>(Trunc(j / ay));
          int hi = static_cast<int>(Trunc(std::min(j + 1, dh - 1) / ay));
          std::fill(sum, sum + n, Wide{0});
          for (int k = lo; k <= hi; ++k) {
            const T* a = reinterpret_cast<const T*>(work.GetScanline(k));
            for (int64_t x = 0; x < n; ++x) {
              sum[x] += a[x];
            }
          }
          TDivider div;
          div.Set(hi - lo + 1, Max);
          for (int64_t x = 0; x < n; ++x) {
            out[x] = static_cast<T>(div.Div(sum[x]));
          }
        }
        // The finished row is copied into the target row.
        std::memcpy(Target.GetScanLine(j), out, static_cast<size_t>(n) * sizeof(T));
      },
      [&](int j) { return static_cast<int>(Trunc(per1 * (static_cast<double>(sh) + j))); }, Sender,
      OnProgress);
  return true;
}

}  // namespace

bool ResampleFastLinear(TVxBitmap& Source, TVxBitmap& Target, void* Sender,
                        const TVxProgressEvent& OnProgress) {
  if (Source.PixelFormat() != vx24RGB || Target.PixelFormat() != vx24RGB || &Source == &Target) {
    return false;
  }
  return FastLinear<uint8_t, 3>(Source, Target, Sender, OnProgress);
}

bool ResampleFastLinear8(TVxBitmap& Source, TVxBitmap& Target) {
  // Only the bit count is checked, so any 8-bit format passes.
  if (Source.BitCount() != 8 || Target.BitCount() != 8 || &Source == &Target) {
    return false;
  }
  return FastLinear<uint8_t, 1>(Source, Target, nullptr, {});
}

bool ResampleFastLinear16(TVxBitmap& Source, TVxBitmap& Target) {
  if (Source.PixelFormat() != vx16g || Target.PixelFormat() != vx16g || &Source == &Target) {
    return false;
  }
  return FastLinear<uint16_t, 1>(Source, Target, nullptr, {});
}

}  // namespace vx
