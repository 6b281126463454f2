// The two-pass contributor resampler over any row source and row sink, both passes in bands.
#pragma once

#include <algorithm>
#include <atomic>
#include <vector>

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

// The horizontal lists of a one-channel 8-bit pass as runs of neighbouring pixels with their weights in
// groups of eight (the last group padded with weight 0). A column whose pixels are not neighbours
// (mirrored at an edge), whose weights do not fit 16 bits or whose last 8-byte load would pass the row
// keeps the plain loop (start -1).
struct TGreyTable {
  TVxWorkArray<int> start;
  TVxWorkArray<int> groups;
  TVxWorkArray<int64_t> weightIndex;
  TVxWorkArray<int16_t> weights;
};

// False when the table cannot be had.
inline bool BuildGreyTable(const TContribTable& t, int Dst, int Src, TGreyTable& g) {
  int64_t total = 0;
  for (int i = 0; i < Dst; ++i) {
    total += (int64_t{t.Count(i)} + 7) / 8 * 8;
  }
  if (!g.start.Allocate(Dst) || !g.groups.Allocate(Dst) || !g.weightIndex.Allocate(Dst) ||
      !g.weights.Allocate(total)) {
    return false;
  }
  int64_t used = 0;
  for (int i = 0; i < Dst; ++i) {
    const TContributor* c = t.Of(i);
    const int n = t.Count(i);
    const int groups = (n + 7) / 8;
    bool neighbours = int64_t{c[0].pixel} + int64_t{groups} * 8 <= Src;
    for (int k = 0; neighbours && k < n; ++k) {
      neighbours = c[k].pixel == c[0].pixel + k && c[k].weight >= -32768 && c[k].weight <= 32767;
    }
    g.start[i] = neighbours ? c[0].pixel : -1;
    g.groups[i] = groups;
    g.weightIndex[i] = used;
    for (int k = 0; k < groups * 8; ++k) {
      g.weights[used + k] = static_cast<int16_t>(k < n ? c[k].weight : 0);
    }
    used += int64_t{groups} * 8;
  }
  return true;
}

// One row of a one-channel 8-bit pass: eight taps to a multiply-add. Integer sums, so the same bytes as
// the plain loop.
inline void HorizontalRowGrey(const uint8_t* src, uint8_t* dst, int DstW, const TContribTable& t,
                              const TGreyTable& g, const TDivider* div) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < DstW; ++i) {
    if (g.start[i] < 0) {
      ContribHorizontalRow<uint8_t, 1, 255>(src, dst + i, 1, t, div, i);
      continue;
    }
    const uint8_t* p = src + g.start[i];
    const int16_t* w = g.weights.data() + g.weightIndex[i];
    __m128i acc = zero;
    for (int j = 0; j < g.groups[i]; ++j) {
      const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * j)), zero);
      acc =
          _mm_add_epi32(acc, _mm_madd_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * j))));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    dst[i] = static_cast<uint8_t>(div[i].DivClamp(_mm_cvtsi128_si32(acc), 255));
  }
#else
  (void)g;
  ContribHorizontalRow<uint8_t, 1, 255>(src, dst, DstW, t, div);
#endif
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

// The source rows each target row reads lie within lo[i] .. hi[i]; true when both only grow with i, so
// that a band can keep just the last Span horizontal results in a ring and overwrite the oldest.
inline bool RowWindows(const TContribTable& v, int DstH, TVxWorkArray<int>& lo, TVxWorkArray<int>& hi,
                       int& Span) {
  if (!lo.Allocate(DstH) || !hi.Allocate(DstH)) {
    return false;
  }
  Span = 0;
  for (int i = 0; i < DstH; ++i) {
    const TContributor* c = v.Of(i);
    int a = c[0].pixel;
    int b = c[0].pixel;
    for (int k = 1; k < v.Count(i); ++k) {
      a = std::min(a, c[k].pixel);
      b = std::max(b, c[k].pixel);
    }
    if (i > 0 && (a < lo[i - 1] || b < hi[i - 1])) {
      return false;
    }
    lo[i] = a;
    hi[i] = b;
    Span = std::max(Span, b - a + 1);
  }
  return true;
}

}  // namespace resample_detail

// Fetch (row, scratch) gives source row `row` as Channels samples per pixel (scratch holds SrcW * Channels
// samples for sources that must be unpacked); Emit (row, samples) takes one finished target row. Fetch
// runs in the bands (on several threads at once), Emit on the calling thread unless EmitInBands. StableRows:
// a fetched row stays valid while the next one is fetched (rows in memory, no unpacking). False, before any
// row is fetched or emitted, when the intermediate image or a working array cannot be had. EmitInBands: the
// vertical pass runs in bands as well, so Emit is called on several threads at once (for different rows);
// then each band works out the horizontal rows its own target rows read, just before they are read, into
// a ring small enough to stay in the processor's cache (one pass over memory instead of two, and no
// whole intermediate image). The bytes are the same either way.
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
  TContribTable h;
  TContribTable v;
  TVxWorkArray<TDivider> div;
  TVxWorkArray<T> scratch;
  TVxWorkArray<Acc> acc;
  TVxWorkArray<T> out;
  if (!BuildContributors(h, SrcW, DstW, Filter) || !BuildContributors(v, SrcH, DstH, Filter) ||
      !div.Allocate(DstW) || !scratch.Allocate(scratchLen * ThreadsCount) || !acc.Allocate(count * vBands) ||
      !out.Allocate(count * vBands)) {
    return false;
  }
  // Horizontal results in a ring per band, or else all of them in one intermediate image.
  TVxWorkArray<int> winLo;
  TVxWorkArray<int> winHi;
  int span = 0;
  const bool windows = EmitInBands && resample_detail::RowWindows(v, DstH, winLo, winHi, span);
  // One ring row more than a target row reads lets the rows be worked out two at a time.
  ++span;
  // Each band refills a ring once (and again for each piece it takes from another band): worth it only
  // while those rows are a small part of the source.
  const bool fused = windows && int64_t{span} * vBands * 8 <= SrcH;
  // Ring rows start on cache lines.
  const int64_t ringStride = (count * static_cast<int64_t>(sizeof(T)) + 63) / 64 * 64;
  TVxWorkArray<uint8_t> ring;
  TVxWorkBitmap work;
  if (fused ? !ring.Allocate(ringStride * span * vBands)
            : !work.AllocateBits(DstW, SrcH, static_cast<int>(8 * sizeof(T) * Channels))) {
    return false;
  }
  for (int i = 0; i < DstW; ++i) {
    int ws = h.weightSum[i];
    div[i].Set(ws == 0 ? 256 : ws, Max);
  }
  const double per1 = 100.0 / (static_cast<double>(SrcH) + DstH + 0.5);
  const bool wideVectors = resample_detail::HaveWideVectors();
  resample_detail::TPairedTable pairs;
  resample_detail::TWideTable wide;
  resample_detail::TGreyTable grey;
  if constexpr (std::is_same_v<T, uint8_t> && Channels == 3) {
    if (wideVectors ? !resample_detail::BuildWideTable(h, DstW, SrcW, wide)
                    : !resample_detail::BuildPairs(h, DstW, SrcW, pairs)) {
      return false;
    }
  }
  if constexpr (std::is_same_v<T, uint8_t> && Channels == 1) {
    if (!resample_detail::BuildGreyTable(h, DstW, SrcW, grey)) {
      return false;
    }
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
  // Source rows r (and r + 1 when Two) into dst0 (and dst1); says how many rows it did.
  auto horizontal = [&](int r, bool Two, T* rowScratch, uint8_t* dst0, uint8_t* dst1) {
    const T* in = fetch(r, rowScratch);
    if constexpr (std::is_same_v<T, uint8_t> && Channels == 3) {
      if (wideVectors && StableRows && Two) {
        const T* next = fetch(r + 1, rowScratch);
        resample_detail::HorizontalTwoRows24Wide(in, next, dst0, dst1, DstW, h, wide, div.data());
        return 2;
      }
      if (wideVectors) {
        resample_detail::HorizontalRow24Wide(in, dst0, DstW, h, wide, div.data());
      } else {
        resample_detail::HorizontalRow24(in, dst0, DstW, h, pairs, div.data());
      }
    } else if constexpr (std::is_same_v<T, uint8_t> && Channels == 1) {
      (void)Two;
      (void)dst1;
      resample_detail::HorizontalRowGrey(in, dst0, DstW, h, grey, div.data());
    } else {
      (void)Two;
      (void)dst1;
      ContribHorizontalRow<T, Channels, Max>(in, reinterpret_cast<T*>(dst0), DstW, h, div.data());
    }
    return 1;
  };
  // Target row i from the horizontal rows rowAt (source row) gives.
  auto verticalRow = [&](int i, Acc* rowAcc, T* rowOut, const uint8_t** rowTaps, int* rowWeights,
                         auto&& rowAt) {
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
          rowTaps[k] = rowAt(c[k].pixel);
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
          resample_detail::AccumulateTwoRowsWide(rowAcc, rowAt(c[k].pixel), c[k].weight,
                                                 rowAt(c[k + 1].pixel), c[k + 1].weight, count);
        } else {
          resample_detail::AccumulateTwoRows(rowAcc, rowAt(c[k].pixel), c[k].weight, rowAt(c[k + 1].pixel),
                                             c[k + 1].weight, count);
        }
      }
    }
    for (; k < n; ++k) {
      AccumulateRow(rowAcc, reinterpret_cast<const T*>(rowAt(c[k].pixel)), c[k].weight, count);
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
  // Band 0 speaks for all bands, in both passes; in one pass it counts every band's rows.
  std::atomic<int> rowsDone{0};
  auto verticalBand = [&](const TVxBand& band, const TVxBandProgress& progress, auto&& rowAt,
                          auto&& beforeRow) {
    const int64_t slot = band.index;
    Acc* rowAcc = acc.data() + count * slot;
    T* rowOut = out.data() + count * slot;
    const uint8_t** rowTaps = tapRows.data() ? tapRows.data() + int64_t{maxTaps} * slot : nullptr;
    int* rowWeights = tapWeights.data() ? tapWeights.data() + int64_t{maxTaps} * slot : nullptr;
    for (int i = band.first; i < band.first + band.count; ++i) {
      beforeRow(i);
      verticalRow(i, rowAcc, rowOut, rowTaps, rowWeights, rowAt);
      const int doneRows = progress.Wanted() ? rowsDone.fetch_add(1, std::memory_order_relaxed) + 1 : 0;
      if (band.index == 0 && progress.Wanted()) {
        // Done together, the passes' rows count in proportion.
        int p = fused ? static_cast<int>(Trunc(static_cast<double>(doneRows) *
                                               (static_cast<double>(SrcH) + DstH) / DstH * per1))
                      : static_cast<int>(Trunc((static_cast<double>(SrcH) + doneRows) * per1));
        if (p != last) {
          progress.Report(p);
          last = p;
        }
      }
    }
  };
  if (fused) {
    // Per band: the next source row its ring lacks, and the target row its last piece ended before.
    std::vector<int> nextRow(static_cast<size_t>(vBands), 0);
    std::vector<int> pieceEnd(static_cast<size_t>(vBands), -1);
    // Pieces of a few dozen rows: a piece that does not follow on refills the ring first.
    const int pieceRows = std::max(4, DstH / (vBands * 8));
    RunInBalancedBands(
        DstH, vBands, pieceRows,
        [&](const TVxBand& piece, const TVxBandProgress& progress) {
          const auto slot = static_cast<size_t>(piece.index);
          uint8_t* base = ring.data() + ringStride * span * piece.index;
          T* rowScratch = scratch.data() + scratchLen * piece.index;
          auto rowAt = [base, this_span = span, ringStride](int r) {
            return base + ringStride * (r % this_span);
          };
          int next = pieceEnd[slot] == piece.first ? nextRow[slot] : winLo[piece.first];
          const int pieceLast = winHi[piece.first + piece.count - 1];
          // A row's inputs that the ring holds already are left there: rows only move forward. A pair may
          // reach one row past what row i reads while the piece needs it and its slot is free.
          auto fill = [&](int i) {
            next = std::max(next, winLo[i]);
            while (next <= winHi[i]) {
              bool two = next < winHi[i] || (next < pieceLast && next + 1 - span < winLo[i]);
              next += horizontal(next, two, rowScratch, rowAt(next), two ? rowAt(next + 1) : nullptr);
            }
          };
          verticalBand(piece, progress, rowAt, fill);
          nextRow[slot] = next;
          pieceEnd[slot] = piece.first + piece.count;
        },
        OnProgress, Sender);
  } else {
    std::atomic<int> sourceRowsDone{0};
    int lastH = -1;
    RunInBalancedBands(
        SrcH, ThreadsCount, std::max(8, SrcH / (ThreadsCount * 8)),
        [&](const TVxBand& band, const TVxBandProgress& progress) {
          const int end = band.first + band.count;
          T* rowScratch = scratch.data() + scratchLen * band.index;
          for (int r = band.first; r < end;) {
            bool two = r + 1 < end;
            const int did =
                horizontal(r, two, rowScratch, work.GetScanline(r), two ? work.GetScanline(r + 1) : nullptr);
            r += did;
            const int done =
                progress.Wanted() ? sourceRowsDone.fetch_add(did, std::memory_order_relaxed) + did : 0;
            if (band.index == 0 && progress.Wanted()) {
              int p = static_cast<int>(Trunc(static_cast<double>(done) * per1));
              if (p != lastH) {
                progress.Report(p);
                lastH = p;
              }
            }
          }
        },
        OnProgress, Sender);
    RunInBalancedBands(
        DstH, vBands, std::max(4, DstH / (vBands * 8)),
        [&](const TVxBand& band, const TVxBandProgress& progress) {
          verticalBand(
              band, progress, [&work](int r) -> const uint8_t* { return work.GetScanline(r); }, [](int) {});
        },
        OnProgress, Sender);
  }
  // Band 0 may end before the others: the end is reported once they all have.
  if (OnProgress && last != lastPer) {
    OnProgress(Sender, lastPer);
  }
  return true;
}

}  // namespace vx
