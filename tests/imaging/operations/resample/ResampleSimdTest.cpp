// The vector forms of the contributor passes give exactly what the plain loops give.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/operations/resample/ContributorPasses.h"
#include "imaging/operations/resample/ResampleSimd.h"

namespace {

using namespace vx;

// Each byte is the low 8 bits of one Mersenne Twister draw, so the same seed and length always
// give the same bytes and a failing case can be rerun exactly.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    b = static_cast<uint8_t>(rng());
  }
  return v;
}

// The size pairs cover a reduction, an enlargement, a one-pixel shrink and a heavy reduction; each
// one must give byte-identical 3-byte-per-pixel rows from the plain loop, the paired form and,
// where the machine has them, the wide vectors.
TEST(ResampleVectors, HorizontalRowsMatchThePlainLoop) {
  for (TResampleFilter f : {rfTriangle, rfLanczos3, rfMitchell, rfBell, rfNearest}) {
    for (auto [src, dst] : {std::make_pair(1001, 313), std::make_pair(300, 997), std::make_pair(64, 63),
                            std::make_pair(5000, 37)}) {
      TContribTable t;
      ASSERT_TRUE(BuildContributors(t, src, dst, f));
      std::vector<TDivider> div(static_cast<size_t>(dst));
      for (int i = 0; i < dst; ++i) {
        int ws = t.weightSum[i];
        // A weight sum of 0 is replaced by 256, so no divider is ever set up with a zero divisor.
        div[static_cast<size_t>(i)].Set(ws == 0 ? 256 : ws, 255);
      }
      // Exactly the pixels of the row, so a load past the last one would be caught by the sanitizer.
      std::vector<uint8_t> row = RandomBytes(static_cast<size_t>(src) * 3, static_cast<unsigned>(src + dst));
      std::vector<uint8_t> plain(static_cast<size_t>(dst) * 3), paired(plain.size()), wide(plain.size());
      ContribHorizontalRow<uint8_t, 3, 255>(row.data(), plain.data(), dst, t, div.data());
      resample_detail::TPairedTable pairs;
      ASSERT_TRUE(resample_detail::BuildPairs(t, dst, src, pairs));
      resample_detail::HorizontalRow24(row.data(), paired.data(), dst, t, pairs, div.data());
      EXPECT_EQ(paired, plain) << "filter " << f << " " << src << " -> " << dst;
      // The wide form is checked only where HaveWideVectors reports true; otherwise the wide
      // buffer stays zero and is never compared.
      if (resample_detail::HaveWideVectors()) {
        resample_detail::TWideTable w;
        ASSERT_TRUE(resample_detail::BuildWideTable(t, dst, src, w));
        resample_detail::HorizontalRow24Wide(row.data(), wide.data(), dst, t, w, div.data());
        EXPECT_EQ(wide, plain) << "filter " << f << " " << src << " -> " << dst;
      }
    }
  }
}

TEST(ResampleVectors, VerticalSumsAndDivisionsMatchThePlainLoop) {
  const bool wideToo = resample_detail::HaveWideVectors();
  const int64_t n = 1000;
  std::vector<uint8_t> a = RandomBytes(n, 1), b = RandomBytes(n, 2);
  for (auto [wa, wb] : {std::make_pair(114, 63), std::make_pair(-20, 300), std::make_pair(256, 0)}) {
    // The accumulators start at 7, not 0, so each form has to add to the existing sums; one that
    // overwrote them would differ from the plain loop.
    std::vector<int32_t> plain(n, 7), paired(n, 7), wide(n, 7);
    AccumulateRow(plain.data(), a.data(), wa, n);
    AccumulateRow(plain.data(), b.data(), wb, n);
    resample_detail::AccumulateTwoRows(paired.data(), a.data(), wa, b.data(), wb, n);
    EXPECT_EQ(paired, plain);
    if (wideToo) {
      resample_detail::AccumulateTwoRowsWide(wide.data(), a.data(), wa, b.data(), wb, n);
      EXPECT_EQ(wide, plain);
    }
  }
  if (wideToo) {
    // Whole rows of 1 .. 19 taps, with negative lobes, lengths that end off the vector width.
    std::vector<std::vector<uint8_t>> rows;
    for (unsigned r = 0; r < 19; ++r) {
      rows.push_back(RandomBytes(static_cast<size_t>(n), 10 + r));
    }
    for (int taps : {1, 2, 5, 19}) {
      std::vector<const uint8_t*> ptrs;
      std::vector<int> weights;
      int ws = 0;
      for (int k = 0; k < taps; ++k) {
        ptrs.push_back(rows[static_cast<size_t>(k)].data());
        // Every fourth weight is -17 and the rest are 40 + 7k; for 5 taps that gives 40, 47, 54,
        // -17, 68, with a sum of 192.
        weights.push_back(k % 4 == 3 ? -17 : 40 + 7 * k);
        ws += weights.back();
      }
      for (int64_t len : {int64_t{1000}, int64_t{33}, int64_t{31}}) {
        std::vector<int32_t> acc(static_cast<size_t>(len), 0);
        for (int k = 0; k < taps; ++k) {
          AccumulateRow(acc.data(), ptrs[static_cast<size_t>(k)], weights[static_cast<size_t>(k)], len);
        }
        std::vector<uint8_t> want(static_cast<size_t>(len)), got(static_cast<size_t>(len));
        TDivider div;
        div.Set(ws, 255);
        // For the reference, each row is accumulated separately and then finished; VerticalRowWide
        // must produce the same bytes in one call that both sums and divides.
        FinishVerticalRow<uint8_t, int32_t, 255>(acc.data(), want.data(), len, ws, div);
        resample_detail::VerticalRowWide(ptrs.data(), weights.data(), taps, got.data(), len, ws);
        EXPECT_EQ(got, want) << taps << " taps, " << len << " samples";
      }
    }
  }
  // Sums on both sides of every multiple of the divisor, negative ones and ones above the range.
  for (int ws : {1, 3, 255, 256, 266, 301, 4099}) {
    std::vector<int32_t> acc;
    // The values q * ws - 1, q * ws and q * ws + 1 for q from 0 to 256 sit on both sides of every
    // quotient boundary; q = 256 runs past 255, and -5000 adds a sum below zero.
    for (int q = 0; q <= 256; ++q) {
      for (int d : {-1, 0, 1}) {
        acc.push_back(q * ws + d);
      }
    }
    acc.push_back(-5000);
    std::vector<uint8_t> want(acc.size()), f1(acc.size()), f2(acc.size());
    TDivider div;
    div.Set(ws, 255);
    FinishVerticalRow<uint8_t, int32_t, 255>(acc.data(), want.data(), static_cast<int64_t>(acc.size()), ws,
                                             div);
    resample_detail::FinishRowByFloat(acc.data(), f1.data(), static_cast<int64_t>(acc.size()), ws);
    EXPECT_EQ(f1, want) << ws;
    if (wideToo) {
      resample_detail::FinishRowByFloatWide(acc.data(), f2.data(), static_cast<int64_t>(acc.size()), ws);
      EXPECT_EQ(f2, want) << ws;
    }
    // The reference is itself checked against integer division clamped to 0 .. 255; for example,
    // ws 3 and sum 770 give 256, clamped to 255, and -5000 / 3 gives -1666, clamped to 0.
    for (size_t k = 0; k < acc.size(); ++k) {
      int64_t q = acc[k] / ws;
      ASSERT_EQ(want[k], q < 0 ? 0 : (q > 255 ? 255 : q)) << acc[k] << " / " << ws;
    }
  }
}

}  // namespace
