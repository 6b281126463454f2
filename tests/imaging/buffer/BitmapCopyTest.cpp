// Rectangle copies, alpha merges and whole-image assignment across storage kinds and formats.
#include "tests/imaging/buffer/PixelTestSupport.h"

namespace vxtest {

using namespace vx;

using BitmapCopy = BufferTest;

namespace {

// Source start (sx, sy), destination start (dx, dy) and size (w, h), in the order CopyRectTo and
// MergeAlphaRectTo take them.
struct Rect {
  int sx, sy, dx, dy, w, h;
};

}  // namespace

// Each case pairs the call's arguments with the rectangle left after clipping. Every destination
// pixel inside that rectangle must equal the source pixel it maps from, and every other pixel must
// keep its old value. The fifth row shows the order of clipping: DstY -1 first moves SrcY from -3
// to -2 and cuts the height to 3, and only then is the negative SrcY raised to 0 without shrinking
// anything, which gives {0, 0, 0, 0, 4, 3}.
TEST_F(BitmapCopy, CopyRectToClipsByItsRulesOnEveryKind) {
  // Source 10 x 8, destination 12 x 6.
  struct Case {
    Rect args;
    bool copies;
    Rect expected;
  };
  // In the first row, DstX -3 moves the source start to 3 and the destination start to 0. The
  // width becomes min(10 - 3, 12) = 7 and the height min(8, 6) = 6. In the third row the width is
  // min(10 - 5, 12 - 9) = 3. With no copy the expected rectangle is empty, so every pixel must
  // keep its snapshot bytes.
  const Case cases[] = {
      {{0, 0, -3, 0, 10, 10}, true, {3, 0, 0, 0, 7, 6}},  // negative DstX moves the source start
      {{2, 1, 4, 2, 5, 3}, true, {2, 1, 4, 2, 5, 3}},
      {{5, 0, 9, 0, 10, 10}, true, {5, 0, 9, 0, 3, 6}},  // cut to both images
      {{-2, 0, 1, 1, 4, 4}, true, {0, 0, 1, 1, 4, 4}},   // negative SrcX starts at 0
      {{0, -3, 0, -1, 4, 4}, true, {0, 0, 0, 0, 4, 3}},
      {{0, 0, 12, 0, 5, 5}, false, {}},  // beyond the right edge: nothing
      {{0, 0, 0, 6, 5, 5}, false, {}},   // beyond the bottom edge: nothing
      {{10, 0, 0, 0, 5, 5}, false, {}},  // source start beyond its right edge
      {{0, 8, 0, 0, 5, 5}, false, {}},   // source start beyond its bottom edge
      {{3, 3, 2, 2, 0, 4}, false, {}},
      {{1, 2, 3, 1, -5, 4}, false, {}},
  };
  for (Kind kind : kEveryKind) {
    for (TVxPixelFormat f : {vx1g, vx8g, vx24RGB, vx48RGB, vx32RGB}) {
      // Platform storage is tried only with formats it can hold; the other kinds run all five
      // formats.
      if (kind == Kind::Platform && !PlatformHolds(f)) {
        continue;
      }
      for (const Case& c : cases) {
        const Rect& a = c.args;
        SCOPED_TRACE(std::string(KindName(kind)) + " format " + std::to_string(f) + " args " +
                     std::to_string(a.sx) + "," + std::to_string(a.sy) + "," + std::to_string(a.dx) + "," +
                     std::to_string(a.dy) + "," + std::to_string(a.w) + "," + std::to_string(a.h));
        auto src = MakeImage(kind, 10, 8, f);
        auto dst = MakeImage(kind, 12, 6, f);
        ASSERT_TRUE(src && dst);
        FillRandom(*src, 11);
        FillRandom(*dst, 12);
        auto before = Snapshot(*dst);
        src->CopyRectTo(*dst, a.sx, a.sy, a.dx, a.dy, a.w, a.h);
        const Rect& e = c.expected;
        for (int y = 0; y < 6; ++y) {
          for (int x = 0; x < 12; ++x) {
            bool inside = c.copies && x >= e.dx && x < e.dx + e.w && y >= e.dy && y < e.dy + e.h;
            std::vector<uint8_t> want =
                inside ? PixelBytes(*src, x - e.dx + e.sx, y - e.dy + e.sy) : PixelBytes(*before, x, y);
            ASSERT_EQ(PixelBytes(*dst, x, y), want) << x << "," << y;
          }
        }
        platform::SetPixelAllocationHookForTests({});
      }
    }
  }
}

// An empty source leaves the destination's pixels alone, and an empty destination is not allocated
// by the copy, so it stays empty.
TEST_F(BitmapCopy, CopyRectToOnEmptyImagesCopiesNothing) {
  TVxBitmap empty;
  TVxBitmap dst(4, 4, vx8g);
  dst.Fill(7);
  empty.CopyRectTo(dst, 0, 0, 0, 0, 4, 4);
  EXPECT_EQ(dst.Pixels_vx8(0, 0), 7);
  TVxBitmap src(4, 4, vx8g);
  src.Fill(9);
  src.CopyRectTo(empty, 0, 0, 0, 0, 4, 4);
  EXPECT_TRUE(empty.IsEmpty());
}

// Each rectangle starts at an offset that is not a multiple of 8 in at least one image, and three
// of them run past the 29-pixel width of the destination, so runs that start and end inside bytes
// are tested together with clipping. The reference result is the same copy done on 8-bit versions
// of both images and then converted back to one bit, and the whole buffers must match byte for
// byte.
TEST_F(BitmapCopy, OneBitRunsAtOddOffsetsMatchTheSameCopyInEightBits) {
  const Rect rects[] = {{3, 1, 11, 2, 19, 6}, {13, 0, 0, 0, 20, 9}, {0, 2, 5, 0, 29, 7},
                        {7, 0, 7, 4, 22, 9},  {1, 3, 27, 1, 10, 5}, {9, 0, 1, 0, 1, 9}};
  for (Kind kind : kEveryKind) {
    for (const Rect& r : rects) {
      SCOPED_TRACE(std::string(KindName(kind)) + " rect " + std::to_string(r.sx) + "->" +
                   std::to_string(r.dx) + " width " + std::to_string(r.w));
      auto src = MakeImage(kind, 37, 9, vx1g);
      auto dst = MakeImage(kind, 29, 11, vx1g);
      ASSERT_TRUE(src && dst);
      FillRandom(*src, 21);
      FillRandom(*dst, 22);
      TVxBitmap src8, dst8, back;
      OneBitToEight(*src, src8);
      OneBitToEight(*dst, dst8);
      src->CopyRectTo(*dst, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
      src8.CopyRectTo(dst8, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
      EightToOneBit(dst8, back);
      EXPECT_EQ(AllBytes(*dst), AllBytes(back));
      platform::SetPixelAllocationHookForTests({});
    }
  }
}

// Only the pair one-bit into 24-bit RGB converts: a set bit becomes 255 in all three channels and
// a clear bit becomes 0. Grey into RGB and RGB into grey leave the destination as it was, which is
// checked at the first pixel.
TEST_F(BitmapCopy, OneBitIntoRgbBecomesGreyAndOtherPairsCopyNothing) {
  TVxBitmap bits(9, 2, vx1g);
  FillRandom(bits, 3);
  TVxBitmap rgb(9, 2, vx24RGB);
  rgb.Fill(0x123456);
  bits.CopyRectTo(rgb, 0, 0, 0, 0, 9, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 9; ++x) {
      uint8_t v = bits.Pixels_vx1g(x, y) ? 255 : 0;
      ASSERT_EQ(rgb.Pixels_vx24RGB(x, y), (TRGB{v, v, v})) << x << "," << y;
    }
  }
  TVxBitmap grey(9, 2, vx8g);
  grey.Fill(0);
  rgb.Fill(0x123456);
  grey.CopyRectTo(rgb, 0, 0, 0, 0, 9, 2);
  EXPECT_EQ(rgb.Pixels_vx24RGB(0, 0), (TRGB{0x12, 0x34, 0x56}));
  rgb.CopyRectTo(grey, 0, 0, 0, 0, 9, 2);
  EXPECT_EQ(grey.Pixels_vx8(0, 0), 0);
}

// Source and destination are the same image and the rectangles overlap: moved down and right,
// moved up and left, and moved one column right on the same rows. Expected values come from the
// snapshot, so a pixel read after the copy had already overwritten it shows up as a mismatch.
TEST_F(BitmapCopy, CopyWithinOneImageReadsEachRowBeforeOverwritingIt) {
  for (Kind kind : kEveryKind) {
    for (TVxPixelFormat f : {vx1g, vx24RGB}) {
      for (Rect r : {Rect{0, 0, 3, 2, 20, 12}, Rect{3, 2, 0, 0, 20, 12}, Rect{1, 0, 2, 0, 20, 12}}) {
        SCOPED_TRACE(std::string(KindName(kind)) + " format " + std::to_string(f) + " to " +
                     std::to_string(r.dx) + "," + std::to_string(r.dy));
        auto b = MakeImage(kind, 23, 14, f);
        ASSERT_TRUE(b);
        FillRandom(*b, 4);
        auto before = Snapshot(*b);
        b->CopyRectTo(*b, r.sx, r.sy, r.dx, r.dy, r.w, r.h);
        for (int y = 0; y < 14; ++y) {
          for (int x = 0; x < 23; ++x) {
            bool inside = x >= r.dx && x < r.dx + r.w && y >= r.dy && y < r.dy + r.h;
            auto want =
                inside ? PixelBytes(*before, x - r.dx + r.sx, y - r.dy + r.sy) : PixelBytes(*before, x, y);
            ASSERT_EQ(PixelBytes(*b, x, y), want) << x << "," << y;
          }
        }
        platform::SetPixelAllocationHookForTests({});
      }
    }
  }
}

// Inside the clipped rectangle, MergeAlphaRectTo writes the larger of the two alpha values;
// destination alpha outside it stays as it was.
TEST_F(BitmapCopy, MergeAlphaTakesTheLargerValue) {
  for (Kind kind : kEveryKind) {
    SCOPED_TRACE(KindName(kind));
    auto src = MakeImage(kind, 8, 6, vx24RGB);
    auto dst = MakeImage(kind, 7, 5, vx24RGB);
    ASSERT_TRUE(src && dst);
    FillRandom(*src->AlphaChannel(), 31);
    FillRandom(*dst->AlphaChannel(), 32);
    auto sa = Snapshot(*src->AlphaChannel());
    auto da = Snapshot(*dst->AlphaChannel());
    // DstX -2 moves the source start to column 3.
    src->MergeAlphaRectTo(*dst, 1, 0, -2, 1, 6, 9);
    // Clipping traced: the width becomes min(6 - 2, 8 - 3, 7) = 4, which covers destination
    // columns 0 to 3. DstY 1 leaves room for 5 - 1 = 4 rows, so destination rows 1 to 4 read
    // source rows 0 to 3.
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        uint8_t want = da->Pixels_vx8(x, y);
        if (x < 4 && y >= 1) {
          want = std::max(want, sa->Pixels_vx8(x + 3, y - 1));
        }
        ASSERT_EQ(dst->Alpha(x, y), want) << x << "," << y;
      }
    }
    // Without alpha channels both become opaque, so the result is 255.
    auto plainSrc = MakeImage(kind, 4, 4, vx24RGB);
    auto plainDst = MakeImage(kind, 4, 4, vx24RGB);
    ASSERT_TRUE(plainSrc && plainDst);
    plainSrc->MergeAlphaRectTo(*plainDst, 0, 0, 0, 0, 4, 4);
    EXPECT_TRUE(plainDst->HasAlphaChannel());
    EXPECT_EQ(plainDst->Alpha(3, 3), 255);
    platform::SetPixelAllocationHookForTests({});
  }
}

// This runs every pair of storage kinds, with four formats including a palette one, both with and
// without alpha. The destination starts as a small 8-bit grey image that has its own alpha. After
// Assign it must hold the source's pixels, palette, alpha and display settings while keeping its
// own storage kind.
TEST_F(BitmapCopy, AssignCopiesEverythingBetweenEveryPairOfKinds) {
  for (Kind from : kEveryKind) {
    for (Kind to : kEveryKind) {
      for (TVxPixelFormat f : {vx1g, vx8p, vx24RGB, vx32RGB}) {
        for (bool withAlpha : {false, true}) {
          SCOPED_TRACE(std::string(KindName(from)) + " -> " + KindName(to) + " format " + std::to_string(f) +
                       (withAlpha ? " with alpha" : ""));
          auto src = MakeImage(from, 21, 13, f);
          ASSERT_TRUE(src);
          FillRandom(*src, 41);
          if (f == vx8p) {
            // Each palette entry differs, and only 77 are marked as used, so the used count is
            // checked apart from the table itself.
            for (int i = 0; i < 256; ++i) {
              src->SetPalette(i, TRGB{static_cast<uint8_t>(i), 3, static_cast<uint8_t>(255 - i)});
            }
            src->SetPaletteUsed(77);
          }
          if (withAlpha) {
            FillRandom(*src->AlphaChannel(), 42);
          }
          src->SetBlackValue(3);
          src->SetWhiteValue(250);
          src->SetContrast(12);
          src->SetChannelOffset(2, -5);
          src->SetEnableChannelOffset(true);
          src->SetDefaultDitherMethod(vxOrdered);
          src->SetFull(true);
          auto dst = MakeImage(to, 5, 5, vx8g);
          ASSERT_TRUE(dst);
          FillRandom(*dst->AlphaChannel(), 43);  // an alpha channel the copy must drop or replace
          dst->Assign(*src);
          EXPECT_EQ(FirstDifference(*dst, *src), "");
          EXPECT_TRUE(IsKind(*dst, to));
          EXPECT_EQ(dst->PaletteLength(), src->PaletteLength());
          for (int i = 0; i < src->PaletteLength(); ++i) {
            ASSERT_EQ(dst->GetPalette(i), src->GetPalette(i)) << i;
          }
          // Formats without a palette are expected to report 256 used entries.
          EXPECT_EQ(dst->PaletteUsed(), f == vx8p ? 77 : 256);
          EXPECT_EQ(dst->HasAlphaChannel(), withAlpha);
          if (withAlpha) {
            EXPECT_EQ(FirstDifference(*dst->AlphaChannel(), *src->AlphaChannel()), "");
            // The copied alpha channel is never kept in a platform bitmap, whatever the
            // destination's kind.
            EXPECT_NE(dst->AlphaChannel()->Location(), vxTBitmap);
          }
          EXPECT_TRUE(dst->Full());
          EXPECT_EQ(dst->BlackValue(), 3);
          EXPECT_EQ(dst->WhiteValue(), 250);
          EXPECT_EQ(dst->Contrast(), 12);
          EXPECT_EQ(dst->ChannelOffset(2), -5);
          EXPECT_TRUE(dst->EnableChannelOffset());
          EXPECT_EQ(dst->DefaultDitherMethod(), vxOrdered);
          platform::SetPixelAllocationHookForTests({});
        }
      }
    }
  }
}

// Both row origins are run. The temporary-file destination must end up with the source's origin
// and pixels, including a row written through GetScanLine just before the copy.
TEST_F(BitmapCopy, AssignBetweenTemporaryFilesCopiesTheFileAndKeepsTheOrigin) {
  for (TVxBitmapOrigin origin : {vxboBOTTOMLEFT, vxboTOPLEFT}) {
    SCOPED_TRACE(origin);
    TVxBitmap src;
    src.SetOrigin(origin);
    src.SetLocation(Steer(src, Kind::File));
    ASSERT_TRUE(src.Allocate(33, 17, vx24RGB));
    FillRandom(src, 51);
    // A row still mapped for writing must reach the copy.
    src.GetScanLine(16)[0] = 0xAB;
    TVxBitmap dst;
    dst.SetLocation(Steer(dst, Kind::File));
    dst.Assign(src);
    ASSERT_TRUE(IsKind(dst, Kind::File));
    EXPECT_EQ(dst.Origin(), origin);
    EXPECT_EQ(FirstDifference(dst, src), "");
    EXPECT_EQ(dst.GetScanLine(16)[0], 0xAB);
    // Into memory with the other origin: the image stays the right way up.
    TVxBitmap mem;
    mem.SetOrigin(origin == vxboTOPLEFT ? vxboBOTTOMLEFT : vxboTOPLEFT);
    mem.SetLocation(Steer(mem, Kind::Block));
    mem.Assign(src);
    EXPECT_EQ(mem.Origin(), origin);
    EXPECT_EQ(FirstDifference(mem, src), "");
  }
}

// An empty source does not clear a platform bitmap, which keeps its 3 x 3 pixels, but it does
// empty a memory bitmap.
TEST_F(BitmapCopy, AssignOfEmptyAndOfFormatsAPlatformBitmapCannotHold) {
  TVxBitmap empty;
  TVxBitmap platformDst;
  platformDst.SetLocation(vxTBitmap);
  ASSERT_TRUE(platformDst.Allocate(3, 3, vx24RGB));
  platformDst.Fill(0x010203);
  platformDst.Assign(empty);
  EXPECT_EQ(platformDst.Width(), 3);
  EXPECT_EQ(platformDst.Pixels_vx24RGB(2, 2), (TRGB{1, 2, 3}));

  TVxBitmap memDst(3, 3, vx24RGB);
  memDst.Assign(empty);
  EXPECT_TRUE(memDst.IsEmpty());

  // 16-bit grey lives in a platform bitmap as its high bytes.
  TVxBitmap grey16(4, 2, vx16g);
  grey16.Fill(0x1234);
  // 0x1234 keeps only its high byte, 0x12, and becomes 8-bit grey in platform storage.
  platformDst.Assign(grey16);
  EXPECT_EQ(platformDst.Location(), vxTBitmap);
  EXPECT_EQ(platformDst.PixelFormat(), vx8g);
  EXPECT_EQ(platformDst.Pixels_vx8(3, 1), 0x12);

  // A float image does not fit a platform bitmap: it is kept in memory rather than lost.
  TVxBitmap floats(4, 2, vx32f);
  floats.Fill(0.25);
  // Assign moves the destination out of platform storage, so the float pixels keep their exact
  // value of 0.25.
  platformDst.Assign(floats);
  EXPECT_EQ(platformDst.PixelFormat(), vx32f);
  EXPECT_NE(platformDst.Location(), vxTBitmap);
  EXPECT_EQ(platformDst.Pixels_vx32f(3, 1), 0.25f);
}

// AssignImage copies pixels and palette but nothing more. The destination keeps the same alpha
// channel object with its own values (99, not the source's 10), and Full stays false although the
// source set it.
TEST_F(BitmapCopy, AssignImageKeepsTheOwnAlphaChannel) {
  for (Kind kind : kEveryKind) {
    SCOPED_TRACE(KindName(kind));
    auto src = MakeImage(kind, 6, 4, vx8p);
    auto dst = MakeImage(kind, 3, 3, vx24RGB);
    ASSERT_TRUE(src && dst);
    FillRandom(*src, 61);
    src->SetPalette(5, TRGB{9, 8, 7});
    src->AlphaChannel()->Fill(10);
    src->SetFull(true);
    dst->AlphaChannel()->Fill(99);
    TVxBitmap* own = dst->AlphaChannel();
    dst->SetBitAlignment(32);
    dst->AssignImage(*src);
    EXPECT_EQ(FirstDifference(*dst, *src), "");
    EXPECT_EQ(dst->GetPalette(5), (TRGB{9, 8, 7}));
    EXPECT_EQ(dst->AlphaChannel(), own);
    EXPECT_EQ(dst->AlphaChannel()->Pixels_vx8(0, 0), 99);
    EXPECT_FALSE(dst->Full());
    // An empty source changes nothing.
    TVxBitmap empty;
    dst->AssignImage(empty);
    EXPECT_EQ(dst->Width(), 6);
    platform::SetPixelAllocationHookForTests({});
  }
}

}  // namespace vxtest

namespace vxtest {

// Each row of the 24-bit platform bitmap holds 9 bytes set to 10 * y + i. Pixel (2, 1) is bytes 6
// to 8 of row 1, that is 16, 17 and 18, and these must come through in the same order.
TEST_F(BitmapCopy, AssignFromAPlatformBitmapCopiesItsPixels) {
  vx::platform::PlatformBitmap pb;
  ASSERT_TRUE(pb.SetBitsPerPixel(24));
  ASSERT_TRUE(pb.SetSize(3, 2));
  for (int y = 0; y < 2; ++y) {
    for (int i = 0; i < 9; ++i) {
      pb.ScanLine(y)[i] = static_cast<uint8_t>(10 * y + i);
    }
  }
  vx::TVxBitmap b;
  b.Assign(pb);
  ASSERT_EQ(b.Width(), 3);
  ASSERT_EQ(b.PixelFormat(), vx::vx24RGB);
  EXPECT_EQ(b.Pixels_vx24RGB(2, 1), (vx::TRGB{16, 17, 18}));
}

}  // namespace vxtest
