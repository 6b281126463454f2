// Mirroring of every pixel format on every storage kind, with alpha channel, palette and 1-bit rows.
#include "tests/imaging/buffer/PixelTestSupport.h"

namespace vxtest {

using namespace vx;

using BitmapFlip = BufferTest;

// Widths 13 and 16 give 1-bit rows with a partial last byte and with whole bytes. Full is set
// before the flip to show that mirroring keeps the flag.
TEST_F(BitmapFlip, EveryFormatMirrorsWithItsAlphaChannel) {
  const TVxPixelFormat formats[] = {vx1g,  vx8p,   vx8g,    vx16g,    vx24RGB,
                                    vx32f, vxCMYK, vx48RGB, vxCIELab, vx32RGB};
  for (Kind kind : kEveryKind) {
    for (TVxPixelFormat f : formats) {
      if (kind == Kind::Platform && !PlatformHolds(f)) {
        continue;
      }
      for (TFlipDir dir : {fdHorizontal, fdVertical}) {
        for (int width : {13, 16}) {
          SCOPED_TRACE(std::string(KindName(kind)) + " format " + std::to_string(f) +
                       (dir == fdHorizontal ? " horizontal" : " vertical") + " width " +
                       std::to_string(width));
          auto b = MakeImage(kind, width, 5, f);
          ASSERT_TRUE(b);
          FillRandom(*b, 101);
          if (f == vx8p) {
            // A known palette entry checks that the flip leaves the palette untouched.
            b->SetPalette(3, TRGB{1, 2, 3});
          }
          FillRandom(*b->AlphaChannel(), 102);
          b->SetFull(true);
          auto before = Snapshot(*b);
          auto alphaBefore = Snapshot(*b->AlphaChannel());
          FlipBitmap(*b, dir);
          EXPECT_TRUE(IsKind(*b, kind));
          EXPECT_TRUE(b->Full());
          if (f == vx8p) {
            EXPECT_EQ(b->GetPalette(3), (TRGB{1, 2, 3}));
          }
          for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < width; ++x) {
              // The source column mirrors across the width, so for width 13, x = 0 reads column
              // 12. The source row mirrors across the height of 5, so y reads row 4 - y.
              int sx = dir == fdHorizontal ? width - 1 - x : x;
              int sy = dir == fdVertical ? 4 - y : y;
              ASSERT_EQ(PixelBytes(*b, x, y), PixelBytes(*before, sx, sy)) << x << "," << y;
              ASSERT_EQ(b->Alpha(x, y), alphaBefore->Pixels_vx8(sx, sy)) << x << "," << y;
            }
          }
          platform::SetPixelAllocationHookForTests({});
        }
      }
    }
  }
}

// Ten pixels take two bytes with six unused bits. Reversing the whole 16 bits would move old pixel
// 9 to position 6, not 0, so this test catches a flip that forgets the unused bits.
TEST_F(BitmapFlip, TenPixelOneBitRowStartsWithTheOldLastPixel) {
  TVxBitmap b(10, 1, vx1g);
  b.Fill(0);
  b.SetPixels_vx1g(9, 0, true);
  FlipBitmap(b, fdHorizontal);
  EXPECT_TRUE(b.Pixels_vx1g(0, 0));
  for (int x = 1; x < 10; ++x) {
    EXPECT_FALSE(b.Pixels_vx1g(x, 0)) << x;
  }
}

// The 8-bit copy is the reference. Widths 1 to 19 cover every possible number of used bits in the
// last byte.
TEST_F(BitmapFlip, OneBitFlipsMatchTheSameFlipInEightBits) {
  for (Kind kind : kEveryKind) {
    for (int width = 1; width <= 19; ++width) {
      for (TFlipDir dir : {fdHorizontal, fdVertical}) {
        SCOPED_TRACE(std::string(KindName(kind)) + " width " + std::to_string(width) +
                     (dir == fdHorizontal ? " horizontal" : " vertical"));
        auto b = MakeImage(kind, width, 3, vx1g);
        ASSERT_TRUE(b);
        FillRandom(*b, 110 + width);
        TVxBitmap eight, back;
        // Converted before either flip, so both images start from the same pixels.
        OneBitToEight(*b, eight);
        FlipBitmap(*b, dir);
        FlipBitmap(eight, dir);
        EightToOneBit(eight, back);
        EXPECT_EQ(AllBytes(*b), AllBytes(back));
        platform::SetPixelAllocationHookForTests({});
      }
    }
  }
}

TEST_F(BitmapFlip, ReverseBitsMirrorsOneByte) {
  const std::pair<uint8_t, uint8_t> cases[] = {
      {0x01, 0x80}, {0xF0, 0x0F}, {0xB0, 0x0D}, {0x00, 0x00}, {0xFF, 0xFF}};
  for (auto [in, out] : cases) {
    uint8_t b = in;
    ReverseBits(b);
    EXPECT_EQ(b, out) << int{in};
    EXPECT_EQ(ReversedBits(out), in);
  }
}

// A default-constructed image has no pixels, and flipping must keep it empty.
TEST_F(BitmapFlip, EmptyImageIsLeftAlone) {
  TVxBitmap b;
  FlipBitmap(b, fdHorizontal);
  EXPECT_TRUE(b.IsEmpty());
}

}  // namespace vxtest
