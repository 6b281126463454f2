// The two-pass contributor resampler over any row source and row sink, both passes in bands.
#pragma once

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/buffer/BitmapOps.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkArray.h"
#include "imaging/buffer/WorkBitmap.h"
#include "imaging/operations/BandRunner.h"
#include "imaging/operations/resample/ResampleCore.h"
#include "imaging/operations/resample/ResampleSimd.h"

namespace vx {

namespace resample_detail {

// Two contributors of one target pixel (byte offsets in the row) with their weights packed for a 16-bit
// multiply-add; b = a with weight 0 pads an odd count.
struct TPairedTap {
  int64_t a;
  int64_t b;
  int32_t weights;
};

// The horizontal lists of a 24-bit pass regrouped in pairs. Columns that read the source's last pixel keep
// the plain loop: a 4-byte load there could reach past the row.
struct TPairedTable {
  TVxWorkArray<int> first;
  TVxWorkArray<TPairedTap> taps;
  TVxWorkArray<uint8_t> plain;
};

// False when the table cannot be had.
inline bool BuildPairs(const TContribTable& t, int Dst, int Src, TPairedTable& p) {
  int64_t pairs = 0;
  for (int i = 0; i < Dst; ++i) {
    pairs += (t.Count(i) + 1) / 2;
  }
  if (!p.first.Allocate(int64_t{Dst} + 1) || !p.plain.Allocate(Dst) || !p.taps.Allocate(pairs)) {
    return false;
  }
  int used = 0;
  for (int i = 0; i < Dst; ++i) {
    const TContributor* c = t.Of(i);
    int n = t.Count(i);
    for (int k = 0; k < n; ++k) {
      if (c[k].pixel >= Src - 1 || c[k].weight > 32767 || c[k].weight < -32768) {
        p.plain[i] = 1;
      }
    }
    for (int k = 0; k < n; k += 2) {
      int wa = c[k].weight;
      int wb = k + 1 < n ? c[k + 1].weight : 0;
      int b = k + 1 < n ? c[k + 1].pixel : c[k].pixel;
      auto packed = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(wb)) << 16) |
                                         static_cast<uint16_t>(wa));
      p.taps[used++] = {int64_t{c[k].pixel} * 3, int64_t{b} * 3, packed};
    }
    p.first[int64_t{i} + 1] = used;
  }
  return true;
}

inline void HorizontalRow24(const uint8_t* src, uint8_t* dst, int DstW, const TContribTable& t,
                            const TPairedTable& p, const TDivider* div) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < DstW; ++i) {
    int32_t s[4];
    if (p.plain[i]) {
      ContribHorizontalRow<uint8_t, 3, 255>(src, dst, 1, t, div, i);
      dst += 3;
      continue;
    }
    __m128i acc = zero;
    const TPairedTap* tap = p.taps.data() + p.first[i];
    const TPairedTap* end = p.taps.data() + p.first[int64_t{i} + 1];
    for (; tap != end; ++tap) {
      int32_t pa, pb;
      std::memcpy(&pa, src + tap->a, 4);
      std::memcpy(&pb, src + tap->b, 4);
      __m128i ab = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(pa), _mm_cvtsi32_si128(pb)), zero);
      acc = _mm_add_epi32(acc, _mm_madd_epi16(ab, _mm_set1_epi32(tap->weights)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s), acc);
    const TDivider& d = div[i];
    dst[0] = static_cast<uint8_t>(d.DivClamp(s[0], 255));
    dst[1] = static_cast<uint8_t>(d.DivClamp(s[1], 255));
    dst[2] = static_cast<uint8_t>(d.DivClamp(s[2], 255));
    dst += 3;
  }
#else
  (void)p;
  ContribHorizontalRow<uint8_t, 3, 255>(src, dst, DstW, t, div);
#endif
}

// acc[x] += wa * a[x] + wb * b[x] over count bytes.
inline void AccumulateTwoRows(int32_t* acc, const uint8_t* a, int wa, const uint8_t* b, int wb,
                              int64_t count) {
  int64_t x = 0;
#if defined(__SSE2__)
  if (wa >= -32768 && wa <= 32767 && wb >= -32768 && wb <= 32767) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(wb)) << 16) | static_cast<uint16_t>(wa)));
    for (; x + 16 <= count; x += 16) {
      __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
      __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
      __m128i lo = _mm_unpacklo_epi8(va, vb);
      __m128i hi = _mm_unpackhi_epi8(va, vb);
      __m128i* out = reinterpret_cast<__m128i*>(acc + x);
      _mm_storeu_si128(out,
                       _mm_add_epi32(_mm_loadu_si128(out), _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w)));
      _mm_storeu_si128(
          out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1), _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w)));
      _mm_storeu_si128(
          out + 2, _mm_add_epi32(_mm_loadu_si128(out + 2), _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w)));
      _mm_storeu_si128(
          out + 3, _mm_add_epi32(_mm_loadu_si128(out + 3), _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w)));
    }
  }
#endif
  for (; x < count; ++x) {
    acc[x] += wa * a[x] + wb * b[x];
  }
}

// Truncating division by a positive weight sum with the result clamped, written so that it vectorises:
// a quotient of integers below 2^24 is exact in single precision and never lands on the wrong side of
// a whole number.
inline void FinishRowByFloat(const int32_t* acc, uint8_t* out, int64_t count, int weightSum) {
  const int32_t lim = 255 * weightSum;
  const float d = static_cast<float>(weightSum);
  for (int64_t x = 0; x < count; ++x) {
    int32_t v = acc[x];
    v = v < 0 ? 0 : v;
    v = v > lim ? lim : v;
    out[x] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(v) / d));
  }
}

}  // namespace resample_detail

// Fetch (row, scratch) gives source row `row` as Channels samples per pixel (scratch holds SrcW * Channels
// samples for sources that must be unpacked); Emit (row, samples) takes one finished target row. Fetch
// runs in the bands (on several threads at once), Emit on the calling thread unless EmitInBands. StableRows:
// a fetched row stays valid while the next one is fetched (rows in memory, no unpacking). False, before any
// row is fetched or emitted, when the intermediate image or a working array cannot be had. EmitInBands: the
// vertical pass runs in bands as well, so Emit is called on several threads at once (for different rows).
template <typename T, int Channels, int Max, typename Fetch, typename Emit>
bool ContributorResample(int SrcW, int SrcH, int DstW, int DstH, TResampleFilter Filter, int ThreadsCount,
                         Fetch&& fetch, Emit&& emit, void* Sender, const TVxProgressEvent& OnProgress,
                         bool StableRows = false, bool EmitInBands = false) {
  using Acc = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
  ThreadsCount = std::max(ThreadsCount, 1);
  const int64_t count = int64_t{DstW} * Channels;
  const int64_t scratchLen = int64_t{SrcW} * Channels;
  // Each band of the vertical pass sums into rows of its own.
  const int vBands = EmitInBands ? ThreadsCount : 1;
  TVxWorkBitmap work;
  TContribTable h;
  TContribTable v;
  TVxWorkArray<TDivider> div;
  TVxWorkArray<T> scratch;
  TVxWorkArray<Acc> acc;
  TVxWorkArray<T> out;
  if (!work.AllocateBits(DstW, SrcH, static_cast<int>(8 * sizeof(T) * Channels)) ||
      !BuildContributors(h, SrcW, DstW, Filter) || !BuildContributors(v, SrcH, DstH, Filter) ||
      !div.Allocate(DstW) || !scratch.Allocate(scratchLen * ThreadsCount) || !acc.Allocate(count * vBands) ||
      !out.Allocate(count * vBands)) {
    return false;
  }
  for (int i = 0; i < DstW; ++i) {
    int ws = h.weightSum[i];
    div[i].Set(ws == 0 ? 256 : ws, Max);
  }
  const double per1 = 100.0 / (static_cast<double>(SrcH) + DstH + 0.5);
  const bool wideVectors = resample_detail::HaveWideVectors();
  {
    resample_detail::TPairedTable pairs;
    resample_detail::TWideTable wide;
    if constexpr (std::is_same_v<T, uint8_t> && Channels == 3) {
      if (wideVectors ? !resample_detail::BuildWideTable(h, DstW, SrcW, wide)
                      : !resample_detail::BuildPairs(h, DstW, SrcW, pairs)) {
        return false;
      }
    }
    // Band 0 speaks for all bands.
    RunInBands(
        SrcH, ThreadsCount,
        [&](const TVxBand& band, const TVxBandProgress& progress) {
          const int end = band.first + band.count;
          T* rowScratch = scratch.data() + scratchLen * band.index;
          int last = -1;
          auto report = [&](int r) {
            if (band.index == 0 && progress.Wanted()) {
              int p = static_cast<int>(Trunc((static_cast<double>(r) * ThreadsCount + 1) * per1));
              if (p != last) {
                progress.Report(p);
                last = p;
              }
            }
          };
          for (int r = band.first; r < end; ++r) {
            const T* in = fetch(r, rowScratch);
            if constexpr (std::is_same_v<T, uint8_t> && Channels == 3) {
              if (wideVectors && StableRows && r + 1 < end) {
                const T* next = fetch(r + 1, rowScratch);
                resample_detail::HorizontalTwoRows24Wide(in, next, work.GetScanline(r),
                                                         work.GetScanline(r + 1), DstW, h, wide, div.data());
                report(r);
                ++r;
              } else if (wideVectors) {
                resample_detail::HorizontalRow24Wide(in, work.GetScanline(r), DstW, h, wide, div.data());
              } else {
                resample_detail::HorizontalRow24(in, work.GetScanline(r), DstW, h, pairs, div.data());
              }
            } else {
              ContribHorizontalRow<T, Channels, Max>(in, reinterpret_cast<T*>(work.GetScanline(r)), DstW, h,
                                                     div.data());
            }
            report(r);
          }
        },
        OnProgress, Sender);
  }
  int maxTaps = 0;
  for (int i = 0; i < DstH; ++i) {
    maxTaps = std::max(maxTaps, v.Count(i));
  }
  TVxWorkArray<const uint8_t*> tapRows;
  TVxWorkArray<int> tapWeights;
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (wideVectors &&
        (!tapRows.Allocate(int64_t{maxTaps} * vBands) || !tapWeights.Allocate(int64_t{maxTaps} * vBands))) {
      return false;
    }
  }
  auto verticalRow = [&](int i, Acc* rowAcc, T* rowOut, const uint8_t** rowTaps, int* rowWeights) {
    const TContributor* c = v.Of(i);
    int n = v.Count(i);
    int ws = v.weightSum[i];
    bool finished = false;
    if constexpr (std::is_same_v<T, uint8_t>) {
      // The whole row in registers, a stretch of samples at a time, when the weights allow it.
      bool fits = wideVectors && ws > 0 && ws < 65536;
      for (int k = 0; fits && k < n; ++k) {
        fits = c[k].weight >= -32768 && c[k].weight <= 32767;
      }
      if (fits) {
        for (int k = 0; k < n; ++k) {
          rowTaps[k] = work.GetScanline(c[k].pixel);
          rowWeights[k] = c[k].weight;
        }
        resample_detail::VerticalRowWide(rowTaps, rowWeights, n, rowOut, count, ws);
        finished = true;
      }
    }
    if (!finished) {
      std::fill(rowAcc, rowAcc + count, Acc{0});
    }
    int k = finished ? n : 0;
    if constexpr (std::is_same_v<T, uint8_t>) {
      for (; k + 1 < n; k += 2) {
        if (wideVectors) {
          resample_detail::AccumulateTwoRowsWide(rowAcc, work.GetScanline(c[k].pixel), c[k].weight,
                                                 work.GetScanline(c[k + 1].pixel), c[k + 1].weight, count);
        } else {
          resample_detail::AccumulateTwoRows(rowAcc, work.GetScanline(c[k].pixel), c[k].weight,
                                             work.GetScanline(c[k + 1].pixel), c[k + 1].weight, count);
        }
      }
    }
    for (; k < n; ++k) {
      AccumulateRow(rowAcc, reinterpret_cast<const T*>(work.GetScanline(c[k].pixel)), c[k].weight, count);
    }
    if constexpr (std::is_same_v<T, uint8_t>) {
      if (!finished && ws > 0 && ws < 65536) {
        if (wideVectors) {
          resample_detail::FinishRowByFloatWide(rowAcc, rowOut, count, ws);
        } else {
          resample_detail::FinishRowByFloat(rowAcc, rowOut, count, ws);
        }
        finished = true;
      }
    }
    if (!finished) {
      TDivider rowDiv;
      if (ws != 0) {
        rowDiv.Set(ws, Max);
      }
      FinishVerticalRow<T, Acc, Max>(rowAcc, rowOut, count, ws, rowDiv);
    }
    emit(i, rowOut);
  };
  const int lastPer = static_cast<int>(Trunc((static_cast<double>(SrcH) + DstH) * per1));
  int last = -1;
  // Band 0 speaks for all bands, as in the horizontal pass.
  RunInBands(
      DstH, vBands,
      [&](const TVxBand& band, const TVxBandProgress& progress) {
        const int64_t slot = band.index;
        Acc* rowAcc = acc.data() + count * slot;
        T* rowOut = out.data() + count * slot;
        const uint8_t** rowTaps = tapRows.data() ? tapRows.data() + int64_t{maxTaps} * slot : nullptr;
        int* rowWeights = tapWeights.data() ? tapWeights.data() + int64_t{maxTaps} * slot : nullptr;
        for (int i = band.first; i < band.first + band.count; ++i) {
          verticalRow(i, rowAcc, rowOut, rowTaps, rowWeights);
          if (band.index == 0 && progress.Wanted()) {
            double done = std::min(static_cast<double>(i + 1) * vBands, static_cast<double>(DstH));
            int p = static_cast<int>(Trunc((static_cast<double>(SrcH) + done) * per1));
            if (p != last) {
              progress.Report(p);
              last = p;
            }
          }
        }
      },
      OnProgress, Sender);
  // Band 0 may end before the others: the end of the pass is reported once they all have.
  if (OnProgress && last != lastPer) {
    OnProgress(Sender, lastPer);
  }
  return true;
}

}  // namespace vx
