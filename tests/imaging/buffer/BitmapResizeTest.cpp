// Size changes: the width and height setters, the canvas resize with its placement, and region moves.
#include <climits>
#include <limits>

#include "tests/imaging/buffer/PixelTestSupport.h"

namespace vxtest {

using namespace vx;

using BitmapResize = BufferTest;

namespace {

// The bytes a fill with Value gives one pixel of format f.
std::vector<uint8_t> FillPixel(TVxPixelFormat f, double Value) {
  // Fills a 1 x 1 image so expected background bytes come from Fill itself, not from a hand-coded
  // layout per format.
  TVxBitmap one(1, 1, f);
  one.Fill(Value);
  return PixelBytes(one, 0, 0);
}

// Column (row) offset of the old image on the new canvas.
int Offset(int oldSize, int newSize, int align) {
  // Align 0 pins the old image to the left or top, 1 centres it, and any other value pins it to
  // the right or bottom. Centring rounds toward zero both ways: 15 to 25 gives 5, and 15 to 10
  // gives -2, so the old image starts two columns off the canvas.
  switch (align) {
    case 0:
      return 0;
    case 1:
      return newSize >= oldSize ? (newSize - oldSize) / 2 : -((oldSize - newSize) / 2);
    default:
      return newSize - oldSize;
  }
}

}  // namespace

TEST_F(BitmapResize, CanvasResizePlacesTheOldImageAndFillsTheRest) {
  struct Size {
    int w, h;
  };
  // The sizes cover wider and taller, narrower and shorter, each mix, and 15 to 17 by 6 to 7. In
  // that last case centring splits a remainder unevenly.
  const Size sizes[] = {{25, 9}, {10, 4}, {25, 4}, {10, 9}, {17, 7}};
  for (Kind kind : kEveryKind) {
    for (TVxPixelFormat f : {vx1g, vx8g, vx24RGB, vx48RGB}) {
      // Formats that platform storage cannot hold are skipped for that kind.
      if (kind == Kind::Platform && !PlatformHolds(f)) {
        continue;
      }
      for (const Size& size : sizes) {
        for (int ha = 0; ha < 3; ++ha) {
          for (int va = 0; va < 3; ++va) {
            SCOPED_TRACE(std::string(KindName(kind)) + " format " + std::to_string(f) + " to " +
                         std::to_string(size.w) + "x" + std::to_string(size.h) + " align " +
                         std::to_string(ha) + "," + std::to_string(va));
            auto b = MakeImage(kind, 15, 6, f);
            ASSERT_TRUE(b);
            FillRandom(*b, 71);
            // Calling AlphaChannel creates the channel, so the resize must carry alpha along.
            FillRandom(*b->AlphaChannel(), 72);
            auto before = Snapshot(*b);
            auto alphaBefore = Snapshot(*b->AlphaChannel());
            // The background is a set bit for 1-bit, 200 for grey, and a colour value for the
            // rest.
            double bg = f == vx1g ? 1 : (f == vx8g ? 200 : 0x00FF80);
            // Alpha 90 fills the part of the alpha canvas that the old image does not cover.
            b->Resize(size.w, size.h, bg, 90, static_cast<TVxHAlign>(ha), static_cast<TVxVAlign>(va));
            ASSERT_EQ(b->Width(), size.w);
            ASSERT_EQ(b->Height(), size.h);
            ASSERT_TRUE(b->HasAlphaChannel());
            ASSERT_EQ(b->AlphaChannel()->Width(), size.w);
            ASSERT_EQ(b->AlphaChannel()->Height(), size.h);
            EXPECT_TRUE(IsKind(*b, kind));
            int ox = Offset(15, size.w, ha);
            int oy = Offset(6, size.h, va);
            // For 1-bit the expected background is the single byte 1, replacing what FillPixel
            // returned.
            std::vector<uint8_t> bgPixel = FillPixel(f, bg);
            if (f == vx1g) {
              bgPixel = {1};
            }
            for (int y = 0; y < size.h; ++y) {
              for (int x = 0; x < size.w; ++x) {
                // Each canvas position maps back into the old image. Positions outside the old 15
                // x 6 must show the background.
                int sx = x - ox;
                int sy = y - oy;
                bool old = sx >= 0 && sx < 15 && sy >= 0 && sy < 6;
                ASSERT_EQ(PixelBytes(*b, x, y), old ? PixelBytes(*before, sx, sy) : bgPixel) << x << "," << y;
                ASSERT_EQ(b->Alpha(x, y), old ? alphaBefore->Pixels_vx8(sx, sy) : 90) << x << "," << y;
              }
            }
            // Clears any allocation hook so the next case starts without one.
            platform::SetPixelAllocationHookForTests({});
          }
        }
      }
    }
  }
}

// Sizes no canvas can have change nothing: a negative side used to overflow the offsets and leave a
// 0 x -2147483648 image behind, which the next resize emptied.
TEST_F(BitmapResize, ImpossibleCanvasSizesLeaveTheImageAsItWas) {
  // Lifting the pixel limit lets the later cases reach the row-length and byte checks instead.
  constexpr uint64_t kNoPixelLimit = std::numeric_limits<uint64_t>::max();
  struct Case {
    int w, h;
    uint64_t maxPixels;
    const char* why;
  };
  const Case cases[] = {
      {INT_MIN, INT_MIN, kDefaultMaxImagePixels, "both sides the most negative"},
      {-1, 23, kDefaultMaxImagePixels, "negative width"},
      {37, -5, kDefaultMaxImagePixels, "negative height"},
      {INT_MIN, 10, kDefaultMaxImagePixels, "negative width, growing height"},
      {70000, 70000, kDefaultMaxImagePixels, "past the pixel limit"},
      {INT_MAX, INT_MAX, kDefaultMaxImagePixels, "pixel count past 64 bits of int"},
      {INT_MAX, INT_MAX, kNoPixelLimit, "row length times height overflows 64 bits"},
      {1 << 22, 1 << 20, kNoPixelLimit, "past the byte limit"},
  };
  for (TVxPixelFormat f : {vx1g, vx24RGB, vx48RGB}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.why) + ", format " + std::to_string(f));
      TVxBitmap b(37, 23, f);
      FillRandom(b, 5);
      FillRandom(*b.AlphaChannel(), 6);
      const std::vector<uint8_t> before = AllBytes(b);
      const std::vector<uint8_t> alphaBefore = AllBytes(*b.AlphaChannel());
      // The limit is changed only around this resize and restored at once, so the follow-up resize
      // runs under the default.
      SetMaxImagePixels(c.maxPixels);
      b.Resize(c.w, c.h, 0, 255, vxhCenter, vxvCenter);
      SetMaxImagePixels(kDefaultMaxImagePixels);
      ASSERT_EQ(std::make_pair(b.Width(), b.Height()), std::make_pair(37, 23));
      EXPECT_EQ(AllBytes(b), before);
      EXPECT_EQ(AllBytes(*b.AlphaChannel()), alphaBefore);
      // And the image still resizes normally afterwards.
      b.Resize(40, 25, 0, 255, vxhLeft, vxvTop);
      ASSERT_EQ(std::make_pair(b.Width(), b.Height()), std::make_pair(40, 25));
      EXPECT_EQ(std::make_pair(b.AlphaChannel()->Width(), b.AlphaChannel()->Height()),
                std::make_pair(40, 25));
    }
  }
}

// A new size whose pixels cannot be had keeps the old image instead of losing it: the setters, and the
// canvas resize also when only the alpha channel's canvas is refused.
TEST_F(BitmapResize, SizesThatCannotBeAllocatedKeepTheImage) {
  for (Kind kind : kEveryKind) {
    SCOPED_TRACE(KindName(kind));
    auto b = MakeImage(kind, 37, 23, vx24RGB);
    ASSERT_TRUE(b);
    FillRandom(*b, 7);
    const std::vector<uint8_t> before = AllBytes(*b);
    // A limit of exactly 37 x 23 pixels keeps the current image but refuses both larger sizes.
    SetMaxImagePixels(37 * 23);
    b->SetWidth(50);
    b->SetHeight(30);
    SetMaxImagePixels(kDefaultMaxImagePixels);
    ASSERT_EQ(std::make_pair(b->Width(), b->Height()), std::make_pair(37, 23));
    EXPECT_EQ(AllBytes(*b), before);
    EXPECT_TRUE(IsKind(*b, kind));
    platform::SetPixelAllocationHookForTests({});
  }
  // Disk fallback is off, so a refused memory request cannot be met by a file.
  GetGlobalSettings().SetAutoLocateOnDisk(false);
  // 24-bit 50 x 30 asks 4688 bytes, its 8-bit alpha channel 1688.
  for (uint64_t refusedBelow : {uint64_t{3000}, std::numeric_limits<uint64_t>::max()}) {
    SCOPED_TRACE("memory refused below " + std::to_string(refusedBelow));
    TVxBitmap b(37, 23, vx24RGB);
    FillRandom(b, 8);
    FillRandom(*b.AlphaChannel(), 9);
    const std::vector<uint8_t> before = AllBytes(b);
    const std::vector<uint8_t> alphaBefore = AllBytes(*b.AlphaChannel());
    // A true result refuses the request. With 3000, only the 1688-byte alpha canvas is refused and
    // the 4688-byte image canvas passes. With the maximum, every request is refused.
    platform::SetPixelAllocationHookForTests(
        [refusedBelow](uint64_t bytes, platform::PixelMemoryKind, platform::PixelMemoryUse) {
          return bytes < refusedBelow;
        });
    b.Resize(50, 30, 0, 255, vxhCenter, vxvCenter);
    platform::SetPixelAllocationHookForTests({});
    ASSERT_EQ(std::make_pair(b.Width(), b.Height()), std::make_pair(37, 23));
    EXPECT_EQ(AllBytes(b), before);
    EXPECT_EQ(AllBytes(*b.AlphaChannel()), alphaBefore);
  }
  // Restores disk fallback for later tests.
  GetGlobalSettings().SetAutoLocateOnDisk(true);
}

TEST_F(BitmapResize, WiderCentredCanvasGetsEqualBlackBandsAndOpaqueAlpha) {
  TVxBitmap b(20, 5, vx24RGB);
  b.Fill(0xFFFFFF);
  b.AlphaChannel()->Fill(255);
  // Going from 20 to 30 centred gives (30 − 20) / 2 = 5 black columns on each side, with white at
  // columns 5 to 24.
  b.Resize(30, 5, 0, 255, vxhCenter, vxvTop);
  for (int x = 0; x < 30; ++x) {
    TRGB want = x < 5 || x >= 25 ? TRGB{0, 0, 0} : TRGB{255, 255, 255};
    ASSERT_EQ(b.Pixels_vx24RGB(x, 2), want) << x;
  }
  // The new bands get alpha 255, so the channel stays fully opaque.
  EXPECT_TRUE(b.AlphaChannel()->Full());
  EXPECT_EQ(b.Alpha(0, 0), 255);
}

TEST_F(BitmapResize, WidthAndHeightSettersKeepTheOverlapPaletteAndAlpha) {
  for (Kind kind : kEveryKind) {
    SCOPED_TRACE(KindName(kind));
    auto b = MakeImage(kind, 12, 8, vx8p);
    ASSERT_TRUE(b);
    FillRandom(*b, 81);
    for (int i = 0; i < 256; ++i) {
      b->SetPalette(i, TRGB{static_cast<uint8_t>(i), 1, 2});
    }
    FillRandom(*b->AlphaChannel(), 82);
    // Sets the full flag so the check below shows that the setters clear it.
    b->SetFull(true);
    auto before = Snapshot(*b);
    auto alphaBefore = Snapshot(*b->AlphaChannel());
    b->SetWidth(7);
    b->SetHeight(11);
    EXPECT_TRUE(IsKind(*b, kind));
    ASSERT_EQ(b->Width(), 7);
    ASSERT_EQ(b->Height(), 11);
    EXPECT_FALSE(b->Full());
    ASSERT_EQ(b->PaletteLength(), 256);
    EXPECT_EQ(b->GetPalette(200), (TRGB{200, 1, 2}));
    ASSERT_EQ(b->AlphaChannel()->Width(), 7);
    ASSERT_EQ(b->AlphaChannel()->Height(), 11);
    EXPECT_TRUE(b->AlphaChannel()->IsAlphaChannel());
    // Only the overlap is compared: 7 columns by the old 8 rows. Rows 8 to 10 are new.
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 7; ++x) {
        ASSERT_EQ(b->Pixels_vx8(x, y), before->Pixels_vx8(x, y)) << x << "," << y;
        ASSERT_EQ(b->Alpha(x, y), alphaBefore->Pixels_vx8(x, y)) << x << "," << y;
      }
    }
    platform::SetPixelAllocationHookForTests({});
  }
}

TEST_F(BitmapResize, SettersOnAnImageWithoutPixelsOnlyStoreTheNumber) {
  TVxBitmap b;
  // With no pixels the setters only record the number, and no format is chosen.
  b.SetWidth(10);
  EXPECT_EQ(b.Width(), 10);
  EXPECT_TRUE(b.IsEmpty());
  b.SetHeight(5);
  EXPECT_EQ(b.Height(), 5);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.PixelFormat(), vxnull);
}

TEST_F(BitmapResize, MoveRegionWithAndWithoutFillingTheSource) {
  struct Case {
    int x1, y1, x2, y2, dx, dy;
    bool fill;
  };
  // dx and dy are where the source's top-left corner lands. Coordinates are inclusive, and x2 < x1
  // makes the source empty.
  const Case cases[] = {
      {2, 1, 9, 5, 5, 3, true},                                // overlapping, down and right
      {5, 3, 12, 7, 1, 0, true},                               // overlapping, up and left
      {2, 1, 9, 5, 5, 3, false},  {-3, 0, 4, 2, 10, 6, true},  // clipped source: the corner moves with it
      {0, 0, 3, 3, -2, -2, true},                              // partly off the image
      {4, 4, 3, 3, 0, 0, true},                                // empty
  };
  for (Kind kind : kEveryKind) {
    for (TVxPixelFormat f : {vx1g, vx24RGB}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(KindName(kind)) + " format " + std::to_string(f) + " from " +
                     std::to_string(c.x1) + "," + std::to_string(c.y1) + " to " + std::to_string(c.dx) + "," +
                     std::to_string(c.dy) + (c.fill ? " fill" : ""));
        auto b = MakeImage(kind, 16, 10, f);
        ASSERT_TRUE(b);
        FillRandom(*b, 91);
        auto before = Snapshot(*b);
        double bg = f == vx1g ? 0 : 0x0A0B0C;
        std::vector<uint8_t> bgPixel = f == vx1g ? std::vector<uint8_t>{0} : FillPixel(f, bg);
        b->MoveRegion(c.x1, c.y1, c.x2, c.y2, c.dx, c.dy, bg, c.fill);
        // The source is clipped to the 16 x 10 image, and the corner moves by the amount cut off.
        // For example, x1 = -3 clips to 0 and dx moves from 10 to 13.
        int x1 = std::max(c.x1, 0);
        int y1 = std::max(c.y1, 0);
        int dx = c.dx + (x1 - c.x1);
        int dy = c.dy + (y1 - c.y1);
        int x2 = std::min(c.x2, 15);
        int y2 = std::min(c.y2, 9);
        for (int y = 0; y < 10; ++y) {
          for (int x = 0; x < 16; ++x) {
            std::vector<uint8_t> want = PixelBytes(*before, x, y);
            bool inSource = x >= x1 && x <= x2 && y >= y1 && y <= y2;
            // With filling, the source area first takes the background. The moved copy is laid
            // over it, so where the two overlap the moved pixels win.
            if (c.fill && inSource) {
              want = bgPixel;
            }
            // Destination (x, y) reads source (x − dx + x1, y − dy + y1). An empty source moves
            // nothing.
            int sx = x - dx + x1;
            int sy = y - dy + y1;
            if (x2 >= x1 && y2 >= y1 && sx >= x1 && sx <= x2 && sy >= y1 && sy <= y2) {
              want = PixelBytes(*before, sx, sy);
            }
            ASSERT_EQ(PixelBytes(*b, x, y), want) << x << "," << y;
          }
        }
        platform::SetPixelAllocationHookForTests({});
      }
    }
  }
}

}  // namespace vxtest
