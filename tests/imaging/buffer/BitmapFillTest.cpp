// Pixel accessors, Fill and FillRect on every storage kind, with the full flag they keep.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/SystemColors.h"
#include "tests/imaging/buffer/PixelTestSupport.h"

namespace vxtest {

using namespace vx;

namespace {

const TVxPixelFormat kAllFormats[] = {vx1g,  vx8p,   vx8g,    vx16g,    vx24RGB,
                                      vx32f, vxCMYK, vx48RGB, vxCIELab, vx32RGB};

// Bytes of pixel (x, y) of a byte-sized format.
std::vector<uint8_t> PixelAt(const TVxBitmap& b, int x, int y) {
  // Bytes per pixel comes from BitCount() / 8, so for vx1g this is 0 and PixelAt returns an empty
  // vector; that is why the tests read vx1g through RowBytes or Pixels_vx1g instead.
  int bpp = b.BitCount() / 8;
  const uint8_t* p = b.GetScanLine(y) + x * bpp;
  return std::vector<uint8_t>(p, p + bpp);
}

// Copies the object representation of a value, so expected float, CMYK and Lab pixels can be
// compared byte for byte with what the buffer holds.
template <typename T>
std::vector<uint8_t> Bytes(const T& v) {
  std::vector<uint8_t> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

}  // namespace

using BitmapFill = BufferTest;

// Each case first sets the full flag to the opposite of the expected result, so the final check
// shows that Fill sets the flag both ways instead of leaving it alone.
TEST_F(BitmapFill, FillWritesEveryPixelAndSetsFullExactly) {
  const TRGB red{0, 0, 255};
  const float half = 0.5f;
  struct Case {
    TVxPixelFormat format;
    double value;
    std::vector<uint8_t> pixel;  // expected bytes of every pixel (vx1g: the row byte)
    bool full;
  };
  // Only the maximum of each format is expected to set Full. The value 300 on vx8p keeps its low
  // byte, 300 - 256 = 44. For vx16g, 258.9 drops its fraction to 258 = 0x0102 and is stored low
  // byte first as {2, 1}. In vx48RGB the red channel comes first and 255 widens to 0xFFFF, while
  // vx24RGB stores red last.
  const Case cases[] = {
      {vx1g, 1, {0xFF}, true},
      {vx1g, 0, {0x00}, false},
      {vx8g, 255, {255}, true},
      {vx8g, 254, {254}, false},
      {vx8p, 300, {44}, false},  // low 8 bits, and 300 is not 255
      {vx16g, 65535, {0xFF, 0xFF}, true},
      {vx16g, 258.9, {2, 1}, false},
      {vx24RGB, 0x0000FF, {0, 0, 255}, false},
      {vx24RGB, 0xFFFFFF, {255, 255, 255}, true},
      {vx32f, 0.5, Bytes(half), false},
      {vx32f, 1.0, Bytes(1.0f), true},
      {vxCMYK, 0x0000FF, Bytes(RGBToCMYK(red)), false},
      {vx48RGB, 0x0000FF, {0xFF, 0xFF, 0, 0, 0, 0}, false},
      {vx48RGB, 0xFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
      {vxCIELab, 0x0000FF, Bytes(RGBToLab(red)), false},
  };
  for (Kind kind : kEveryKind) {
    for (const Case& c : cases) {
      // The Platform storage kind does not hold every format, so unsupported formats are skipped.
      if (kind == Kind::Platform && !PlatformHolds(c.format)) {
        continue;
      }
      SCOPED_TRACE(std::string(KindName(kind)) + " format " + std::to_string(c.format) + " value " +
                   std::to_string(c.value));
      auto b = MakeImage(kind, 13, 7, c.format);
      ASSERT_TRUE(b);
      // Random content first, so any pixel that Fill misses shows up as a mismatch rather than
      // matching leftover zeros.
      FillRandom(*b, 1);
      b->SetFull(!c.full);
      b->Fill(c.value);
      EXPECT_EQ(b->Full(), c.full);
      for (int y = 0; y < 7; ++y) {
        // PixelAt cannot address single bits, so each vx1g row is compared as bytes that must all
        // equal the expected row byte.
        if (c.format == vx1g) {
          std::vector<uint8_t> row = RowBytes(*b, y);
          EXPECT_EQ(row, std::vector<uint8_t>(row.size(), c.pixel[0])) << "row " << y;
          continue;
        }
        for (int x = 0; x < 13; ++x) {
          ASSERT_EQ(PixelAt(*b, x, y), c.pixel) << x << "," << y;
        }
      }
      // Clears the pixel-allocation hook after each image, so the next iteration starts without
      // one installed.
      platform::SetPixelAllocationHookForTests({});
    }
  }
}

// Every pixel gets its own fourth byte, x * 10 + y, which is at most 85 here. A Fill that
// overwrote it, or copied one row's value to the others, would therefore show.
TEST_F(BitmapFill, FillOf32BitColourKeepsTheFourthByteOnEveryRow) {
  for (Kind kind : kEveryKind) {
    SCOPED_TRACE(KindName(kind));
    auto b = MakeImage(kind, 9, 6, vx32RGB);
    ASSERT_TRUE(b);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 9; ++x) {
        b->SetPixels_vx32RGB(x, y, TRGBA{1, 2, 3, static_cast<uint8_t>(x * 10 + y)});
      }
    }
    // The TColor 0x102030 fills the first three fields as {0x10, 0x20, 0x30}, and each pixel's
    // fourth field keeps its own old value.
    b->Fill(0x102030);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 9; ++x) {
        ASSERT_EQ(b->Pixels_vx32RGB(x, y), (TRGBA{0x10, 0x20, 0x30, static_cast<uint8_t>(x * 10 + y)}))
            << x << "," << y;
      }
    }
    platform::SetPixelAllocationHookForTests({});
  }
}

// On the alpha channel, 254 must leave Full false and 255 must set it.
TEST_F(BitmapFill, AlphaChannelFullFollowsFillAndFillRect) {
  for (Kind kind : kEveryKind) {
    SCOPED_TRACE(KindName(kind));
    auto b = MakeImage(kind, 10, 10, vx24RGB);
    ASSERT_TRUE(b);
    TVxBitmap* a = b->AlphaChannel();
    ASSERT_TRUE(a);
    a->Fill(254);
    EXPECT_FALSE(a->Full());
    a->Fill(255);
    EXPECT_TRUE(a->Full());
    // On an alpha channel FillRect looks at every value again.
    a->FillRect(2, 2, 3, 3, 7);
    EXPECT_FALSE(a->Full());
    // Corners are inclusive, so (0, 0)-(9, 9) covers the whole 10 x 10 channel and Full returns.
    a->FillRect(0, 0, 9, 9, 255);
    EXPECT_TRUE(a->Full());
    platform::SetPixelAllocationHookForTests({});
  }
}

// The expected region is max(x1, 0)..x2 and max(y1, 0)..y2, both inclusive. Coordinates past the
// image are clipped because the check loops stop at 15 and 9. When x2 < x1 the region is empty, so
// every pixel must keep its old value.
TEST_F(BitmapFill, FillRectClipsAndFillsInclusiveCorners) {
  struct Case {
    TVxPixelFormat format;
    int x1, y1, x2, y2;
    double value;
  };
  const Case cases[] = {
      {vx8g, -5, -5, 2, 2, 0},  // the 3 x 3 top-left corner
      {vx8g, 8, 8, 30, 30, 9},  // bottom-right, clipped
      {vx1g, 3, 1, 12, 4, 1},   // bits across a byte boundary
      {vx1g, 0, 0, 15, 9, 0},   // whole bytes
      {vx24RGB, 4, 0, 4, 9, 0x00FF00}, {vx16g, 1, 1, 2, 2, 1000}, {vx32RGB, 5, 5, 6, 6, 0xFF},
      {vx48RGB, 0, 9, 9, 9, 0x0000FF}, {vx8g, 5, 5, 4, 9, 1},  // empty: x2 < x1
      {vx8g, 20, 0, 30, 9, 1},                                 // entirely outside
  };
  for (Kind kind : kEveryKind) {
    for (const Case& c : cases) {
      if (kind == Kind::Platform && !PlatformHolds(c.format)) {
        continue;
      }
      SCOPED_TRACE(std::string(KindName(kind)) + " format " + std::to_string(c.format) + " rect " +
                   std::to_string(c.x1) + "," + std::to_string(c.y1) + "-" + std::to_string(c.x2) + "," +
                   std::to_string(c.y2));
      auto b = MakeImage(kind, 16, 10, c.format);
      ASSERT_TRUE(b);
      FillRandom(*b, 5);
      // A full copy taken before the fill supplies the expected value of every pixel outside the
      // rectangle.
      TVxBitmap before;
      before.Assign(*b);
      // The expected pixel comes from a whole-image fill of the same value.
      TVxBitmap filled(1, 1, c.format);
      filled.Fill(c.value);
      b->FillRect(c.x1, c.y1, c.x2, c.y2, c.value);
      for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 16; ++x) {
          bool inside = x >= std::max(c.x1, 0) && x <= c.x2 && y >= std::max(c.y1, 0) && y <= c.y2;
          if (c.format == vx1g) {
            // For vx1g, any nonzero value sets the bit and zero clears it.
            bool want = inside ? c.value != 0 : before.Pixels_vx1g(x, y);
            ASSERT_EQ(b->Pixels_vx1g(x, y), want) << x << "," << y;
          } else {
            std::vector<uint8_t> want = inside ? PixelAt(filled, 0, 0) : PixelAt(before, x, y);
            if (inside && c.format == vx32RGB) {
              want[3] = PixelAt(before, x, y)[3];  // the fourth byte is kept
            }
            ASSERT_EQ(PixelAt(*b, x, y), want) << x << "," << y;
          }
        }
      }
      platform::SetPixelAllocationHookForTests({});
    }
  }
}

// FillRect on vx32f is expected to truncate 0.5 to 0, while Fill stores 0.5 as given.
TEST_F(BitmapFill, FillRectOnFloatTakesTheTruncatedValue) {
  TVxBitmap b(4, 4, vx32f);
  b.Fill(0.25);
  b.FillRect(0, 0, 3, 3, 0.5);
  EXPECT_EQ(b.Pixels_vx32f(2, 2), 0.0f);
  b.Fill(0.5);
  EXPECT_EQ(b.Pixels_vx32f(2, 2), 0.5f);
}

// Each format is filled with its maximum so that Full starts true. Writing the maximum through a
// setter keeps it true, and writing anything else must clear it. CMYK and Lab skip the final Full
// check.
TEST_F(BitmapFill, AccessorsReadBackAndClearFull) {
  for (Kind kind : kEveryKind) {
    for (TVxPixelFormat f : kAllFormats) {
      if (kind == Kind::Platform && !PlatformHolds(f)) {
        continue;
      }
      SCOPED_TRACE(std::string(KindName(kind)) + " format " + std::to_string(f));
      auto b = MakeImage(kind, 11, 5, f);
      ASSERT_TRUE(b);
      // The maxima are 1.0 for vx32f, 65535 for vx16g, 255 for the 1- and 8-bit formats, and white
      // for the rest.
      b->Fill(f == vx32f ? 1.0
                         : (f == vx16g ? 65535 : (f == vx1g || f == vx8g || f == vx8p ? 255 : 0xFFFFFF)));
      bool fullAfterMax = true;
      switch (f) {
        case vx1g:
          b->SetPixels_vx1g(9, 3, true);
          EXPECT_TRUE(b->Full());
          b->SetPixels_vx1g(9, 3, false);
          EXPECT_FALSE(b->Pixels_vx1g(9, 3));
          EXPECT_TRUE(b->Pixels_vx1g(8, 3));
          // A cleared vx1g pixel reads back as black.
          EXPECT_EQ(b->Pixels(9, 3), (TRGB{0, 0, 0}));
          break;
        case vx8p:
        case vx8g:
          b->SetPixels_vx8(3, 4, 255);
          EXPECT_TRUE(b->Full());
          b->SetPixels_vx8(3, 4, 17);
          EXPECT_EQ(b->Pixels_vx8(3, 4), 17);
          if (f == vx8p) {
            b->SetPalette(17, TRGB{1, 2, 3});
            EXPECT_EQ(b->Pixels(3, 4), (TRGB{1, 2, 3}));
          } else {
            // A vx8g value maps to equal channels, while a vx8p value maps through the palette
            // entry.
            EXPECT_EQ(b->Pixels(3, 4), (TRGB{17, 17, 17}));
          }
          break;
        case vx16g:
          b->SetPixels_vx16g(10, 0, 0x1234);
          EXPECT_EQ(b->Pixels_vx16g(10, 0), 0x1234);
          // Reading a 16-bit gray pixel as RGB takes its high byte, so 0x1234 gives 0x12 in every
          // channel.
          EXPECT_EQ(b->Pixels(10, 0), (TRGB{0x12, 0x12, 0x12}));
          break;
        case vx24RGB:
          b->SetPixels_vx24RGB(1, 1, TRGB{255, 255, 255});
          EXPECT_TRUE(b->Full());
          b->SetPixels_vx24RGB(1, 1, TRGB{4, 5, 6});
          EXPECT_EQ(*b->PPixels_vx24RGB(1, 1), (TRGB{4, 5, 6}));
          EXPECT_EQ(b->Pixels(1, 1), (TRGB{4, 5, 6}));
          break;
        case vx32f:
          b->SetPixels_vx32f(2, 2, 0.5f);
          EXPECT_EQ(b->Pixels_vx32f(2, 2), 0.5f);
          // 0.5 reads as 127: 0.5 * 255 = 127.5, and the fraction is dropped.
          EXPECT_EQ(b->Pixels(2, 2), (TRGB{127, 127, 127}));
          // Out-of-range floats read clamped, never wrapped.
          b->SetPixels_vx32f(3, 2, 7.0f);
          EXPECT_EQ(b->Pixels(3, 2), (TRGB{255, 255, 255}));
          b->SetPixels_vx32f(4, 2, -3.0f);
          EXPECT_EQ(b->Pixels(4, 2), (TRGB{0, 0, 0}));
          break;
        case vxCMYK:
          b->SetPixels_vxCMYK(0, 0, TCMYK{255, 255, 255, 0});
          EXPECT_EQ(b->Pixels_vxCMYK(0, 0), (TCMYK{255, 255, 255, 0}));
          EXPECT_EQ(b->Pixels(0, 0), CMYKToRGB(TCMYK{255, 255, 255, 0}));
          fullAfterMax = false;
          break;
        case vx48RGB:
          b->SetPixels_vx48RGB(6, 3, TRGB48{0x1100, 0x2200, 0x33FF});
          EXPECT_EQ(b->PPixels_vx48RGB(6, 3)->b, 0x33FF);
          // Each 16-bit channel reduces to its high byte, so 0x33FF becomes 0x33. TRGB48 lists red
          // first, while the TRGB result lists blue first.
          EXPECT_EQ(b->Pixels(6, 3), (TRGB{0x33, 0x22, 0x11}));
          break;
        case vxCIELab:
          b->SetPixels_vxCIELab(5, 1, TCIELab{100, -20, 30});
          EXPECT_EQ(b->Pixels_vxCIELab(5, 1), (TCIELab{100, -20, 30}));
          EXPECT_EQ(b->Pixels(5, 1), LabToRGB(TCIELab{100, -20, 30}));
          fullAfterMax = false;
          break;
        case vx32RGB:
          // White with a fourth byte of 0 still counts as full, so Full ignores the fourth byte.
          b->SetPixels_vx32RGB(7, 2, TRGBA{255, 255, 255, 0});
          EXPECT_TRUE(b->Full());
          b->SetPixels_vx32RGB(7, 2, TRGBA{9, 8, 7, 6});
          EXPECT_EQ(*b->PPixels_vx32RGB(7, 2), (TRGBA{9, 8, 7, 6}));
          EXPECT_EQ(b->Pixels(7, 2), (TRGB{9, 8, 7}));
          break;
        default:
          break;
      }
      if (fullAfterMax) {
        EXPECT_FALSE(b->Full());
      }
      platform::SetPixelAllocationHookForTests({});
    }
  }
}

TEST_F(BitmapFill, AlphaAccessorMakesTheChannelAndClearsFullOfBoth) {
  for (Kind kind : kEveryKind) {
    SCOPED_TRACE(KindName(kind));
    auto b = MakeImage(kind, 6, 6, vx24RGB);
    ASSERT_TRUE(b);
    b->Fill(0xFFFFFF);
    // Reading alpha from an image without a channel returns 255 and creates the channel, which
    // starts full.
    EXPECT_EQ(b->Alpha(5, 5), 255);
    ASSERT_TRUE(b->HasAlphaChannel());
    EXPECT_TRUE(b->AlphaChannel()->Full());
    b->SetAlpha(5, 5, 255);
    EXPECT_TRUE(b->AlphaChannel()->Full());
    // The image's own Full stays true only while its alpha channel is full as well.
    EXPECT_TRUE(b->Full());
    b->SetAlpha(5, 5, 40);
    EXPECT_EQ(b->Alpha(5, 5), 40);
    EXPECT_FALSE(b->AlphaChannel()->Full());
    EXPECT_FALSE(b->Full());
    EXPECT_EQ(b->AlphaChannel()->Alpha(5, 5), 40);
    platform::SetPixelAllocationHookForTests({});
  }
}

TEST_F(BitmapFill, WholeImageTests) {
  TVxBitmap b(5, 3, vx24RGB);
  b.Fill(0);
  EXPECT_TRUE(b.IsAllBlack());
  EXPECT_TRUE(b.IsGrayScale());
  b.SetPixels_vx24RGB(4, 2, TRGB{9, 9, 9});
  EXPECT_FALSE(b.IsAllBlack());
  EXPECT_TRUE(b.IsGrayScale());
  b.SetPixels_vx24RGB(4, 2, TRGB{9, 9, 8});
  EXPECT_FALSE(b.IsGrayScale());
  // SyncFull recomputes the flag from the pixels, so clearing it by hand before a white image is
  // synced must not stick.
  b.SyncFull();
  EXPECT_FALSE(b.Full());
  b.Fill(0xFFFFFF);
  b.SetFull(false);
  b.SyncFull();
  EXPECT_TRUE(b.Full());

  TVxBitmap p(2, 2, vx8p);
  for (int i = 0; i < 256; ++i) {
    p.SetPalette(i, TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
  }
  EXPECT_TRUE(p.IsGrayScale());
  p.SetPalette(200, TRGB{1, 2, 3});
  EXPECT_FALSE(p.IsGrayScale());

  TVxBitmap w(3, 1, vx48RGB);
  w.SetPixels_vx48RGB(0, 0, TRGB48{5, 5, 5});
  w.SetPixels_vx48RGB(1, 0, TRGB48{5, 5, 5});
  w.SetPixels_vx48RGB(2, 0, TRGB48{5, 5, 6});
  EXPECT_FALSE(w.IsGrayScale());
  TVxBitmap g(3, 1, vx16g);
  // A new vx16g image counts as grayscale without any pixel being written.
  EXPECT_TRUE(g.IsGrayScale());
}

TEST_F(BitmapFill, SystemColoursResolveThroughOurTable) {
  // Plain colours put red in the low byte, so 0x123456 resolves to blue 0x12, green 0x34 and red
  // 0x56.
  EXPECT_EQ(ColorToTRGB(0x0000FF), (TRGB{0, 0, 255}));
  EXPECT_EQ(ColorToTRGB(0x123456), (TRGB{0x12, 0x34, 0x56}));
  // Button face, window and highlight as system colours (top byte set, index in the low byte).
  EXPECT_EQ(ColorToTRGB(static_cast<TColor>(0xFF00000Fu)), (TRGB{240, 240, 240}));
  EXPECT_EQ(ColorToTRGB(static_cast<TColor>(0xFF000005u)), (TRGB{255, 255, 255}));
  EXPECT_EQ(ColorToTRGB(static_cast<TColor>(0xFF00000Du)), (TRGB{215, 120, 0}));
  EXPECT_EQ(ColorToTRGB(static_cast<TColor>(0xFF0000FFu)), (TRGB{0, 0, 0}));
  // A fill with a system colour takes the resolved value.
  TVxBitmap b(2, 2, vx24RGB);
  // Fill takes a double. 0xFF00000F fits exactly in a double's 53-bit mantissa, so the
  // system-colour bits survive the round trip.
  b.Fill(static_cast<double>(static_cast<TColor>(0xFF00000Fu)));
  EXPECT_EQ(b.Pixels_vx24RGB(1, 1), (TRGB{240, 240, 240}));
}

}  // namespace vxtest

namespace vxtest {

// 1e300 is beyond the float range and is stored as FLT_MAX rather than infinity. Full stays false
// because only 1.0 counts as the maximum.
TEST_F(BitmapFill, FloatFillOutsideTheFloatRangeIsClampedNotUndefined) {
  vx::TVxBitmap b(2, 2, vx::vx32f);
  b.Fill(1e300);
  EXPECT_EQ(b.Pixels_vx32f(1, 1), FLT_MAX);
  EXPECT_FALSE(b.Full());
  b.Fill(1.0);
  EXPECT_TRUE(b.Full());
}

}  // namespace vxtest
