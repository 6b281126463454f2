// Fast linear resizing: interpolation in 1/131072 when enlarging, plain means when shrinking.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkBitmap.h"
#include "imaging/operations/resample/ResampleCore.h"
#include "imaging/operations/resample/ResampleFastPaths.h"

namespace vx {

namespace {

constexpr int kFracBits = 17;
constexpr double kFracOne = 131072.0;

template <typename T>
void CopyRows(TVxBitmap& Source, TVxBitmap& Target, int64_t rowBytes) {
  TResampleRows rows(Source);
  for (int y = 0; y < Source.Height(); ++y) {
    std::memcpy(Target.GetScanLine(y), rows.Row(y), static_cast<size_t>(rowBytes));
  }
}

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
  std::vector<int> q(static_cast<size_t>(dw));
  std::vector<int> f(static_cast<size_t>(dw));
  std::vector<int> r(static_cast<size_t>(dw));
  // The means divide by a column's (or row's) count of samples: by multiplication where that is exact.
  constexpr int Max = sizeof(T) == 1 ? 255 : 65535;
  std::vector<TDivider> colDiv(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    double c = i / ax;
    q[static_cast<size_t>(i)] = static_cast<int>(Trunc(c));
    f[static_cast<size_t>(i)] = static_cast<int>(Trunc((c - q[static_cast<size_t>(i)]) * kFracOne));
    r[static_cast<size_t>(i)] = static_cast<int>(Trunc(std::min(i + 1, dw - 1) / ax + 1e-10));
    colDiv[static_cast<size_t>(i)].Set(r[static_cast<size_t>(i)] - q[static_cast<size_t>(i)] + 1, Max);
  }
  TVxWorkBitmap work;
  if (!work.AllocateBits(dw, sh, static_cast<int>(8 * sizeof(T) * C))) {
    return false;
  }
  double per1 = 100.0 / (sh + dh + 0.5);
  TResampleRows rows(Source);
  for (int y = 0; y < sh; ++y) {
    const T* s = reinterpret_cast<const T*>(rows.Row(y));
    T* d = reinterpret_cast<T*>(work.GetScanline(y));
    if (ax > 1.0) {
      for (int i = 0; i < dw; ++i) {
        const T* a = s + int64_t{q[static_cast<size_t>(i)]} * C;
        const T* b = s + int64_t{std::min(q[static_cast<size_t>(i)] + 1, sw - 1)} * C;
        Wide fr = f[static_cast<size_t>(i)];
        for (int ch = 0; ch < C; ++ch) {
          d[ch] = static_cast<T>(a[ch] + ((static_cast<Wide>(b[ch]) - a[ch]) * fr >> kFracBits));
        }
        d += C;
      }
    } else {
      for (int i = 0; i < dw; ++i) {
        int lo = q[static_cast<size_t>(i)];
        int hi = r[static_cast<size_t>(i)];
        Wide sum[C] = {};
        for (int k = lo; k <= hi; ++k) {
          for (int ch = 0; ch < C; ++ch) {
            sum[ch] += s[int64_t{k} * C + ch];
          }
        }
        const TDivider& div = colDiv[static_cast<size_t>(i)];
        for (int ch = 0; ch < C; ++ch) {
          d[ch] = static_cast<T>(div.Div(sum[ch]));
        }
        d += C;
      }
    }
    if (OnProgress) {
      OnProgress(Sender, static_cast<int>(Trunc(per1 * y)));
    }
  }
  int64_t n = int64_t{dw} * C;
  std::vector<Wide> sum(static_cast<size_t>(n));
  std::vector<T> out(static_cast<size_t>(n));
  for (int j = 0; j < dh; ++j) {
    if (ay > 1.0) {
      double c = j / ay;
      int r0 = static_cast<int>(Trunc(c));
      int r1 = std::min(r0 + 1, sh - 1);
      Wide fr = static_cast<Wide>(Trunc((c - r0) * kFracOne));
      const T* a = reinterpret_cast<const T*>(work.GetScanline(r0));
      const T* b = reinterpret_cast<const T*>(work.GetScanline(r1));
      for (int64_t x = 0; x < n; ++x) {
        out[static_cast<size_t>(x)] =
            static_cast<T>(a[x] + ((static_cast<Wide>(b[x]) - a[x]) * fr >> kFracBits));
      }
    } else {
      int lo = static_cast<int>(Trunc(j / ay));
      int hi = static_cast<int>(Trunc(std::min(j + 1, dh - 1) / ay));
      std::fill(sum.begin(), sum.end(), Wide{0});
      for (int k = lo; k <= hi; ++k) {
        const T* a = reinterpret_cast<const T*>(work.GetScanline(k));
        for (int64_t x = 0; x < n; ++x) {
          sum[static_cast<size_t>(x)] += a[x];
        }
      }
      TDivider div;
      div.Set(hi - lo + 1, Max);
      for (int64_t x = 0; x < n; ++x) {
        out[static_cast<size_t>(x)] = static_cast<T>(div.Div(sum[static_cast<size_t>(x)]));
      }
    }
    std::memcpy(Target.GetScanLine(j), out.data(), static_cast<size_t>(n) * sizeof(T));
    if (OnProgress) {
      OnProgress(Sender, static_cast<int>(Trunc(per1 * (sh + j))));
    }
  }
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
