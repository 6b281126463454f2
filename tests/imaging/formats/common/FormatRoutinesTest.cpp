// Shared format routines: the two-colour test, the key set, palette search, masks, swaps, byte array.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteArray.h"
#include "imaging/formats/common/FormatRoutines.h"
#include "imaging/formats/common/Hash1.h"
#include "imaging/formats/common/Stream.h"
#include "tests/imaging/formats/FormatsTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;

constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kWhite{255, 255, 255};
constexpr TRGB kRed{0, 0, 255};
constexpr TRGB kDarkBlue{100, 0, 0};

// A vx24RGB image painted by Colour(x, y).
template <typename F>
void Paint(TVxBitmap& b, int w, int h, F colour) {
  ASSERT_TRUE(b.Allocate(w, h, vx24RGB));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.SetPixels_vx24RGB(x, y, colour(x, y));
    }
  }
}

// Each pixel of a two-colour image comes out as the bit of its colour, whatever colour comes first.
TEST(TwoColorTo1Bit, DarkerColourIsBitZero) {
  struct Case {
    TRGB first;   // colour of the pixels on the diagonal pattern
    TRGB second;  // colour of the others
    TRGB dark;
  };
  const Case cases[] = {{kWhite, kBlack, kBlack},
                        {kBlack, kWhite, kBlack},
                        {kRed, kDarkBlue, kDarkBlue},
                        {kDarkBlue, kRed, kDarkBlue}};
  for (const Case& c : cases) {
    TVxBitmap b;
    auto on = [](int x, int y) { return (x * 3 + y) % 4 == 0; };
    Paint(b, 37, 5, [&](int x, int y) { return on(x, y) ? c.first : c.second; });
    TRGB c0{}, c1{};
    auto one = TwoColorTo1Bit(b, c0, c1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->PixelFormat(), vx1g);
    EXPECT_EQ(c0, c.dark);
    EXPECT_EQ(c1, SameRGB(c.first, c.dark) ? c.second : c.first);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 37; ++x) {
        bool isDark = SameRGB(on(x, y) ? c.first : c.second, c.dark);
        ASSERT_EQ(Get1BitPixel(one->GetScanLine(y), x) != 0, !isDark) << x << "," << y;
      }
    }
  }
}

TEST(TwoColorTo1Bit, RefusesOtherThanTwoColours) {
  TVxBitmap b;
  TRGB c0{}, c1{};
  EXPECT_FALSE(TwoColorTo1Bit(b, c0, c1));  // empty
  Paint(b, 4, 3, [](int, int) { return kRed; });
  EXPECT_FALSE(TwoColorTo1Bit(b, c0, c1));
  // Three colours: the first and the latest new one are reported.
  Paint(b, 4, 3, [](int x, int y) { return y == 2 && x == 3 ? kDarkBlue : (x == 1 ? kWhite : kRed); });
  EXPECT_FALSE(TwoColorTo1Bit(b, c0, c1));
  EXPECT_EQ(c0, kRed);
  EXPECT_EQ(c1, kDarkBlue);
}

TEST(TwoColorTo1Bit, ReadsPaletteImagesAndUsesTheGreyCoefficients) {
  TVxBitmap b;
  ASSERT_TRUE(b.Allocate(9, 2, vx8p));
  b.SetPalette(3, TRGB{0, 200, 0});    // green
  b.SetPalette(7, TRGB{255, 0, 120});  // blue with some red
  for (int x = 0; x < 9; ++x) {
    b.SetPixels_vx8(x, 0, 3);
    b.SetPixels_vx8(x, 1, 7);
  }
  TRGB c0{}, c1{};
  auto one = TwoColorTo1Bit(b, c0, c1);
  ASSERT_TRUE(one);
  EXPECT_EQ(c0, (TRGB{255, 0, 120}));  // grey 46 against 142
  GetGlobalSettings().SetGreenToGrayCoef(0);
  GetGlobalSettings().SetBlueToGrayCoef(100);
  one = TwoColorTo1Bit(b, c0, c1);
  ASSERT_TRUE(one);
  EXPECT_EQ(c0, (TRGB{0, 200, 0}));
  EXPECT_EQ(Get1BitPixel(one->GetScanLine(0), 4), 0);
  EXPECT_NE(Get1BitPixel(one->GetScanLine(1), 4), 0);
  DestroySingletonInstance();
}

TEST(FormatRoutines, Invert1BitImageAndBitReads) {
  TVxBitmap b;
  ASSERT_TRUE(b.Allocate(19, 3, vx1g));
  for (int y = 0; y < 3; ++y) {
    std::memset(b.GetScanLine(y), 0, static_cast<size_t>(b.Rowlen()));
  }
  b.GetScanLine(1)[2] = 0x20;  // pixel 18 of row 1
  EXPECT_NE(Get1BitPixel(b.GetScanLine(1), 18), 0);
  EXPECT_EQ(Get1BitPixel(b.GetScanLine(1), 17), 0);
  Invert1BitImage(b);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 19; ++x) {
      EXPECT_EQ(Get1BitPixel(b.GetScanLine(y), x) != 0, !(y == 1 && x == 18));
    }
  }
}

TEST(FormatRoutines, PaletteMasksAndSwaps) {
  const TRGB bw[] = {kBlack, kWhite};
  EXPECT_EQ(NearestPaletteIndex(bw, 2, TRGB{10, 10, 10}), 0);
  EXPECT_EQ(NearestPaletteIndex(bw, 2, TRGB{200, 128, 128}), 1);
  const TRGB tie[] = {TRGB{0, 0, 10}, TRGB{0, 0, 30}};
  EXPECT_EQ(NearestPaletteIndex(tie, 2, TRGB{0, 0, 20}), 0);  // the first of equals
  EXPECT_EQ(NearestPaletteIndex(nullptr, 0, kRed), 0);

  EXPECT_EQ(BitMaskWidth(0x07E0), 6);
  EXPECT_EQ(BitMaskWidth(0xF800), 5);
  EXPECT_EQ(BitMaskWidth(0), 0);
  EXPECT_EQ(BitMaskWidth(0xFFFFFFFFu), 32);
  EXPECT_EQ(BitMaskWidth(0x80000000u), 1);
  EXPECT_EQ(BitMaskWidth(0x0F0F), 4);

  EXPECT_EQ(SwapWord(0x1234), 0x3412);
  EXPECT_EQ(SwapDWord(0x12345678u), 0x78563412u);
  uint8_t words[7] = {1, 2, 3, 4, 5, 6, 7};
  SwapWords(words + 1, 3);  // unaligned on purpose
  EXPECT_EQ(std::vector<uint8_t>(words, words + 7), (std::vector<uint8_t>{1, 3, 2, 5, 4, 7, 6}));
}

TEST(FormatRoutines, QuietAllocationsAndTextCopies) {
  EXPECT_TRUE(TryGetMem(100));
  EXPECT_FALSE(TryGetMem(0));
  EXPECT_FALSE(TryGetMem(~uint64_t{0}));
  EXPECT_FALSE(DuplicateCString(nullptr));
  auto copy = DuplicateCString("tEXt");
  ASSERT_TRUE(copy);
  EXPECT_STREQ(copy.get(), "tEXt");
}

TEST(Hash1, KeysInPlaceAndInChains) {
  THash1 h(4);
  EXPECT_EQ(h.Hdim(), 16);
  int bucket = -1;
  THash1Item* item = nullptr;
  EXPECT_TRUE(h.Insert2(5, bucket, item));
  EXPECT_EQ(bucket, 5);
  EXPECT_EQ(item, nullptr);  // stored in place
  EXPECT_FALSE(h.Insert(5));
  EXPECT_TRUE(h.Insert2(21, bucket, item));  // same bucket: a chain of 5 then 21
  EXPECT_EQ(bucket, 5);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->key, 21);
  EXPECT_TRUE(h.Insert(37));
  EXPECT_FALSE(h.Insert(21));
  EXPECT_FALSE(h.Insert(5));
  EXPECT_TRUE(h.Insert(-11));  // negative keys take their low bits
  EXPECT_TRUE(h.Insert2(-27, bucket, item));
  EXPECT_EQ(bucket, 5);
  EXPECT_EQ(h.nkeys, 5);
}

TEST(ByteArray, GrowsByBlocksAndAppendsFromStreams) {
  TVxByteArray a(16);
  EXPECT_EQ(a.Reserved(), 16);
  for (int i = 0; i < 40; ++i) {
    a.AddByte(static_cast<uint8_t>(i));
  }
  EXPECT_EQ(a.Size(), 40);
  EXPECT_GE(a.Reserved(), 40);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(a.Data()[i], i);
  }
  a.SetSize(3);  // far below the reservation: it shrinks, keeping the bytes in use
  EXPECT_EQ(a.Reserved(), 19);
  EXPECT_EQ(a.Data()[2], 2);

  const auto data = Pattern(200);
  TVxMemStream s(data.data(), 200);
  s.SetPosition(160);
  EXPECT_EQ(a.AppendFromStream(s, 100), 40);
  EXPECT_EQ(a.Size(), 43);
  EXPECT_EQ(std::memcmp(a.Data() + 3, data.data() + 160, 40), 0);
  EXPECT_EQ(a.AppendFromStream(s, 1LL << 40), 0);  // a declared length does not reserve what is not there
  EXPECT_EQ(a.Size(), 43);
  a.Clear();
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.Reserved(), 16);
  SetMaxImageBytes(50);  // the per-image limit holds here too
  s.SetPosition(0);
  EXPECT_EQ(a.AppendFromStream(s, 100), 0);
  EXPECT_EQ(a.AppendFromStream(s, 50), 50);
  SetMaxImageBytes(kDefaultMaxImageBytes);
}

}  // namespace
}  // namespace vxtest
