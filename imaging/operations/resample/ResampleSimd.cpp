// Wide-vector forms of the 24-bit contributor passes, chosen at run time.
#include "imaging/operations/resample/ResampleSimd.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The wide forms are built only for x86 targets; elsewhere the plain loops in the #else branch are
// compiled.
#define VX_RESAMPLE_WIDE 1
// Each marked function may use AVX2 instructions on its own, so the rest of the program needs no
// global AVX2 setting.
#define VX_WIDE __attribute__((target("avx2")))
#endif

namespace vx::resample_detail {

bool HaveWideVectors() {
#if defined(VX_RESAMPLE_WIDE)
  // The processor is asked once, on the first call; a static local is initialised only once, even
  // with several threads.
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
#else
  return false;
#endif
}

// Works in two passes. The first decides for each destination column whether the wide form applies
// and gives it an offset into one shared weight array. The second writes that column's weights in
// the shuffled layout HorizontalRows24Wide reads. Returns false only when an allocation fails; a
// false return leaves w partly filled.
bool BuildWideTable(const TContribTable& t, int Dst, int Src, TWideTable& w) {
  if (!w.start.Allocate(Dst) || !w.groups.Allocate(Dst) || !w.weightIndex.Allocate(Dst) ||
      !w.plain.Allocate(Dst)) {
    return false;
  }
  // First the columns that take the wide form and where their weights go, then the weights.
  int64_t total = 0;
  int widest = 0;
  for (int i = 0; i < Dst; ++i) {
    const TContributor* c = t.Of(i);
    int n = t.Count(i);
    // Every column starts plain and is switched only once it passes both checks below.
    w.plain[i] = 1;
    // Weights that rounded to 0 leave gaps: the span from the first to the last pixel is taken whole,
    // with zeros in the gaps, as long as the pixels rise (mirrored edges do not).
    bool ok = n > 0;
    for (int k = 0; ok && k < n; ++k) {
      // Pixels must strictly rise so that one contiguous load covers them, and weights must fit in
      // 16 bits for the 16-bit multiply-add.
      ok = (k == 0 || c[k].pixel > c[k - 1].pixel) && c[k].weight >= -32768 && c[k].weight <= 32767;
    }
    if (!ok) {
      continue;
    }
    int span = c[n - 1].pixel - c[0].pixel + 1;
    // Example: contributors at pixels 10 .. 20 give span 11 and 2 groups, covering pixels 10 ..
    // 25; the five extra positions get weight 0.
    int groups = (span + 7) / 8;
    // The last load reads 16 bytes from the group's fifth pixel on.
    if (int64_t{c[0].pixel} * 3 + int64_t{groups} * 24 + 4 > int64_t{Src} * 3) {
      continue;
    }
    w.plain[i] = 0;
    w.start[i] = int64_t{c[0].pixel} * 3;
    w.groups[i] = groups;
    w.weightIndex[i] = total;
    // Per group two vectors of 16 weights.
    total += int64_t{groups} * 32;
    widest = std::max(widest, groups);
  }
  TVxWorkArray<int16_t> spanWeights;
  // One scratch span sized for the widest column is reused for every column.
  if (!w.weights.Allocate(total) || !spanWeights.Allocate(int64_t{widest} * 8)) {
    return false;
  }
  for (int i = 0; i < Dst; ++i) {
    if (w.plain[i]) {
      continue;
    }
    const TContributor* c = t.Of(i);
    int n = t.Count(i);
    int groups = w.groups[i];
    // The zero fill gives weight 0 to the gaps and to the positions past the last contributor.
    std::fill(spanWeights.data(), spanWeights.data() + int64_t{groups} * 8, int16_t{0});
    for (int k = 0; k < n; ++k) {
      spanWeights[c[k].pixel - c[0].pixel] = static_cast<int16_t>(c[k].weight);
    }
    int16_t* out = w.weights.data() + w.weightIndex[i];
    for (int g = 0; g < groups; ++g) {
      // Two vectors per group: pixels (0,1 | 4,5) and (2,3 | 6,7) of the group, each pair repeated for
      // blue, green and red, then two zero lanes.
      for (int first : {0, 2}) {
        for (int lane = 0; lane < 2; ++lane) {
          // first 0 gives pixels 0,1 then 4,5; first 2 gives pixels 2,3 then 6,7, matching the
          // 16-byte halves loaded at p and p + 12. Each 128-bit lane holds 8 weights: (w0, w1) for
          // each of three channels, then two zeros.
          int k = 8 * g + first + 4 * lane;
          for (int ch = 0; ch < 3; ++ch) {
            *out++ = spanWeights[k];
            *out++ = spanWeights[k + 1];
          }
          *out++ = 0;
          *out++ = 0;
        }
      }
    }
  }
  return true;
}

#if defined(VX_RESAMPLE_WIDE)

namespace {

VX_WIDE inline void StorePixel(__m256i acc, const TDivider& d, uint8_t* dst) {
  // Adding the two halves puts the blue, green and red totals in lanes 0 .. 2; lane 3 is always 0
  // because its weights are 0.
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  // Fast path for divisors 1 .. 65535; any other divisor goes through DivClamp one channel at a
  // time.
  if (d.d > 0 && d.d < 65536) {
    // Clamped to 0 .. 255 * d, the quotient is exact in single precision (see FinishRowByFloat).
    __m128i v = _mm_min_epi32(_mm_max_epi32(sum, _mm_setzero_si128()), _mm_set1_epi32(255 * d.d));
    __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(static_cast<float>(d.d))));
    // The quotients are already 0 .. 255, so both saturating packs keep them unchanged; only 3
    // bytes are copied so the next pixel is not overwritten.
    int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), q));
    std::memcpy(dst, &bytes, 3);
    return;
  }
  int32_t s[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(s), sum);
  dst[0] = static_cast<uint8_t>(d.DivClamp(s[0], 255));
  dst[1] = static_cast<uint8_t>(d.DivClamp(s[1], 255));
  dst[2] = static_cast<uint8_t>(d.DivClamp(s[2], 255));
}

// Rows source rows at once, so each column's weights are read once for all of them.
template <int Rows>
VX_WIDE void HorizontalRows24Wide(const uint8_t* const* src, uint8_t* const* dst, int DstW,
                                  const TContribTable& t, const TWideTable& w, const TDivider* div) {
  // In each 128-bit half, bytes 0 .. 5 are the B,G,R of two neighbouring pixels; this mask
  // zero-extends them to 16 bits as B0 B1 G0 G1 R0 R1 (a -1 index gives 0), so one multiply-add
  // gives w0 x p0 + w1 x p1 for each channel. maskB does the same with bytes 6 .. 11 (the next two
  // pixels).
  const __m256i maskA = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 0, -1, 3,
                                         -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m256i maskB = _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, 6, -1, 9,
                                         -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  for (int i = 0; i < DstW; ++i) {
    int64_t at = int64_t{i} * 3;
    // A plain column falls back to ContribHorizontalRow for this single column, once per row.
    if (w.plain[i]) {
      for (int r = 0; r < Rows; ++r) {
        ContribHorizontalRow<uint8_t, 3, 255>(src[r], dst[r] + at, 1, t, div, i);
      }
      continue;
    }
    int64_t offset = w.start[i];
    const __m256i* wv = reinterpret_cast<const __m256i*>(w.weights.data() + w.weightIndex[i]);
    // One accumulator per row lets each pair of weight vectors be loaded once per group for all
    // rows.
    __m256i acc[Rows];
    for (int r = 0; r < Rows; ++r) {
      acc[r] = _mm256_setzero_si256();
    }
    for (int g = w.groups[i]; g > 0; --g) {
      __m256i wa = _mm256_loadu_si256(wv);
      __m256i wb = _mm256_loadu_si256(wv + 1);
      for (int r = 0; r < Rows; ++r) {
        const uint8_t* p = src[r] + offset;
        // The low half holds pixels 0 .. 5 of the group (from p), the high half pixels 4 .. 9
        // (from p + 12); the masks take pixels 0 .. 3 from the low half and 4 .. 7 from the high.
        __m256i px = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12),
                                         reinterpret_cast<const __m128i*>(p));
        acc[r] = _mm256_add_epi32(acc[r], _mm256_madd_epi16(_mm256_shuffle_epi8(px, maskA), wa));
        acc[r] = _mm256_add_epi32(acc[r], _mm256_madd_epi16(_mm256_shuffle_epi8(px, maskB), wb));
      }
      offset += 24;
      wv += 2;
    }
    for (int r = 0; r < Rows; ++r) {
      StorePixel(acc[r], div[i], dst[r] + at);
    }
  }
}

}  // namespace

VX_WIDE void HorizontalRow24Wide(const uint8_t* src, uint8_t* dst, int DstW, const TContribTable& t,
                                 const TWideTable& w, const TDivider* div) {
  HorizontalRows24Wide<1>(&src, &dst, DstW, t, w, div);
}

VX_WIDE void HorizontalTwoRows24Wide(const uint8_t* src0, const uint8_t* src1, uint8_t* dst0, uint8_t* dst1,
                                     int DstW, const TContribTable& t, const TWideTable& w,
                                     const TDivider* div) {
  const uint8_t* src[2] = {src0, src1};
  uint8_t* dst[2] = {dst0, dst1};
  HorizontalRows24Wide<2>(src, dst, DstW, t, w, div);
}

VX_WIDE void AccumulateTwoRowsWide(int32_t* acc, const uint8_t* a, int wa, const uint8_t* b, int wb,
                                   int64_t count) {
  int64_t x = 0;
  if (wa >= -32768 && wa <= 32767 && wb >= -32768 && wb <= 32767) {
    // wa sits in the low and wb in the high 16 bits of every 32-bit lane, so a multiply-add on
    // interleaved (a, b) pairs gives wa x a + wb x b. When either weight does not fit 16 bits,
    // every byte goes through the scalar loop below.
    const __m256i w = _mm256_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(wb)) << 16) | static_cast<uint16_t>(wa)));
    for (; x + 16 <= count; x += 16) {
      __m256i va = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)));
      __m256i vb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
      // Unpacking works inside each 128-bit half; permute 0x20 joins the low halves (samples 0 ..
      // 7) and 0x31 the high halves (8 .. 15) in order.
      __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), w);  // 0..3 | 8..11
      __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), w);  // 4..7 | 12..15
      __m256i* out = reinterpret_cast<__m256i*>(acc + x);
      _mm256_storeu_si256(out,
                          _mm256_add_epi32(_mm256_loadu_si256(out), _mm256_permute2x128_si256(lo, hi, 0x20)));
      _mm256_storeu_si256(
          out + 1, _mm256_add_epi32(_mm256_loadu_si256(out + 1), _mm256_permute2x128_si256(lo, hi, 0x31)));
    }
  }
  // The tail, and every byte when a weight is too wide, is summed one byte at a time.
  for (; x < count; ++x) {
    acc[x] += wa * a[x] + wb * b[x];
  }
}

VX_WIDE void VerticalRowWide(const uint8_t* const* rows, const int* weights, int n, uint8_t* out,
                             int64_t count, int weightSum) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lim = _mm256_set1_epi32(255 * weightSum);
  const __m256 d = _mm256_set1_ps(static_cast<float>(weightSum));
  int64_t x = 0;
  for (; x + 32 <= count; x += 32) {
    // Sums of samples x .. x + 31, kept in registers over every row; lanes hold 0-3|8-11, 4-7|12-15,
    // 16-19|24-27 and 20-23|28-31.
    __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    int k = 0;
    // Rows are taken in pairs, sharing one multiply-add with both weights packed into each 32-bit
    // lane as in AccumulateTwoRowsWide.
    for (; k + 1 < n; k += 2) {
      const __m256i w = _mm256_set1_epi32(
          static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(weights[k + 1])) << 16) |
                               static_cast<uint16_t>(weights[k])));
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
      __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x));
      __m256i lo = _mm256_unpacklo_epi8(a, b);  // a0 b0 .. a7 b7 | a16 b16 .. a23 b23
      __m256i hi = _mm256_unpackhi_epi8(a, b);  // a8 b8 .. a15 b15 | a24 b24 .. a31 b31
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));  // 0-3 | 16-19
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));  // 4-7 | 20-23
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));  // 8-11 | 24-27
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));  // 12-15 | 28-31
    }
    if (k < n) {
      // With an odd row count the last row has its weight in the low 16 bits only; interleaving
      // each sample with zero makes the high product 0.
      const __m256i w = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(weights[k])));
      __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
      __m256i lo = _mm256_unpacklo_epi8(a, zero);
      __m256i hi = _mm256_unpackhi_epi8(a, zero);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(lo, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(lo, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(hi, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(hi, zero), w));
    }
    // Truncating division of sums clamped to 0 .. 255 * weightSum: exact in single precision.
    __m256i q[4];
    __m256i sums[4] = {s0, s1, s2, s3};
    for (int j = 0; j < 4; ++j) {
      __m256i v = _mm256_min_epi32(_mm256_max_epi32(sums[j], zero), lim);
      // Values are clamped before dividing, so the truncated quotient stays in 0 .. 255 and the
      // packs below never saturate.
      q[j] = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(v), d));
    }
    // Back to byte order: packing works inside each half, which undoes the unpacking above.
    __m256i w01 = _mm256_packs_epi32(q[0], q[1]);  // 0-7 | 16-23
    __m256i w23 = _mm256_packs_epi32(q[2], q[3]);  // 8-15 | 24-31
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(w01, w23));
  }
  // Samples past the last full block of 32 are summed one at a time, clamped and divided in
  // integers.
  for (; x < count; ++x) {
    int32_t sum = 0;
    for (int k = 0; k < n; ++k) {
      sum += weights[k] * rows[k][x];
    }
    sum = sum < 0 ? 0 : (sum > 255 * weightSum ? 255 * weightSum : sum);
    out[x] = static_cast<uint8_t>(sum / weightSum);
  }
}

VX_WIDE void AddScaledRowWide(double* column, const uint8_t* row, double length, int64_t count) {
  for (int64_t x = 0; x < count; ++x) {
    column[x] += row[x] * length;
  }
}

// Same clamp as the plain form, but the division is done in single precision and truncated.
VX_WIDE void FinishRowByFloatWide(const int32_t* acc, uint8_t* out, int64_t count, int weightSum) {
  const int32_t lim = 255 * weightSum;
  const float d = static_cast<float>(weightSum);
  for (int64_t x = 0; x < count; ++x) {
    int32_t v = acc[x];
    v = v < 0 ? 0 : v;
    v = v > lim ? lim : v;
    out[x] = static_cast<uint8_t>(static_cast<int32_t>(static_cast<float>(v) / d));
  }
}

#else

// The plain forms ignore the wide table and run the scalar contributor loop over the whole row.
void HorizontalRow24Wide(const uint8_t* src, uint8_t* dst, int DstW, const TContribTable& t,
                         const TWideTable&, const TDivider* div) {
  ContribHorizontalRow<uint8_t, 3, 255>(src, dst, DstW, t, div);
}

void HorizontalTwoRows24Wide(const uint8_t* src0, const uint8_t* src1, uint8_t* dst0, uint8_t* dst1, int DstW,
                             const TContribTable& t, const TWideTable&, const TDivider* div) {
  ContribHorizontalRow<uint8_t, 3, 255>(src0, dst0, DstW, t, div);
  ContribHorizontalRow<uint8_t, 3, 255>(src1, dst1, DstW, t, div);
}

void AccumulateTwoRowsWide(int32_t* acc, const uint8_t* a, int wa, const uint8_t* b, int wb, int64_t count) {
  for (int64_t x = 0; x < count; ++x) {
    acc[x] += wa * a[x] + wb * b[x];
  }
}

void VerticalRowWide(const uint8_t* const* rows, const int* weights, int n, uint8_t* out, int64_t count,
                     int weightSum) {
  for (int64_t x = 0; x < count; ++x) {
    int32_t sum = 0;
    for (int k = 0; k < n; ++k) {
      sum += weights[k] * rows[k][x];
    }
    sum = sum < 0 ? 0 : (sum > 255 * weightSum ? 255 * weightSum : sum);
    out[x] = static_cast<uint8_t>(sum / weightSum);
  }
}

void AddScaledRowWide(double* column, const uint8_t* row, double length, int64_t count) {
  for (int64_t x = 0; x < count; ++x) {
    column[x] += row[x] * length;
  }
}

// Here the division is in integers after the same clamp to 0 .. 255 x weightSum.
void FinishRowByFloatWide(const int32_t* acc, uint8_t* out, int64_t count, int weightSum) {
  const int32_t lim = 255 * weightSum;
  for (int64_t x = 0; x < count; ++x) {
    int32_t v = acc[x] < 0 ? 0 : (acc[x] > lim ? lim : acc[x]);
    out[x] = static_cast<uint8_t>(v / weightSum);
  }
}

#endif

}  // namespace vx::resample_detail
