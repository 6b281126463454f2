// Shared numeric helpers: halves to even, floor division, checked sizes and the image limits.
#include <gtest/gtest.h>

#include <limits>

#include "imaging/buffer/Numeric.h"

namespace vx {

// Round sends halves to the even neighbour, clamps to the int64 range and gives 0 for NaN.
TEST(Numeric, RoundSendsHalvesToEvenAndClamps) {
  struct Case {
    double in;
    int64_t out;
  };
  const Case cases[] = {{0.5, 0},
                        {1.5, 2},
                        {2.5, 2},
                        {-0.5, 0},
                        {-1.5, -2},
                        {-2.5, -2},
                        {2.4999, 2},
                        {2.5001, 3},
                        {1e300, std::numeric_limits<int64_t>::max()},
                        {-1e300, std::numeric_limits<int64_t>::min()},
                        {std::nan(""), 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(Round(c.in), c.out) << c.in;
  }
  // RoundToInt clamps to the int range instead of wrapping.
  EXPECT_EQ(RoundToInt(3e10), std::numeric_limits<int>::max());
  EXPECT_EQ(RoundToInt(-3e10), std::numeric_limits<int>::min());
  EXPECT_EQ(Trunc(-2.9), -2);
  // 8589934592 / 1.1 is about 7809031447.27; Trunc keeps the 64-bit whole part, which would not
  // fit in 32 bits.
  EXPECT_EQ(Trunc(8589934592.0 / 1.1), 7809031447);
  EXPECT_EQ(ClampByte(int64_t{-3}), 0);
  EXPECT_EQ(ClampByte(int64_t{300}), 255);
  // A fraction is cut off, not rounded, so 254.9 gives 254.
  EXPECT_EQ(ClampByte(254.9), 254);
  EXPECT_EQ(ClampByte(std::nan("")), 0);
}

// For divisor b, the remainder is 0 or has b's sign: -7 / 3 gives q = -3 and r = 2, since -3 x 3 +
// 2 = -7.
TEST(Numeric, FloorDivisionMatchesMathematicalFloor) {
  for (int a = -9; a <= 9; ++a) {
    for (int b : {-4, -3, -1, 1, 3, 4}) {
      int q = FloorDiv(a, b);
      int r = FloorMod(a, b);
      EXPECT_EQ(q * b + r, a);
      EXPECT_EQ(q, static_cast<int>(std::floor(static_cast<double>(a) / b))) << a << "/" << b;
      EXPECT_TRUE(r == 0 || (r < 0) == (b < 0));
    }
  }
}

TEST(Numeric, CheckedArithmeticAndLimits) {
  uint64_t u = 0;
  // 2^31 x 2^32 = 2^63 still fits in uint64, but 2^32 x 2^32 = 2^64 does not.
  EXPECT_TRUE(CheckedMul(uint64_t{1} << 31, uint64_t{1} << 32, u));
  EXPECT_EQ(u, uint64_t{1} << 63);
  EXPECT_FALSE(CheckedMul(uint64_t{1} << 32, uint64_t{1} << 32, u));
  int64_t s = 0;
  // 2^62 x 2 = 2^63 is one past the int64 maximum.
  EXPECT_FALSE(CheckedMul(int64_t{1} << 62, int64_t{2}, s));
  EXPECT_FALSE(CheckedAdd(std::numeric_limits<uint64_t>::max(), uint64_t{1}, u));
  // 65536 by 65536 pixels passes, one more row is refused, and a zero width is refused.
  EXPECT_TRUE(ImagePixelsAllowed(65536, 65536));
  EXPECT_FALSE(ImagePixelsAllowed(65536, 65537));
  EXPECT_FALSE(ImagePixelsAllowed(0, 5));
  EXPECT_TRUE(ImageBytes(1000, 1000, u));
  EXPECT_EQ(u, 1000000u);
  EXPECT_FALSE(ImageBytes(int64_t{1} << 40, int64_t{1} << 30, u));
  // The byte limit is process-wide; a 1000 x 1000 image needs 1,000,000 bytes, which is over
  // 999,999, and the default is restored so later tests are not refused.
  SetMaxImageBytes(999999);
  EXPECT_FALSE(ImageBytes(1000, 1000, u));
  SetMaxImageBytes(kDefaultMaxImageBytes);
}

}  // namespace vx
