// Kernels, contributor lists and row tables of the resampler.
#include "imaging/operations/resample/ResampleCore.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "imaging/buffer/Numeric.h"

namespace vx {

// The row table is filled only for a TVxBitmap whose pixels are not in a file, and only when the
// table can be allocated. Otherwise fRows stays empty and Row maps each row when it is asked for.
TResampleRows::TResampleRows(const TVxBaseBitmap& Bitmap) : fBitmap(Bitmap) {
  const auto* b = dynamic_cast<const TVxBitmap*>(&Bitmap);
  if (!b || b->Location() == vxFile || !fRows.Allocate(b->Height())) {
    return;
  }
  // The row addresses are taken here, on the calling thread, so worker bands only read the table.
  for (int y = 0; y < b->Height(); ++y) {
    fRows[y] = b->GetScanLine(y);
  }
}

bool IsKernelFilter(TResampleFilter Filter) {
  // This relies on the enum order: every filter declared from rfTriangle through rfLinear counts
  // as a kernel filter.
  return Filter >= rfTriangle && Filter <= rfLinear;
}

namespace {

// The normalised sinc, sin(pi x) / (pi x). It returns 1 at 0 to avoid dividing zero by zero.
double Sinc(double x) {
  if (x == 0.0) {
    return 1.0;
  }
  double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

}  // namespace

// Symmetric kernels are evaluated on |x| and are 0 outside their support. rfNearest and rfLinear
// test the signed x on half-open intervals, so x = 0.5 gives nearest 1 but x = -0.5 gives 0.
double KernelValue(TResampleFilter Filter, double x) {
  double a = std::fabs(x);
  switch (Filter) {
    case rfTriangle:
      return a < 1.0 ? 1.0 - a : 0.0;
    case rfHermite:
      // Hermite is 2a^3 - 3a^2 + 1, so a = 0.5 gives (1 - 3) * 0.25 + 1 = 0.5.
      return a < 1.0 ? (2.0 * a - 3.0) * a * a + 1.0 : 0.0;
    case rfBell:
      if (a < 0.5) {
        return 0.75 - a * a;
      }
      if (a < 1.5) {
        return 0.5 * (a - 1.5) * (a - 1.5);
      }
      return 0.0;
    case rfBSpline:
      if (a < 1.0) {
        // At a = 1 both pieces give 1/6 (0.5 - 1 + 2/3, and t^3 / 6 with t = 1), so the curve is
        // continuous there.
        return a * a * a / 2.0 - a * a + 2.0 / 3.0;
      }
      if (a < 2.0) {
        double t = 2.0 - a;
        return t * t * t / 6.0;
      }
      return 0.0;
    case rfLanczos3:
      return a < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
    case rfMitchell:
      if (a < 1.0) {
        // At a = 0 this gives (16/3) / 6 = 8/9, and at a = 1 both pieces give 1/18.
        return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
      }
      if (a < 2.0) {
        return (-7.0 / 3.0 * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
      }
      return 0.0;
    case rfNearest:
      return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
    case rfLinear:
      return x >= -1.0 && x < 1.0 ? 1.0 - a : 0.0;
    default:
      return 0.0;
  }
}

// This is the radius past which KernelValue is 0. Triangle, Hermite, nearest and linear fall to
// the default of 1.
double KernelSupport(TResampleFilter Filter) {
  switch (Filter) {
    case rfBell:
      return 1.5;
    case rfBSpline:
    case rfMitchell:
      return 2.0;
    case rfLanczos3:
      return 3.0;
    default:
      return 1.0;
  }
}

// m is floor(2^40 / d) + 1. For d = 3 and Max = 255, m = 366503875926, and 765 * m >> 40 gives
// 255. A non-positive d leaves fast off and m at 0.
void TDivider::Set(int Divisor, int Max) {
  d = Divisor;
  // floor(n * m / 2^40) equals n div d for 0 <= n < Max * d as long as Max * d * d < 2^40.
  fast = d > 0 && static_cast<double>(Max) * d * d < 1099511627776.0;
  m = fast ? (uint64_t{1} << 40) / static_cast<uint64_t>(d) + 1 : 0;
}

bool BuildContributors(TContribTable& Table, int Src, int Dst, TResampleFilter Filter) {
  // With more than one pixel on each side, the end pixels map onto each other. For example, Src 5
  // and Dst 9 give s = 2, so target 8 has centre 4, which is the last source pixel.
  double s = (Src == 1 || Dst == 1) ? static_cast<double>(Dst) / Src
                                    : static_cast<double>(Dst - 1) / static_cast<double>(Src - 1);
  double support = KernelSupport(Filter);
  bool shrink = s < 1.0;
  // When shrinking, the kernel is widened by 1 / s and its argument is scaled by s. For Src 9 and
  // Dst 5, s = 0.5 and the triangle's reach becomes 2.
  double width = shrink ? support / s : support;
  // A target pixel samples floor (centre - width) .. ceil (centre + width): at most 2 x width + 3 pixels
  // (one more for rounding). Offsets into the list are ints.
  const double bound = (std::floor(2.0 * width) + 4.0) * Dst;
  if (Src <= 0 || Dst <= 0 || !(bound <= std::numeric_limits<int>::max()) ||
      !Table.first.Allocate(int64_t{Dst} + 1) || !Table.weightSum.Allocate(Dst) ||
      !Table.items.Allocate(static_cast<int64_t>(bound))) {
    return false;
  }
  int used = 0;
  for (int i = 0; i < Dst; ++i) {
    double centre = i / s;
    int64_t lo = static_cast<int64_t>(std::floor(centre - width));
    int64_t hi = static_cast<int64_t>(std::ceil(centre + width));
    // The span of each list is checked against the room left, so items is never written past its
    // end.
    if (hi - lo + 1 > Table.items.size() - used) {
      return false;
    }
    int sum = 0;
    const int start = used;
    for (int64_t j = lo; j <= hi; ++j) {
      // Weights are in 1/256. When shrinking, the extra factor s keeps their sum near 256 despite
      // the wider reach.
      double w = shrink ? KernelValue(Filter, (centre - static_cast<double>(j)) * s) * 256.0 * s
                        : KernelValue(Filter, centre - static_cast<double>(j)) * 256.0;
      int weight = static_cast<int>(Round(w));
      if (weight == 0) {
        continue;
      }
      int64_t n = j < 0 ? -j : (j >= Src ? 2 * int64_t{Src} - 1 - j : j);
      n = n < 0 ? 0 : (n >= Src ? Src - 1 : n);
      Table.items[used++] = {static_cast<int>(n), weight};
      sum += weight;
    }
    if (used == start) {
      // Every weight rounded away: black would be wrong, the nearest sample is right.
      int64_t n = Round(centre);
      n = n < 0 ? 0 : (n >= Src ? Src - 1 : n);
      Table.items[used++] = {static_cast<int>(n), 256};
      sum = 256;
    }
    // This records the sum of the rounded weights, which can differ from 256.
    Table.weightSum[i] = sum;
    // first[i + 1] is where list i ends and list i + 1 begins.
    Table.first[int64_t{i} + 1] = used;
  }
  return true;
}

}  // namespace vx
