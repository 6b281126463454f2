// Area-interpolating resizing (bilinear and bicubic): the source plane cut at every source and target
// pixel boundary, each piece sampled and added to its target pixel by its area.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkArray.h"
#include "imaging/operations/BandRunner.h"
#include "imaging/operations/resample/ResampleCore.h"
#include "imaging/operations/resample/ResampleFastPaths.h"
#include "imaging/operations/resample/ResampleSimd.h"

namespace vx {

namespace {

// One piece of an axis: inside source pixel src, part of target pixel dst, `length` long, with the
// interpolation parameter of its end.
struct TSegment {
  int src;
  int dst;
  bool endsTarget;
  double length;
  double t;
};

// The pieces of one axis in order, in Segs[0 .. Count). False when they cannot be had.
bool CutAxis(int Src, int Dst, TVxWorkArray<TSegment>& Segs, int64_t& Count) {
  // Each piece ends a target pixel or passes a source boundary; the boundaries stop at the source's end.
  if (!Segs.Allocate(int64_t{Src} + Dst + 2)) {
    return false;
  }
  double step = static_cast<double>(Src) / Dst;
  double pos = 0.0;
  int si = 0;
  int ti = 0;
  Count = 0;
  while (ti < Dst && Count < Segs.size()) {
    // In double: ti + 1 and si + 1 may be one past the largest int.
    double tb = (static_cast<double>(ti) + 1) * step;
    double sb = static_cast<double>(si) + 1;
    if (sb + 0.0001 >= tb) {
      Segs[Count++] = {std::min(si, Src - 1), ti, true, tb - pos, tb - si};
      pos = tb;
      ++ti;
    } else {
      Segs[Count++] = {std::min(si, Src - 1), ti, false, sb - pos, 1.0};
      pos = sb;
      ++si;
    }
  }
  return ti == Dst;
}

double CubicWeight(double x) {
  double a = std::fabs(x);
  if (a <= 1.0) {
    return a * a * a - 2.0 * a * a + 1.0;
  }
  if (a < 2.0) {
    return -a * a * a + 5.0 * a * a - 8.0 * a + 4.0;
  }
  return 0.0;
}

double Cubic(double a, double b, double c, double d, double t, double Max) {
  double v =
      a * CubicWeight(t + 1.0) + b * CubicWeight(t) + c * CubicWeight(t - 1.0) + d * CubicWeight(t - 2.0);
  return v < 0.0 ? 0.0 : (v > Max ? Max : v);
}

// Rows si - 1 .. si + 2 of the source (clamped at the edges), with their alpha rows.
template <typename T>
class TRowWindow {
 public:
  TRowWindow(TVxBitmap& Source, TVxBitmap* Alpha, int Channels)
      : fRows(Source),
        fAlphaRows(Alpha ? *Alpha : Source),
        fHasAlpha(Alpha != nullptr),
        fHeight(Source.Height()) {
    fLen = int64_t{Source.Width()} * Channels;
    fAlphaLen = Source.Width();
    // Mapped rows do not stay valid: keep copies.
    fCopy = fRows.Mapped() || (fHasAlpha && fAlphaRows.Mapped());
    if (fCopy) {
      for (auto& b : fBuf) {
        fReady = fReady && b.Allocate(fLen);
      }
      for (auto& b : fAlphaBuf) {
        fReady = fReady && b.Allocate(fHasAlpha ? fAlphaLen : 0);
      }
    }
  }
  // False when the row copies cannot be had.
  bool Ready() const { return fReady; }

  void MoveTo(int si) {
    for (int dy = -1; dy <= 2; ++dy) {
      int slot = (si + dy) & 3;
      int row = std::clamp(si + dy, 0, fHeight - 1);
      if (fLoaded[slot] == si + dy) {
        continue;
      }
      fLoaded[slot] = si + dy;
      if (fCopy) {
        std::memcpy(fBuf[slot].data(), fRows.Row(row), static_cast<size_t>(fLen) * sizeof(T));
        fPtr[slot] = fBuf[slot].data();
        if (fHasAlpha) {
          std::memcpy(fAlphaBuf[slot].data(), fAlphaRows.Row(row), static_cast<size_t>(fAlphaLen));
          fAlphaPtr[slot] = fAlphaBuf[slot].data();
        }
      } else {
        fPtr[slot] = reinterpret_cast<const T*>(fRows.Row(row));
        fAlphaPtr[slot] = fHasAlpha ? fAlphaRows.Row(row) : nullptr;
      }
    }
    fSi = si;
  }
  const T* Row(int dy) const { return fPtr[(fSi + dy) & 3]; }
  const uint8_t* AlphaRow(int dy) const { return fAlphaPtr[(fSi + dy) & 3]; }

 private:
  TResampleRows fRows;
  TResampleRows fAlphaRows;
  bool fHasAlpha;
  int fHeight;
  int64_t fLen = 0;
  int64_t fAlphaLen = 0;
  bool fCopy = false;
  bool fReady = true;
  int fSi = 0;
  int fLoaded[4] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  TVxWorkArray<T> fBuf[4];
  TVxWorkArray<uint8_t> fAlphaBuf[4];
  const T* fPtr[4] = {};
  const uint8_t* fAlphaPtr[4] = {};
};

// column[x] += row[x] * length.
void AddScaledRow(double* column, const uint8_t* row, double length, int64_t count) {
  if (resample_detail::HaveWideVectors()) {
    resample_detail::AddScaledRowWide(column, row, length, count);
    return;
  }
  for (int64_t x = 0; x < count; ++x) {
    column[x] += row[x] * length;
  }
}

void AddScaledRow(double* column, const uint16_t* row, double length, int64_t count) {
  for (int64_t x = 0; x < count; ++x) {
    column[x] += row[x] * length;
  }
}

// column[x] = row[x] * length.
template <typename T>
void SetScaledRow(double* column, const T* row, double length, int64_t count) {
  for (int64_t x = 0; x < count; ++x) {
    column[x] = row[x] * length;
  }
}

// Samples[k] := Sums[k] / Divisor clamped to 0 .. Max, halves to even: adding and taking away 2^52 rounds
// so in the default rounding mode, as the library call does, without the call. Two at a time where the
// machine has the instructions; the sums are never NaN, so its max and min clamp exactly as the
// comparisons do.
template <typename T>
void FinishSamples(const double* Sums, T* Samples, int64_t Count, double Divisor, double Max) {
  constexpr double kMagic = 4503599627370496.0;
  int64_t k = 0;
#if defined(__SSE2__)
  const __m128d divisor = _mm_set1_pd(Divisor);
  const __m128d lo = _mm_setzero_pd();
  const __m128d hi = _mm_set1_pd(Max);
  const __m128d magic = _mm_set1_pd(kMagic);
  for (; k + 2 <= Count; k += 2) {
    __m128d v = _mm_div_pd(_mm_loadu_pd(Sums + k), divisor);
    v = _mm_min_pd(_mm_max_pd(v, lo), hi);
    const __m128i n = _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(v, magic), magic));
    Samples[k] = static_cast<T>(_mm_cvtsi128_si32(n));
    Samples[k + 1] = static_cast<T>(_mm_cvtsi128_si32(_mm_shuffle_epi32(n, 1)));
  }
#endif
  for (; k < Count; ++k) {
    double v = Sums[k] / Divisor;
    v = v <= 0.0 ? 0.0 : (v >= Max ? Max : (v + kMagic) - kMagic);
    Samples[k] = static_cast<T>(v);
  }
}

// Sums of one strip of a row: 16 KB of them.
constexpr int64_t kColumnStrip = 2048;

template <typename T, int C>
bool AreaInterpolated(TVxBitmap& Source, TVxBitmap& Target, void* Sender, const TVxProgressEvent& OnProgress,
                      bool Bicubic, TVxBitmap* SourceAlpha) {
  constexpr double Max = sizeof(T) == 1 ? 255.0 : 65535.0;
  int sw = Source.Width();
  int sh = Source.Height();
  int dw = Target.Width();
  int dh = Target.Height();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || &Source == &Target) {
    return false;
  }
  if (SourceAlpha &&
      (SourceAlpha->Width() != sw || SourceAlpha->Height() != sh || SourceAlpha->BitCount() != 8)) {
    SourceAlpha = nullptr;
  }
  double sx = static_cast<double>(sw) / dw;
  double sy = static_cast<double>(sh) / dh;
  int mode = sx < 1.0 ? (sy < 1.0 ? 0 : 1) : (sy < 1.0 ? 2 : 3);
  bool useAlpha = C == 3 && !Bicubic && mode == 0 && SourceAlpha != nullptr;
  TVxWorkArray<TSegment> hs;
  TVxWorkArray<TSegment> vs;
  int64_t hCount = 0;
  int64_t vCount = 0;
  if (!CutAxis(sw, dw, hs, hCount) || !CutAxis(sh, dh, vs, vCount)) {
    return false;
  }
  const std::span<const TSegment> hSegs(hs.data(), static_cast<size_t>(hCount));
  const std::span<const TSegment> vSegs(vs.data(), static_cast<size_t>(vCount));
  // Target row d is made of the vertical pieces rowStart[d] .. rowStart[d + 1] - 1: bands of target rows
  // each take their pieces and sum them in the same order as one band would.
  TVxWorkArray<int64_t> rowStart;
  if (!rowStart.Allocate(int64_t{dh} + 1)) {
    return false;
  }
  rowStart[0] = 0;
  for (int64_t i = 0; i < vCount; ++i) {
    if (vSegs[static_cast<size_t>(i)].endsTarget) {
      rowStart[int64_t{vSegs[static_cast<size_t>(i)].dst} + 1] = i + 1;
    }
  }
  // Target pixel d is made of the horizontal pieces pixelStart[d] .. pixelStart[d + 1] - 1.
  TVxWorkArray<int64_t> pixelStart;
  if (!pixelStart.Allocate(int64_t{dw} + 1)) {
    return false;
  }
  pixelStart[0] = 0;
  for (int64_t i = 0; i < hCount; ++i) {
    if (hSegs[static_cast<size_t>(i)].endsTarget) {
      pixelStart[int64_t{hSegs[static_cast<size_t>(i)].dst} + 1] = i + 1;
    }
  }
  // Rows of a buffer in a temporary file stay valid only until the next is asked for: one band then.
  const bool mapped = Source.Location() == vxFile || Target.Location() == vxFile ||
                      (useAlpha && SourceAlpha->Location() == vxFile);
  const int bands = mapped ? 1 : BandsFor(std::max(sw, dw), std::max(sh, dh));
  struct TBandState {
    TBandState(TVxBitmap& Source, TVxBitmap* Alpha) : win(Source, Alpha, C) {}
    TRowWindow<T> win;
    TVxWorkArray<double> acc;
    TVxWorkArray<T> out;
    // Shrinking both ways adds up whole source rows first.
    TVxWorkArray<double> column;
  };
  std::vector<std::unique_ptr<TBandState>> states;
  for (int b = 0; b < bands; ++b) {
    states.push_back(std::make_unique<TBandState>(Source, useAlpha ? SourceAlpha : nullptr));
    TBandState& st = *states.back();
    if (!st.win.Ready() || !st.acc.Allocate(int64_t{dw} * C) || !st.out.Allocate(int64_t{dw} * C) ||
        !st.column.Allocate(mode == 3 ? int64_t{sw} * C : 0)) {
      return false;
    }
  }
  double area = sx * sy;
  TResampleRows rows(Source);
  auto px = [sw](int x) { return std::clamp(x, 0, sw - 1); };
  // Target rows First .. End - 1 with one band's working rows; Done (row) after each.
  auto runRows = [&](int First, int End, TBandState& st, const std::function<void(int)>& Done) {
    TRowWindow<T>& win = st.win;
    TVxWorkArray<double>& acc = st.acc;
    TVxWorkArray<T>& out = st.out;
    TVxWorkArray<double>& column = st.column;
    const std::span<const TSegment> vSegs(vs.data() + rowStart[First],
                                          static_cast<size_t>(rowStart[End] - rowStart[First]));
    int loaded = -1;
    auto finishRow = [&](int row) {
      FinishSamples(acc.data(), out.data(), out.size(), area, Max);
      std::fill(acc.begin(), acc.end(), 0.0);
      std::memcpy(Target.GetScanLine(row), out.data(), static_cast<size_t>(out.size()) * sizeof(T));
      Done(row);
    };
    if (mode == 3) {
      // Shrinking both ways, every piece samples its own source pixel for either filter and weighs its width
      // times its height: the source rows of a target row are first added up column by column, weighted
      // by the heights of their pieces, and that sum is cut into the target pixels once per target row.
      // The pieces of one target row are added strip by strip, so that a strip of sums stays in the
      // first-level cache while the source rows stream past; every sum still takes its pieces in order.
      // Mapped rows stay valid only until the next is asked for: one strip as wide as the row then.
      const int64_t n = static_cast<int64_t>(column.size());
      const int64_t strip = rows.Mapped() ? n : kColumnStrip;
      size_t first = 0;
      while (first < vSegs.size()) {
        size_t last = first;
        while (last < vSegs.size() && !vSegs[last].endsTarget) {
          ++last;
        }
        if (last == vSegs.size()) {
          break;
        }
        for (int64_t x0 = 0; x0 < n; x0 += strip) {
          const int64_t count = std::min(strip, n - x0);
          double* sums = column.data() + x0;
          for (size_t k = first; k <= last; ++k) {
            const T* src = reinterpret_cast<const T*>(rows.Row(vSegs[k].src)) + x0;
            if (k == first) {
              // 0 + a product is that product exactly: the first piece sets the sums.
              SetScaledRow(sums, src, vSegs[k].length, count);
            } else {
              AddScaledRow(sums, src, vSegs[k].length, count);
            }
          }
        }
        const TSegment& v = vSegs[last];
        first = last + 1;
        const TSegment* pieces = hSegs.data();
        const double* sums = column.data();
        double* pixels = acc.data();
        for (int d = 0; d < dw; ++d) {
          double sum[C] = {};
          for (int64_t i = pixelStart[d]; i < pixelStart[d + 1]; ++i) {
            const double* s = sums + int64_t{pieces[i].src} * C;
            const double length = pieces[i].length;
            for (int ch = 0; ch < C; ++ch) {
              sum[ch] += s[ch] * length;
            }
          }
          std::copy(sum, sum + C, pixels + int64_t{d} * C);
        }
        finishRow(v.dst);
      }
      return;
    }
    for (const TSegment& v : vSegs) {
      if (v.src != loaded) {
        win.MoveTo(v.src);
        loaded = v.src;
      }
      const T* r0 = win.Row(0);
      const T* r1 = win.Row(1);
      double ty = v.t;
      for (const TSegment& h : hSegs) {
        double wh = h.length * v.length;
        double tx = h.t;
        int x0 = h.src;
        int x1 = px(x0 + 1);
        double* a = acc.data() + static_cast<int64_t>(h.dst) * C;
        if (!Bicubic) {
          switch (mode) {
            case 0: {
              const T* p00 = r0 + int64_t{x0} * C;
              const T* p10 = r0 + int64_t{x1} * C;
              const T* p01 = r1 + int64_t{x0} * C;
              const T* p11 = r1 + int64_t{x1} * C;
              if (useAlpha) {
                const uint8_t* a0 = win.AlphaRow(0);
                const uint8_t* a1 = win.AlphaRow(1);
                double al[4] = {a0[x0] / 255.0, a0[x1] / 255.0, a1[x0] / 255.0, a1[x1] / 255.0};
                if (!(al[0] == al[1] && al[1] == al[2] && al[2] == al[3])) {
                  double lo = std::min(std::min(al[0], al[1]), std::min(al[2], al[3]));
                  const T* pick[4] = {p00, p10, p01, p11};
                  const T* chosen = p00;
                  for (int k = 0; k < 4; ++k) {
                    if (al[k] > lo) {
                      chosen = pick[k];
                    }
                  }
                  p00 = p10 = p01 = p11 = chosen;
                }
              }
              for (int ch = 0; ch < C; ++ch) {
                double s = (1.0 - ty) * ((1.0 - tx) * p00[ch] + tx * p10[ch]) +
                           ty * ((1.0 - tx) * p01[ch] + tx * p11[ch]);
                a[ch] += s * wh;
              }
              break;
            }
            case 1: {
              const T* p00 = r0 + int64_t{x0} * C;
              const T* p10 = r0 + int64_t{x1} * C;
              for (int ch = 0; ch < C; ++ch) {
                a[ch] += ((1.0 - tx) * p00[ch] + tx * p10[ch]) * wh;
              }
              break;
            }
            case 2: {
              const T* p00 = r0 + int64_t{x0} * C;
              const T* p01 = r1 + int64_t{x0} * C;
              for (int ch = 0; ch < C; ++ch) {
                a[ch] += ((1.0 - ty) * p00[ch] + ty * p01[ch]) * wh;
              }
              break;
            }
            default: {
              const T* p00 = r0 + int64_t{x0} * C;
              for (int ch = 0; ch < C; ++ch) {
                a[ch] += p00[ch] * wh;
              }
              break;
            }
          }
        } else {
          int xm = px(x0 - 1);
          int x2 = px(x0 + 2);
          for (int ch = 0; ch < C; ++ch) {
            double s;
            switch (mode) {
              case 0: {
                double col[4];
                for (int dy = -1; dy <= 2; ++dy) {
                  const T* r = win.Row(dy);
                  col[dy + 1] =
                      RoundHalfEven(Cubic(r[int64_t{xm} * C + ch], r[int64_t{x0} * C + ch],
                                          r[int64_t{x1} * C + ch], r[int64_t{x2} * C + ch], tx, Max));
                }
                s = Cubic(col[0], col[1], col[2], col[3], ty, Max);
                break;
              }
              case 1:
                s = Cubic(r0[int64_t{xm} * C + ch], r0[int64_t{x0} * C + ch], r0[int64_t{x1} * C + ch],
                          r0[int64_t{x2} * C + ch], tx, Max);
                break;
              case 2:
                s = Cubic(win.Row(-1)[int64_t{x0} * C + ch], r0[int64_t{x0} * C + ch],
                          r1[int64_t{x0} * C + ch], win.Row(2)[int64_t{x0} * C + ch], ty, Max);
                break;
              default:
                s = r0[int64_t{x0} * C + ch];
                break;
            }
            a[ch] += s * wh;
          }
        }
      }
      if (v.endsTarget) {
        finishRow(v.dst);
      }
    }
  };
  if (bands == 1) {
    int rowsDone = 0;
    runRows(0, dh, *states[0], [&](int) {
      ++rowsDone;
      if (OnProgress) {
        OnProgress(Sender, static_cast<int>(Trunc(static_cast<double>(rowsDone) / dh * 100.0)));
      }
    });
    return true;
  }
  int last = -1;
  // Rows band 0 has done, over all its pieces.
  int done = 0;
  // Band 0 speaks for all bands; the end follows once every band has ended.
  RunInBalancedBands(
      dh, bands, std::max(4, dh / (bands * 8)),
      [&](const TVxBand& band, const TVxBandProgress& progress) {
        runRows(band.first, band.first + band.count, *states[static_cast<size_t>(band.index)], [&](int) {
          if (band.index == 0 && progress.Wanted()) {
            ++done;
            int p = static_cast<int>(
                Trunc(std::min(static_cast<double>(done) * bands, static_cast<double>(dh)) / dh * 100.0));
            if (p != last) {
              progress.Report(p);
              last = p;
            }
          }
        });
      },
      OnProgress, Sender);
  if (OnProgress && last != 100) {
    OnProgress(Sender, 100);
  }
  return true;
}

}  // namespace

bool ResampleAreaInterpolated(TVxBitmap& Source, TVxBitmap& Target, void* Sender,
                              const TVxProgressEvent& OnProgress, bool Bicubic, TVxBitmap* SourceAlpha) {
  TVxPixelFormat f = Source.PixelFormat();
  if (Target.PixelFormat() != f) {
    return false;
  }
  if (f == vx24RGB) {
    return AreaInterpolated<uint8_t, 3>(Source, Target, Sender, OnProgress, Bicubic, SourceAlpha);
  }
  if (f == vx8g) {
    return AreaInterpolated<uint8_t, 1>(Source, Target, Sender, OnProgress, Bicubic, nullptr);
  }
  return false;
}

bool ResampleAreaInterpolated16(TVxBitmap& Source, TVxBitmap& Target, void* Sender,
                                const TVxProgressEvent& OnProgress, bool Bicubic) {
  TVxPixelFormat f = Source.PixelFormat();
  if (Target.PixelFormat() != f) {
    return false;
  }
  if (f == vx48RGB) {
    return AreaInterpolated<uint16_t, 3>(Source, Target, Sender, OnProgress, Bicubic, nullptr);
  }
  if (f == vx16g) {
    return AreaInterpolated<uint16_t, 1>(Source, Target, Sender, OnProgress, Bicubic, nullptr);
  }
  return false;
}

}  // namespace vx
