// The mask: box, full rule, lazy values, resampling, masked copies; and the image buffer's alpha exchange.
#include "imaging/buffer/Mask.h"

#include <climits>

#include "tests/imaging/buffer/PixelTestSupport.h"

namespace vxtest {

using namespace vx;

using Mask = BufferTest;

// The box covers only pixels given a non-zero value; zeros and coordinates outside the mask leave
// it as it is.
TEST_F(Mask, BoxGrowsOnlyWithNonZeroValues) {
  TVxMask m;
  // Width 10, height 8, 8 bits per pixel; no storage is made until the first SetPixel.
  m.AllocateBits(10, 8, 8);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.HasBits());
  EXPECT_EQ(m.GetPixel(3, 3), 0);
  EXPECT_FALSE(m.HasBits());  // reading does not allocate
  // Writing even a zero makes the storage, but the box stays empty.
  m.SetPixel(3, 4, 0);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_TRUE(m.HasBits());
  m.SetPixel(3, 4, 255);
  EXPECT_EQ((std::vector<int>{m.X1(), m.Y1(), m.X2(), m.Y2()}), (std::vector<int>{3, 4, 3, 4}));
  m.SetPixel(7, 1, 9);
  // These three points lie outside the 10 x 8 mask, so they are neither stored nor added to the
  // box, which stays (3,1)-(7,4).
  m.SetPixel(-1, 0, 9);
  m.SetPixel(10, 0, 9);
  m.SetPixel(0, 8, 9);
  EXPECT_EQ((std::vector<int>{m.X1(), m.Y1(), m.X2(), m.Y2()}), (std::vector<int>{3, 1, 7, 4}));
  EXPECT_EQ(m.GetPixel(7, 1), 9);
  EXPECT_EQ(m.GetPixel(-1, 0), 0);
  EXPECT_TRUE(m.IsPointInside(3, 4));
  // (4,4) lies inside the box but holds 0, so IsPointInside goes by the value, not the box.
  EXPECT_FALSE(m.IsPointInside(4, 4));
  // Rows are stored bottom-up.
  EXPECT_EQ(m.GetScanLine(0), m.Bits() + 7 * m.Rowlen());
  // With height 8, row y starts at Bits + (7 - y) x Rowlen.
  EXPECT_EQ(m.GetScanLine(1)[7], 9);
}

TEST_F(Mask, OneBitValuesReadBackAsTheirBitMask) {
  TVxMask m;
  // Twelve 1-bit pixels need 2 bytes, but the row takes 4.
  m.AllocateBits(12, 3, 1);
  EXPECT_EQ(m.Rowlen(), 4);
  m.SetPixel(1, 0, 1);
  m.SetPixel(9, 2, 200);
  // Any non-zero value sets the bit, and reading gives back that bit's mask, 0x80 >> (x & 7): x =
  // 1 and x = 9 both give 0x40 = 64.
  EXPECT_EQ(m.GetPixel(1, 0), 64);
  EXPECT_EQ(m.GetPixel(9, 2), 64);
  m.SetPixel(9, 2, 0);
  EXPECT_EQ(m.GetPixel(9, 2), 0);
  // Any other depth does nothing.
  TVxMask odd;
  // Depth 4 is neither 1 nor 8, so SetPixel and Fill change nothing and the box stays empty.
  odd.AllocateBits(4, 4, 4);
  odd.SetPixel(1, 1, 5);
  odd.Fill(255);
  EXPECT_EQ(odd.GetPixel(1, 1), 0);
  EXPECT_TRUE(odd.IsEmpty());
}

TEST_F(Mask, FillAndTheFullRule) {
  TVxMask one;
  one.AllocateBits(10, 10, 1);
  one.Fill(255);
  // Fill sets the values and the full flag but never the box.
  EXPECT_TRUE(one.IsEmpty());  // the box is left as it was
  EXPECT_TRUE(one.Full());
  EXPECT_NE(one.GetPixel(9, 9), 0);
  one.SyncFull();
  EXPECT_TRUE(one.Full());
  one.SetPixel(4, 4, 0);
  EXPECT_TRUE(one.Full());  // a 1-bit mask keeps the flag whatever is written
  // SyncFull recomputes the flag from the pixels, so the one cleared pixel now makes it false.
  one.SyncFull();
  EXPECT_FALSE(one.Full());
  one.Fill(0);
  EXPECT_TRUE(one.Full());

  TVxMask eight;
  eight.AllocateBits(5, 5, 8);
  // On an 8-bit mask only a fill of 255 counts as full; 254 does not.
  eight.Fill(254);
  EXPECT_FALSE(eight.Full());
  eight.Fill(255);
  EXPECT_TRUE(eight.Full());
  eight.SetPixel(0, 0, 255);
  EXPECT_TRUE(eight.Full());
  eight.SetPixel(0, 0, 3);
  EXPECT_FALSE(eight.Full());
  eight.SetPixel(0, 0, 255);
  EXPECT_FALSE(eight.Full());  // SetPixel only lowers the flag
  eight.SyncFull();
  EXPECT_TRUE(eight.Full());
}

// A 10-pixel 1-bit row uses 10 of the 32 bits in its 4-byte row; the 22 padding bits are never
// set, yet the mask counts as full.
TEST_F(Mask, SyncFullLooksOnlyAtPixelsInsideTheWidth) {
  TVxMask m;
  m.AllocateBits(10, 10, 1);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      m.SetPixel(x, y, 1);
    }
  }
  m.SyncFull();
  EXPECT_TRUE(m.Full());
  // Clearing only the last pixel is enough, so the check reaches the final column and row.
  m.SetPixel(9, 9, 0);
  m.SyncFull();
  EXPECT_FALSE(m.Full());
}

TEST_F(Mask, ResizeKeepsTheTopLeftAndClampsTheBox) {
  TVxMask m;
  m.AllocateBits(6, 5, 8);
  m.SetPixel(1, 1, 11);
  m.SetPixel(5, 4, 22);
  // Shrinking to 4 x 3 keeps the top-left values, and the box (1,1)-(5,4) is clamped to
  // (1,1)-(3,2).
  m.Resize(4, 3);
  EXPECT_EQ(m.Width(), 4);
  EXPECT_EQ(m.Rowlen(), 4);
  EXPECT_EQ(m.GetPixel(1, 1), 11);
  EXPECT_EQ((std::vector<int>{m.X1(), m.Y1(), m.X2(), m.Y2()}), (std::vector<int>{1, 1, 3, 2}));
  m.Resize(8, 8);
  EXPECT_EQ(m.GetPixel(1, 1), 11);
  // Growing keeps the old values, and the new area reads 0.
  EXPECT_EQ(m.GetPixel(7, 7), 0);
  TVxMask lazy;
  lazy.AllocateBits(3, 3, 1);
  // A mask with no storage only takes the new size and still makes none.
  lazy.Resize(9, 2);
  EXPECT_FALSE(lazy.HasBits());
  EXPECT_EQ(lazy.Width(), 9);
}

TEST_F(Mask, ResampledMaskTakesNearestColumnsAndRows) {
  for (int depth : {1, 8}) {
    SCOPED_TRACE(depth);
    TVxMask m;
    m.AllocateBits(4, 4, depth);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        // Only pixels at even x and even y are set, so the 2 x 2 result is non-zero everywhere
        // only if output (x, y) takes source (2x, 2y).
        m.SetPixel(x, y, (x == 0 || x == 2) && (y == 0 || y == 2) ? 200 : 0);
      }
    }
    // The flag is forced on although most pixels are 0, so the result can show that the flag is
    // carried over rather than recomputed.
    m.SetFull(true);
    std::unique_ptr<TVxMask> r = m.CreateResampledMask(2, 2);
    ASSERT_EQ(r->Width(), 2);
    EXPECT_EQ(r->BitsPerPixel(), depth);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) {
        EXPECT_NE(r->GetPixel(x, y), 0) << x << "," << y;
      }
    }
    EXPECT_TRUE(r->Full());
    // Box (0,0)-(2,2) divided by the ratio 2.
    EXPECT_EQ((std::vector<int>{r->X1(), r->Y1(), r->X2(), r->Y2()}), (std::vector<int>{0, 0, 1, 1}));
  }
}

TEST_F(Mask, AssignCopiesValuesBoxAndFlag) {
  TVxMask a;
  a.AllocateBits(5, 4, 8);
  a.SetPixel(2, 3, 99);
  a.SetFull(true);
  TVxMask b;
  b.AllocateBits(1, 1, 1);
  b.Fill(255);
  // Assign takes the size, depth, values, box and flag, replacing the 1 x 1 1-bit full mask b
  // held.
  b.Assign(&a);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.BitsPerPixel(), 8);
  EXPECT_EQ(b.GetPixel(2, 3), 99);
  EXPECT_EQ(b.X1(), 2);
  EXPECT_TRUE(b.Full());
  // A null source leaves the mask unchanged.
  b.Assign(nullptr);
  EXPECT_EQ(b.GetPixel(2, 3), 99);
  TVxMask lazy;
  lazy.AllocateBits(5, 4, 8);
  // A source with no storage leaves nothing to read, so the old value 99 is gone.
  b.Assign(&lazy);
  EXPECT_EQ(b.GetPixel(2, 3), 0);
}

TEST_F(Mask, EightBitCopyBlendsWithFloorDivision) {
  struct Case {
    uint8_t src, dst, m, want;
  };
  const Case cases[] = {
      {200, 100, 128, 150}, {200, 100, 0, 100}, {255, 0, 255, 254}, {0, 100, 128, 50}, {0, 100, 1, 99},
  };
  for (Kind kind : kEveryKind) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(KindName(kind)) + " m " + std::to_string(c.m));
      auto src = MakeImage(kind, 3, 2, vx8g);
      auto dst = MakeImage(kind, 3, 2, vx8g);
      auto src24 = MakeImage(kind, 3, 2, vx24RGB);
      auto dst24 = MakeImage(kind, 3, 2, vx24RGB);
      ASSERT_TRUE(src && dst && src24 && dst24);
      src->Fill(c.src);
      dst->Fill(c.dst);
      // Multiplying by 0x010101 puts the same byte in all three channels.
      src24->Fill(c.src * 0x010101);
      dst24->Fill(c.dst * 0x010101);
      TVxMask m;
      m.AllocateBits(3, 2, 8);
      m.SetPixel(1, 1, c.m);
      m.SetPixel(0, 0, 1);  // widens the box over (1, 1) even when m is 0 there
      // A value that returns to 0 leaves the box as it grew, so (0,0) is inside it with mask 0 and
      // must keep the destination value.
      m.SetPixel(0, 0, 0);
      m.CopyVxBitmap(*dst, *src, false, false, false);
      m.CopyVxBitmap(*dst24, *src24, false, false, false);
      EXPECT_EQ(dst->Pixels_vx8(1, 1), c.want);
      EXPECT_EQ(dst24->Pixels_vx24RGB(1, 1), (TRGB{c.want, c.want, c.want}));
      EXPECT_EQ(dst->Pixels_vx8(0, 0), c.dst);
      EXPECT_FALSE(dst->HasAlphaChannel());
      platform::SetPixelAllocationHookForTests({});
    }
  }
}

TEST_F(Mask, OneBitCopyTakesPixelsOfMatchingFormatsOnly) {
  struct Case {
    TVxPixelFormat src, dst;
    bool copies;
  };
  // A set bit copies the whole source pixel for the matching formats marked true; the vx32RGB pair
  // and the mixed pair must leave the destination as it was.
  const Case cases[] = {
      {vx24RGB, vx24RGB, true},   {vx8g, vx8g, true},        {vx8p, vx8p, true},     {vx1g, vx1g, true},
      {vx16g, vx16g, true},       {vx32f, vx32f, true},      {vxCMYK, vxCMYK, true}, {vx48RGB, vx48RGB, true},
      {vxCIELab, vxCIELab, true}, {vx32RGB, vx32RGB, false}, {vx8g, vx24RGB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("formats " + std::to_string(c.src) + " -> " + std::to_string(c.dst));
    TVxBitmap src(9, 5, c.src);
    TVxBitmap dst(9, 5, c.dst);
    FillRandom(src, 201);
    FillRandom(dst, 202);
    // The untouched pixels are checked against this copy taken before the call.
    auto before = Snapshot(dst);
    TVxMask m;
    m.AllocateBits(9, 5, 1);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 9; ++x) {
        // Diagonal stripes, so a copy shifted by a pixel or a row would not match.
        m.SetPixel(x, y, (x + y) % 3 == 0 ? 1 : 0);
      }
    }
    m.CopyVxBitmap(dst, src, false, false, false);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 9; ++x) {
        bool take = c.copies && (x + y) % 3 == 0;
        ASSERT_EQ(PixelBytes(dst, x, y), take ? PixelBytes(src, x, y) : PixelBytes(*before, x, y))
            << x << "," << y;
      }
    }
  }
}

TEST_F(Mask, OffsetsOfSourceAndDestinationHoldingOnlyTheBox) {
  TVxMask m;
  m.AllocateBits(20, 20, 1);
  for (int y = 5; y <= 8; ++y) {
    for (int x = 10; x <= 13; ++x) {
      m.SetPixel(x, y, 1);
    }
  }
  // The source holds only the box: its (0, 0) is mask (10, 5).
  TVxBitmap small(4, 4, vx8g);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      small.SetPixels_vx8(x, y, static_cast<uint8_t>(10 * y + x));
    }
  }
  TVxBitmap big(20, 20, vx8g);
  big.Fill(0);
  // The fourth argument marks the source as holding only the box: big(13,8) takes small(3,3) = 10
  // x 3 + 3 = 33, and big(9,5) just left of the box stays 0.
  m.CopyVxBitmap(big, small, false, true, false);
  EXPECT_EQ(big.Pixels_vx8(10, 5), 0);
  EXPECT_EQ(big.Pixels_vx8(13, 8), 33);
  EXPECT_EQ(big.Pixels_vx8(9, 5), 0);
  // And back: the destination holds only the box.
  TVxBitmap back(4, 4, vx8g);
  back.Fill(255);
  // The third argument marks the destination as holding only the box: back(3,3) takes big(13,8) =
  // 33, and back(1,0) takes big(11,5) = small(1,0) = 1.
  m.CopyVxBitmap(back, big, true, false, false);
  EXPECT_EQ(back.Pixels_vx8(3, 3), 33);
  EXPECT_EQ(back.Pixels_vx8(1, 0), 1);
}

TEST_F(Mask, MaskLargerThanTheImagesTouchesNothingOutsideThem) {
  // A box far beyond both images: pixels outside them are skipped, never written out of bounds.
  TVxMask m;
  m.AllocateBits(300, 300, 8);
  m.SetPixel(0, 0, 255);
  m.SetPixel(299, 299, 255);
  m.Fill(255);
  TVxBitmap src(5, 4, vx24RGB);
  TVxBitmap dst(3, 6, vx24RGB);
  src.Fill(0x0000FF);
  dst.Fill(0);
  m.CopyVxBitmap(dst, src, false, false, true);
  // A channel value of 255 blended at mask 255 gives floor(255 x 255 / 256) = 254, as in the 8-bit
  // blend.
  EXPECT_EQ(dst.Pixels_vx24RGB(2, 3), (TRGB{0, 0, 254}));
  EXPECT_EQ(dst.Pixels_vx24RGB(2, 5), (TRGB{0, 0, 0}));
  EXPECT_EQ(dst.Alpha(2, 3), 255);
  EXPECT_EQ(dst.Alpha(2, 5), 255);  // beyond the source: left alone
  // These two calls are only required to stay within the images; with both offsets on and 1-bit
  // images they check no values.
  m.CopyVxBitmap(dst, src, true, true, true);
  TVxBitmap bits(3, 3, vx1g);
  m.CopyVxBitmap(bits, bits, false, false, false);
}

TEST_F(Mask, AlphaCopyLimitsBySourceAlphaAndMask) {
  for (Kind kind : kEveryKind) {
    SCOPED_TRACE(KindName(kind));
    auto src = MakeImage(kind, 4, 1, vx24RGB);
    auto dst = MakeImage(kind, 4, 1, vx24RGB);
    ASSERT_TRUE(src && dst);
    src->AlphaChannel()->Fill(100);
    dst->AlphaChannel()->Fill(255);
    TVxMask eight;
    eight.AllocateBits(4, 1, 8);
    eight.SetPixel(0, 0, 0);
    eight.SetPixel(1, 0, 50);
    eight.SetPixel(2, 0, 200);
    eight.SetPixel(3, 0, 255);
    // Inside the box, the new alpha is the smaller of the source alpha and the mask value:
    // min(100, 50) = 50 and min(100, 200) = 100.
    eight.CopyVxBitmapAlpha(*dst, *src, false, false);
    EXPECT_EQ(dst->Alpha(0, 0), 255);  // outside the box (1..3)
    EXPECT_EQ(dst->Alpha(1, 0), 50);
    EXPECT_EQ(dst->Alpha(2, 0), 100);
    EXPECT_FALSE(dst->AlphaChannel()->Full());

    TVxMask one;
    one.AllocateBits(4, 1, 1);
    one.SetPixel(0, 0, 1);
    one.SetPixel(2, 0, 1);
    auto opaque = MakeImage(kind, 4, 1, vx24RGB);  // no alpha channel: counts as 255
    ASSERT_TRUE(opaque);
    // With a 1-bit mask, a set bit takes the source alpha (255 here), and a clear bit inside the
    // box (0..2) gives 0.
    one.CopyVxBitmapAlpha(*dst, *opaque, false, false);
    EXPECT_EQ(dst->Alpha(0, 0), 255);
    EXPECT_EQ(dst->Alpha(1, 0), 0);
    EXPECT_EQ(dst->Alpha(2, 0), 255);
    EXPECT_EQ(dst->Alpha(3, 0), 100);  // outside the box: as the 8-bit copy left it
    // Reading the alpha of an image without a channel did not create one.
    EXPECT_FALSE(opaque->HasAlphaChannel());
    platform::SetPixelAllocationHookForTests({});
  }
}

using BitmapAlpha = BufferTest;

TEST_F(BitmapAlpha, RemoveAlphaChannelMergesOverTheBackgroundWithFloorDivision) {
  struct Case {
    TRGB pixel;
    uint8_t alpha;
    TColor background;
    TRGB want;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0, 0xFFFFFF, {255, 255, 255}},
      {{0, 0, 0}, 255, 0xFFFFFF, {0, 0, 0}},  // floor(-255 x 255 / 256) = -255
      {{255, 255, 255}, 255, 0x000000, {254, 254, 254}},
      {{100, 50, 0}, 128, 0x000080, {50, 25, 64}},  // red background 128: 128 + floor(-128 x 128 / 256) = 64
      {{10, 10, 10}, 0, static_cast<TColor>(0xFF00000Fu), {240, 240, 240}},
  };
  for (Kind kind : kEveryKind) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(KindName(kind)) + " alpha " + std::to_string(c.alpha));
      auto b = MakeImage(kind, 3, 2, vx24RGB);
      ASSERT_TRUE(b);
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
          b->SetPixels_vx24RGB(x, y, c.pixel);
          b->SetAlpha(x, y, c.alpha);
        }
      }
      // Merging folds the alpha into the colour over the background and then drops the channel.
      b->RemoveAlphaChannel(true, c.background);
      EXPECT_FALSE(b->HasAlphaChannel());
      EXPECT_EQ(b->Pixels_vx24RGB(2, 1), c.want);
      platform::SetPixelAllocationHookForTests({});
    }
  }
  // Other formats lose the channel unmerged; an alpha channel itself is left alone.
  TVxBitmap g(2, 2, vx8g);
  g.Fill(10);
  g.AlphaChannel()->Fill(0);
  g.RemoveAlphaChannel(true, 0xFFFFFF);
  EXPECT_FALSE(g.HasAlphaChannel());
  EXPECT_EQ(g.Pixels_vx8(1, 1), 10);
  TVxBitmap rgb(2, 2, vx24RGB);
  // Called on an alpha channel itself, it does nothing, and the owner keeps its channel.
  rgb.AlphaChannel()->RemoveAlphaChannel(true, 0);
  EXPECT_TRUE(rgb.HasAlphaChannel());
}

TEST_F(BitmapAlpha, MaskExchange) {
  for (Kind kind : kEveryKind) {
    SCOPED_TRACE(KindName(kind));
    TVxMask one;
    one.AllocateBits(11, 3, 1);
    one.SetPixel(10, 2, 1);
    one.SetPixel(0, 0, 1);
    one.SetFull(true);
    auto img = MakeImage(kind, 4, 4, vx24RGB);
    ASSERT_TRUE(img);
    TVxBitmap* a = img->AlphaChannel();
    // The channel takes the mask's geometry and depth, 11 x 3 and 1-bit, not the image's 4 x 4,
    // along with the full flag, and stays marked as an alpha channel.
    a->CopyFromTVxMask(&one);
    EXPECT_EQ(a->PixelFormat(), vx1g);
    EXPECT_EQ(a->Width(), 11);
    EXPECT_TRUE(a->Pixels_vx1g(10, 2));
    EXPECT_FALSE(a->Pixels_vx1g(9, 2));
    EXPECT_TRUE(a->Full());
    EXPECT_TRUE(a->IsAlphaChannel());

    TVxMask eight;
    eight.AllocateBits(5, 2, 8);
    eight.SetPixel(4, 1, 77);
    a->CopyFromTVxMask(&eight);
    EXPECT_EQ(a->PixelFormat(), vx8g);
    EXPECT_EQ(a->Pixels_vx8(4, 1), 77);
    EXPECT_FALSE(a->Full());
    // A null mask leaves an opaque channel: every value is 255 and the flag is set.
    a->CopyFromTVxMask(nullptr);
    EXPECT_EQ(a->Pixels_vx8(0, 0), 255);
    EXPECT_TRUE(a->Full());

    TVxMask back;
    a->SetPixels_vx8(3, 1, 12);
    a->CopyToTVxMask(back);
    EXPECT_EQ(back.BitsPerPixel(), 8);
    EXPECT_EQ(back.GetPixel(3, 1), 12);
    // (2,1) still holds the 255 from the null fill.
    EXPECT_EQ(back.GetPixel(2, 1), 255);

    auto rgb = MakeImage(kind, 2, 1, vx24RGB);
    ASSERT_TRUE(rgb);
    rgb->SetPixels_vx24RGB(0, 0, TRGB{255, 255, 255});
    rgb->SetPixels_vx24RGB(1, 0, TRGB{0, 0, 200});  // red 200: (21 x 200) div 100 = 42, shr 2 = 10
    rgb->CopyToTVxMask(back);
    // White gives (21 + 71 + 8) x 255 div 100 = 255, shifted right by 2 to 63, so a colour image
    // yields mask values from 0 to 63.
    EXPECT_EQ(back.GetPixel(0, 0), 63);
    EXPECT_EQ(back.GetPixel(1, 0), 10);
    platform::SetPixelAllocationHookForTests({});
  }
}

}  // namespace vxtest

namespace vxtest {

TEST_F(BitmapAlpha, OneBitAlphaFromAMaskReadsAsOpaqueOrTransparent) {
  vx::TVxBitmap b(10, 2, vx::vx24RGB);
  b.Fill(0xFFFFFF);
  vx::TVxMask m;
  m.AllocateBits(10, 2, 1);
  m.SetPixel(9, 1, 1);
  // The mask is 1-bit, so the channel becomes vx1g and each pixel reads as fully opaque or fully
  // transparent.
  b.AlphaChannel()->CopyFromTVxMask(&m);
  EXPECT_EQ(b.Alpha(9, 1), 255);
  EXPECT_EQ(b.Alpha(8, 1), 0);
  b.SetAlpha(8, 1, 200);
  // Any non-zero alpha written to a 1-bit channel sets the bit, so 200 reads back as 255.
  EXPECT_EQ(b.Alpha(8, 1), 255);
  b.SetAlpha(9, 1, 0);
  EXPECT_EQ(b.Alpha(9, 1), 0);
  b.RemoveAlphaChannel(true, 0x000000);
  EXPECT_EQ(b.Pixels_vx24RGB(9, 1), (vx::TRGB{0, 0, 0}));
  // The opaque white pixel over black gives floor(255 x 255 / 256) = 254, and the transparent one
  // gives the background.
  EXPECT_EQ(b.Pixels_vx24RGB(8, 1), (vx::TRGB{254, 254, 254}));
}

TEST_F(BitmapAlpha, AnImageCanTakeACopyOfItsOwnAlphaChannel) {
  vx::TVxBitmap b(4, 3, vx::vx24RGB);
  b.AlphaChannel()->Fill(33);
  // Assign from its own alpha channel turns the image into vx8g holding the alpha values and
  // leaves it with no channel.
  b.Assign(*b.AlphaChannel());
  EXPECT_EQ(b.PixelFormat(), vx::vx8g);
  EXPECT_EQ(b.Pixels_vx8(3, 2), 33);
  EXPECT_FALSE(b.HasAlphaChannel());
  vx::TVxBitmap c(4, 3, vx::vx24RGB);
  c.AlphaChannel()->Fill(44);
  // AssignImage from its own channel keeps the channel, so both the pixel and its alpha read 44.
  c.AssignImage(*c.AlphaChannel());
  EXPECT_EQ(c.Pixels_vx8(0, 0), 44);
  EXPECT_EQ(c.Alpha(0, 0), 44);
}

}  // namespace vxtest
