// Drawing one image into another: clipping, blending arithmetic, alpha, every source format, tables and
// canvases.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/operations/render/Render.h"

namespace {

using namespace vx;

// This builds a TRGB from red, green, blue, swapping into TRGB's blue-first brace order.
TRGB Rgb(int r, int g, int b) {
  return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
}

// Red is x and green is y, so any pixel reveals its source coordinates, up to 256 each.
TVxBitmap* Patterned(TVxBitmap& b, int w, int h) {
  b.Allocate(w, h, vx24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.SetPixels_vx24RGB(x, y, Rgb(x, y, (x * 7 + y * 13) & 255));
    }
  }
  return &b;
}

TEST(Render, ClipsANegativeOffsetToBothImages) {
  TVxBitmap src, dst(50, 50, vx24RGB);
  Patterned(src, 100, 100);
  dst.Fill(0);
  // At offset (-10, -10) the first ten source rows and columns fall off the top left. The 50 x 50
  // destination then cuts off the rest, so destination (x, y) holds source (x + 10, y + 10).
  RenderToTVxBitmapEx(src, dst, -10, -10, 100, 100, 0, 0, 100, 100, 255, rfNone, vxlNormal, 1.0);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 50; ++x) {
      ASSERT_EQ(dst.Pixels_vx24RGB(x, y), src.Pixels_vx24RGB(x + 10, y + 10)) << x << "," << y;
    }
  }
}

TEST(Render, DegenerateRectanglesDrawNothing) {
  TVxBitmap src, dst(8, 8, vx24RGB);
  Patterned(src, 8, 8);
  // Each row lists the destination x, y, width, height, then the source x, y, width, height. The
  // rows cover zero width, zero source height, and positions entirely right of, below and left of
  // the destination. They also cover a source starting at its right edge and a negative source
  // width.
  for (auto args : std::vector<std::vector<int>>{{0, 0, 0, 8, 0, 0, 8, 8},
                                                 {0, 0, 8, 8, 0, 0, 8, 0},
                                                 {8, 0, 8, 8, 0, 0, 8, 8},
                                                 {0, 8, 8, 8, 0, 0, 8, 8},
                                                 {-8, 0, 8, 8, 0, 0, 8, 8},
                                                 {0, 0, 8, 8, 8, 0, 8, 8},
                                                 {0, 0, 8, 8, 0, 0, -3, 8}}) {
    // The colour value 0x010203 is red 3, green 2, blue 1. Any pixel still holding it afterwards
    // was not drawn.
    dst.Fill(0x010203);
    RenderToTVxBitmapEx(src, dst, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], 255,
                        rfNone, vxlNormal, 1.0);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(dst.Pixels_vx24RGB(x, y), Rgb(3, 2, 1)) << args[0] << " " << args[6];
      }
    }
  }
  // Only 24-bit destinations are drawn on.
  TVxBitmap grey(8, 8, vx8g);
  grey.Fill(9);
  RenderToTVxBitmapEx(src, grey, 0, 0, 8, 8, 0, 0, 8, 8, 255, rfNone, vxlNormal, 1.0);
  // The 8-bit grey destination keeps its fill of 9.
  EXPECT_EQ(grey.Pixels_vx8(3, 3), 9);
}

TEST(Render, TransparencyAndOpacityBlendWithFloorDivision) {
  TVxBitmap src(1, 1, vx24RGB), dst(1, 1, vx24RGB);
  src.SetPixels_vx24RGB(0, 0, Rgb(101, 0, 200));
  struct Case {
    int transparency;
    double opacity;
    TRGB want;
  } cases[] = {
      // d + floor (128 (s - d) / 256): exactly halfway rounded down, also for a falling channel.
      {128, 1.0, Rgb(50, 50, 150)},
      // F = Trunc (0.5 x 255) = 127.
      {255, 0.5, Rgb(50, 50, 149)},
      {0, 1.0, Rgb(0, 101, 100)},
      {255, 1.0, Rgb(101, 0, 200)},
  };
  // The second case traced: F is 127, so blue is 100 + floor(127 x 100 / 256) = 100 + 49 = 149.
  // Green is 101 + floor(-12827 / 256) = 101 - 51 = 50.
  for (const Case& c : cases) {
    // The destination is reset before every case, because each draw writes into it.
    dst.SetPixels_vx24RGB(0, 0, Rgb(0, 101, 100));
    RenderToTVxBitmapEx(src, dst, 0, 0, 1, 1, 0, 0, 1, 1, c.transparency, rfNone, vxlNormal, c.opacity);
    EXPECT_EQ(dst.Pixels_vx24RGB(0, 0), c.want) << c.transparency << " " << c.opacity;
  }
}

TEST(Render, AlphaChannelWeighsEachPixel) {
  TVxBitmap src(3, 1, vx24RGB), dst(3, 1, vx24RGB);
  src.Fill(0xC8C8C8);  // 200
  src.SetAlpha(0, 0, 0);
  src.SetAlpha(1, 0, 255);
  src.SetAlpha(2, 0, 128);
  dst.Fill(0x646464);  // 100
  RenderToTVxBitmapEx(src, dst, 0, 0, 3, 1, 0, 0, 3, 1, 255, rfNone, vxlNormal, 1.0);
  EXPECT_EQ(dst.Pixels_vx24RGB(0, 0), Rgb(100, 100, 100));  // invisible
  EXPECT_EQ(dst.Pixels_vx24RGB(1, 0), Rgb(199, 199, 199));  // one step short of the source
  // Alpha 255 is used as a weight of 255 / 256: 100 + floor(255 x 100 / 256) = 199. Alpha 128
  // gives 100 + 50 = 150.
  EXPECT_EQ(dst.Pixels_vx24RGB(2, 0), Rgb(150, 150, 150));
  // Transparency caps the alpha value.
  dst.Fill(0x646464);
  RenderToTVxBitmapEx(src, dst, 0, 0, 3, 1, 0, 0, 3, 1, 64, rfNone, vxlNormal, 1.0);
  // Alpha 255 is capped to 64, giving 100 + floor(64 x 100 / 256) = 125.
  EXPECT_EQ(dst.Pixels_vx24RGB(1, 0), Rgb(125, 125, 125));
  // A full alpha channel takes no part: the opaque renderer copies exactly.
  TVxBitmap full(1, 1, vx24RGB);
  full.Fill(0xC8C8C8);
  full.AlphaChannel()->Fill(255);
  dst.Fill(0x646464);
  RenderToTVxBitmapEx(full, dst, 0, 0, 1, 1, 0, 0, 1, 1, 255, rfNone, vxlNormal, 1.0);
  // The result is 200 rather than 199, so an alpha channel that is all 255 does not take the
  // weighted path.
  EXPECT_EQ(dst.Pixels_vx24RGB(0, 0), Rgb(200, 200, 200));
}

TEST(Render, SourceExtentNeverReachesPastTheRowOrTheLastRow) {
  TVxBitmap src, dst(10, 10, vx24RGB);
  Patterned(src, 10, 10);
  dst.Fill(0);
  // The source rectangle claims 10 x 10 from (6, 8): only 4 x 2 remain.
  RenderToTVxBitmapEx(src, dst, 0, 0, 10, 10, 6, 8, 10, 10, 255, rfNone, vxlNormal, 1.0);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      TRGB p = dst.Pixels_vx24RGB(x, y);
      ASSERT_GE(p.r, 6) << x << "," << y;
      ASSERT_GE(p.g, 8) << x << "," << y;
    }
  }
  EXPECT_EQ(dst.Pixels_vx24RGB(0, 0), src.Pixels_vx24RGB(6, 8));
  EXPECT_EQ(dst.Pixels_vx24RGB(3, 1), src.Pixels_vx24RGB(9, 9));
  // The same through the straight-copy sizes.
  dst.Fill(0);
  // At equal 4 x 2 sizes the draw is unscaled, and source (9, 9) must land on destination (3, 1)
  // there too.
  RenderToTVxBitmapEx(src, dst, 0, 0, 4, 2, 6, 8, 4, 2, 255, rfNone, vxlNormal, 1.0);
  EXPECT_EQ(dst.Pixels_vx24RGB(3, 1), src.Pixels_vx24RGB(9, 9));
}

TEST(Render, EveryFormatDrawnOpaque) {
  struct Case {
    TVxPixelFormat format;
    void (*set)(TVxBitmap&);
    TRGB want;
  };
  const TCMYK cmyk{200, 120, 40, 230};
  const TCIELab lab{140, 20, -30};
  TRGB cmykWant = CMYKToRGB(cmyk);
  // The expectations come from the library's own converters, so drawing must match them exactly.
  TRGB labWant = LabToRGB(lab);
  std::vector<Case> cases = {
      {vx1g, [](TVxBitmap& b) { b.SetPixels_vx1g(0, 0, true); }, Rgb(255, 255, 255)},
      {vx1g, [](TVxBitmap& b) { b.SetPixels_vx1g(0, 0, false); }, Rgb(0, 0, 0)},
      {vx8p,
       [](TVxBitmap& b) {
         b.SetPalette(7, Rgb(10, 20, 30));
         b.SetPixels_vx8(0, 0, 7);
       },
       Rgb(10, 20, 30)},
      {vx8g, [](TVxBitmap& b) { b.SetPixels_vx8(0, 0, 77); }, Rgb(77, 77, 77)},
      {vx8g,
       [](TVxBitmap& b) {
         b.SetPixels_vx8(0, 0, 77);
         // Levels stretch the value and truncate: (77 - 50) x 255 / 100 = 68.85, which becomes 68.
         b.SetBlackValue(50);
         b.SetWhiteValue(150);
       },
       Rgb(68, 68, 68)},
      {vx16g, [](TVxBitmap& b) { b.SetPixels_vx16g(0, 0, 0x1234); }, Rgb(0x12, 0x12, 0x12)},
      // White below black: plain grey, not a white image.
      {vx8g,
       [](TVxBitmap& b) {
         b.SetPixels_vx8(0, 0, 77);
         b.SetBlackValue(150);
         b.SetWhiteValue(50);
       },
       Rgb(77, 77, 77)},
      {vx24RGB,
       [](TVxBitmap& b) {
         // This pixel is blue 100, green 20, red 250. Against black 50 and white 150, blue becomes
         // 50 x 255 / 100 = 127.5, truncated to 127. Green, below black, becomes 0, and red, above
         // white, becomes 255.
         b.SetPixels_vx24RGB(0, 0, TRGB{100, 20, 250});
         b.SetBlackValue(50);
         b.SetWhiteValue(150);
       },
       TRGB{127, 0, 255}},
      {vx16g,
       [](TVxBitmap& b) {
         b.SetPixels_vx16g(0, 0, 0x1234);
         // (0x1234 - 0x1000) = 564 of a 4096 span, times 255, gives 35.1, which becomes 35.
         // Without levels, only the high byte 0x12 is kept.
         b.SetBlackValue(0x1000);
         b.SetWhiteValue(0x2000);
       },
       Rgb(35, 35, 35)},
      {vx32f, [](TVxBitmap& b) { b.SetPixels_vx32f(0, 0, 0.5f); }, Rgb(127, 127, 127)},
      {vx32f, [](TVxBitmap& b) { b.SetPixels_vx32f(0, 0, 1.5f); }, Rgb(255, 255, 255)},
      {vx32f,
       [](TVxBitmap& b) {
         b.SetPixels_vx32f(0, 0, 0.5f);
         b.SetBlackValue(0.25);
         b.SetWhiteValue(0.75);
       },
       Rgb(127, 127, 127)},
      {vx24RGB,
       [](TVxBitmap& b) {
         b.SetPixels_vx24RGB(0, 0, TRGB{1, 2, 3});
       },
       TRGB{1, 2, 3}},
      {vx32RGB,
       [](TVxBitmap& b) {
         // The fourth byte is 0, yet the pixel is still drawn with its colour.
         b.SetPixels_vx32RGB(0, 0, TRGBA{1, 2, 3, 0});
       },
       TRGB{1, 2, 3}},
      {vx48RGB,
       [](TVxBitmap& b) {
         // Each 16-bit channel keeps its high byte.
         b.SetPixels_vx48RGB(0, 0, TRGB48{0xAB12, 0x0100, 0xFFFF});
       },
       Rgb(0xAB, 0x01, 0xFF)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TVxBitmap src(1, 1, cases[i].format), dst(2, 2, vx24RGB);
    cases[i].set(src);
    dst.Fill(0x808080);
    // A 1 x 1 source is stretched over the 2 x 2 destination, so the checked pixel (1, 1) comes
    // from the scaled path.
    RenderToTVxBitmapEx(src, dst, 0, 0, 2, 2, 0, 0, 1, 1, 255, rfNone, vxlNormal, 1.0);
    EXPECT_EQ(dst.Pixels_vx24RGB(1, 1), cases[i].want) << "case " << i;
  }
  TVxBitmap c(1, 1, vxCMYK), l(1, 1, vxCIELab), dst(1, 1, vx24RGB);
  c.SetPixels_vxCMYK(0, 0, cmyk);
  l.SetPixels_vxCIELab(0, 0, lab);
  RenderToTVxBitmapEx(c, dst, 0, 0, 1, 1, 0, 0, 1, 1, 255, rfNone, vxlNormal, 1.0);
  EXPECT_EQ(dst.Pixels_vx24RGB(0, 0), cmykWant);
  RenderToTVxBitmapEx(l, dst, 0, 0, 1, 1, 0, 0, 1, 1, 255, rfNone, vxlNormal, 1.0);
  EXPECT_EQ(dst.Pixels_vx24RGB(0, 0), labWant);
  // The level stretch is for opaque drawing only: blended, the grey value itself is mixed in.
  TVxBitmap g(1, 1, vx8g);
  g.SetPixels_vx8(0, 0, 77);
  g.SetBlackValue(50);
  g.SetWhiteValue(150);
  dst.Fill(0);
  RenderToTVxBitmapEx(g, dst, 0, 0, 1, 1, 0, 0, 1, 1, 128, rfNone, vxlNormal, 1.0);
  // Transparency 128 over black mixes the raw 77: floor(128 x 77 / 256) = 38. The stretched 68
  // would have given 34.
  EXPECT_EQ(dst.Pixels_vx24RGB(0, 0), Rgb(38, 38, 38));
}

TEST(Render, ContrastAndChannelOffsets) {
  struct Case {
    int contrast;
    bool offsets;
    TRGB want;
  } cases[] = {
      {0, true, Rgb(120, 70, 100)},
      {10, false, Rgb(72, 72, 72)},       // w = 2: 2 (100 - 128) + 128
      {-100, false, Rgb(128, 128, 128)},  // w = 0
      {10, true, Rgb(112, 12, 72)},
  };
  for (const Case& c : cases) {
    TVxBitmap src(1, 1, vx24RGB), dst(1, 1, vx24RGB);
    src.Fill(0x646464);
    src.SetContrast(c.contrast);
    src.SetEnableChannelOffset(c.offsets);
    src.SetChannelOffset(0, 20);
    src.SetChannelOffset(1, -30);
    // Channel 0 is red and channel 1 is green, and offsets apply before contrast. With contrast
    // 10, red 120 becomes 2 (120 - 128) + 128 = 112, and green 70 becomes 12.
    RenderToTVxBitmapEx(src, dst, 0, 0, 1, 1, 0, 0, 1, 1, 255, rfNone, vxlNormal, 1.0);
    EXPECT_EQ(dst.Pixels_vx24RGB(0, 0), c.want) << c.contrast << " " << c.offsets;
  }
}

TEST(Render, ScalesThroughRowAndColumnTables) {
  TVxBitmap src, dst(4, 4, vx24RGB);
  Patterned(src, 4, 4);
  // Enlarging repeats, reducing skips.
  TVxBitmap big(8, 8, vx24RGB);
  RenderToTVxBitmapEx(src, big, 0, 0, 8, 8, 0, 0, 4, 4, 255, rfNone, vxlNormal, 1.0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Doubling in both directions repeats each source pixel as a 2 x 2 block.
      ASSERT_EQ(big.Pixels_vx24RGB(x, y), src.Pixels_vx24RGB(x / 2, y / 2));
    }
  }
  RenderToTVxBitmapEx(big, dst, 0, 0, 2, 2, 0, 0, 8, 8, 255, rfNone, vxlNormal, 1.0);
  // Reducing 8 to 2 samples every fourth big pixel, so destination (1, 1) reads big (4, 4), which
  // is source (2, 2).
  EXPECT_EQ(dst.Pixels_vx24RGB(1, 1), src.Pixels_vx24RGB(2, 2));
}

TEST(Render, CachesAreHandedBackAndReused) {
  TVxBitmap src, dst(6, 6, vx24RGB);
  Patterned(src, 3, 3);
  dst.Fill(0);
  std::vector<uint8_t*> rows;
  std::vector<int> xlut, ylut;
  // With the last bool before the operation set to false, the call keeps the row pointers and
  // lookup tables it built in the passed vectors, one entry per destination row or column.
  RenderToTVxBitmap(src, dst, rows, xlut, ylut, nullptr, 0, 0, 6, 6, 0, 0, 3, 3, true, false, 255, rfNone,
                    false, vxlNormal, 1.0);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(xlut, (std::vector<int>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(ylut, (std::vector<int>{0, 0, 1, 1, 2, 2}));
  // Given tables are used as they are; trailing entries outside the source drop their rows.
  dst.Fill(0);
  // Destination row i reads source row ylut2[i]. The entries 7 and 9 lie outside the 3-row source,
  // so destination rows 4 and 5 stay black.
  std::vector<int> ylut2 = {2, 1, 0, 0, 7, 9};
  RenderToTVxBitmap(src, dst, rows, xlut, ylut2, nullptr, 0, 0, 6, 6, 0, 0, 3, 3, true, false, 255, rfNone,
                    true, vxlNormal, 1.0);
  EXPECT_EQ(dst.Pixels_vx24RGB(0, 0), src.Pixels_vx24RGB(0, 2));
  // Column 5 maps through the kept xlut to source column 2, and row 2 maps through ylut2 to source
  // row 0.
  EXPECT_EQ(dst.Pixels_vx24RGB(5, 2), src.Pixels_vx24RGB(2, 0));
  EXPECT_EQ(dst.Pixels_vx24RGB(3, 4), Rgb(0, 0, 0));
  EXPECT_EQ(ylut2.size(), 6u);  // the caller's tables stay the caller's
  // FreeTables frees what was built here.
  std::vector<uint8_t*> noRows;
  std::vector<int> x3, y3;
  // With that bool set to true and empty vectors passed in, the tables built for this draw are
  // freed, and the vectors come back empty.
  RenderToTVxBitmap(src, dst, noRows, x3, y3, nullptr, 0, 0, 6, 6, 0, 0, 3, 3, true, false, 255, rfNone, true,
                    vxlNormal, 1.0);
  EXPECT_TRUE(noRows.empty());
  EXPECT_TRUE(x3.empty());
  EXPECT_TRUE(y3.empty());
  // A request without caches builds tables for the one draw and draws the same.
  TVxBitmap again(6, 6, vx24RGB);
  again.Fill(0);
  // Only the sizes are set. The rest of the request keeps its defaults, which the check below
  // expects to mean a 2x nearest enlargement at (0, 0).
  TVxRenderRequest request;
  request.dxDst = request.dyDst = 6;
  request.dxSrc = request.dySrc = 3;
  RenderToTVxBitmap(src, again, request);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      ASSERT_EQ(again.Pixels_vx24RGB(x, y), src.Pixels_vx24RGB(x / 2, y / 2)) << x << "," << y;
    }
  }
}

TEST(Render, UpdateRectangleLimitsTheArea) {
  TVxBitmap src(8, 8, vx24RGB), dst(8, 8, vx24RGB);
  src.Fill(0xFFFFFF);
  dst.Fill(0);
  std::vector<uint8_t*> rows;
  std::vector<int> xlut, ylut;
  // The limits are inclusive: x runs from 2 to 4 and y from 3 to 5, as the inside test shows.
  TVxRenderRect r{2, 3, 4, 5};
  RenderToTVxBitmap(src, dst, rows, xlut, ylut, &r, 0, 0, 8, 8, 0, 0, 8, 8, true, false, 255, rfNone, true,
                    vxlNormal, 1.0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      bool inside = x >= 2 && x <= 4 && y >= 3 && y <= 5;
      ASSERT_EQ(dst.Pixels_vx24RGB(x, y).r, inside ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(Render, SolidBackgroundRepeatsTheRowAbove) {
  for (bool fileStored : {false, true}) {
    for (bool solid : {false, true}) {
      TVxBitmap src(1, 1, vx24RGB), dst(1, 2, vx24RGB);
      src.Fill(0x0A0A0A);
      dst.SetPixels_vx24RGB(0, 0, Rgb(0, 0, 0));
      dst.SetPixels_vx24RGB(0, 1, Rgb(100, 100, 100));
      if (fileStored) {
        // Each combination also runs with the destination held in a file, so the row repeat must
        // work for both storage places.
        ASSERT_TRUE(dst.SetLocation(vxFile));
      }
      std::vector<uint8_t*> rows;
      std::vector<int> xlut, ylut;
      RenderToTVxBitmap(src, dst, rows, xlut, ylut, nullptr, 0, 0, 1, 2, 0, 0, 1, 1, true, solid, 255, rfNone,
                        true, vxlAdd, 1.0);
      EXPECT_EQ(dst.Pixels_vx24RGB(0, 0), Rgb(10, 10, 10));
      EXPECT_EQ(dst.Pixels_vx24RGB(0, 1), solid ? Rgb(10, 10, 10) : Rgb(110, 110, 110)) << fileStored;
    }
  }
}

TEST(Render, FileStoredSourceAndDestination) {
  TVxBitmap src, dst;
  Patterned(src, 40, 30);
  dst.Allocate(40, 30, vx24RGB);
  dst.Fill(0);
  ASSERT_TRUE(src.SetLocation(vxFile));
  ASSERT_TRUE(dst.SetLocation(vxFile));
  RenderToTVxBitmapEx(src, dst, 0, 0, 40, 30, 0, 0, 40, 30, 128, rfNone, vxlNormal, 1.0);
  // Transparency 128 over black halves each channel with floor. Pixel (20, 10) has red 20, green
  // 10 and blue (140 + 130) & 255 = 14, giving 10, 5 and 7.
  EXPECT_EQ(dst.Pixels_vx24RGB(20, 10), Rgb(10, 5, ((20 * 7 + 10 * 13) & 255) / 2));
  RenderToTVxBitmapEx(src, dst, 0, 0, 40, 30, 0, 0, 40, 30, 255, rfNone, vxlNormal, 1.0);
  EXPECT_EQ(dst.Pixels_vx24RGB(39, 29), src.Pixels_vx24RGB(39, 29));
}

TEST(Render, IntoAPlatformBitmap) {
  platform::PlatformBitmap pb;
  ASSERT_TRUE(pb.SetBitsPerPixel(24));
  ASSERT_TRUE(pb.SetSize(4, 3));
  TVxBitmap src(2, 2, vx24RGB);
  src.Fill(0x112233);
  RenderToTBitmapEx(src, pb, 1, 1, 2, 2, 0, 0, 2, 2, 255, rfNone, vxlNormal, 1.0);
  const uint8_t* row = pb.ScanLine(1);
  // This is row 1 of a 24-bit bitmap stored in blue, green, red order. Bytes 3 to 5 are pixel x =
  // 1, where the draw at (1, 1) begins.
  EXPECT_EQ(row[3], 0x11);  // blue of 0x112233 as a colour value
  EXPECT_EQ(row[5], 0x33);
  // Row 0 lies above the drawn area and keeps its zero.
  EXPECT_EQ(pb.ScanLine(0)[3], 0);
}

TEST(RenderCanvas, UnscaledCopyClippedToTheCanvas) {
  platform::PlatformBitmap canvas;
  ASSERT_TRUE(canvas.SetBitsPerPixel(32));
  ASSERT_TRUE(canvas.SetSize(5, 5));
  TVxBitmap src;
  Patterned(src, 4, 4);
  // Drawing at (3, -1) loses source row 0 above the canvas. Canvas (3, 0) shows source (0, 1), and
  // the 32-bit canvas uses four bytes per pixel.
  DrawToCanvas(src, canvas, 3, -1);
  const uint8_t* p = canvas.ScanLine(0) + 3 * 4;
  TRGB want = src.Pixels_vx24RGB(0, 1);
  EXPECT_EQ(p[0], want.b);
  EXPECT_EQ(p[1], want.g);
  EXPECT_EQ(p[2], want.r);
  // Column 2 lies left of the image and is not written.
  EXPECT_EQ(canvas.ScanLine(0)[2 * 4 + 1], 0);
}

TEST(RenderCanvas, StretchAndGamma) {
  platform::PlatformBitmap canvas;
  ASSERT_TRUE(canvas.SetBitsPerPixel(24));
  ASSERT_TRUE(canvas.SetSize(4, 4));
  TVxBitmap colour(2, 2, vx24RGB);
  colour.Fill(0x404040);  // 64
  RenderToCanvas(colour, canvas, 0, 0, 4, 4, rfNone, 2.0);
  // Round (255 x (64 / 255)^(1 / 2)) = 128, in every stretched pixel.
  EXPECT_EQ(canvas.ScanLine(3)[3 * 3], 128);
  // Grey images travel without gamma.
  TVxBitmap grey(2, 2, vx8g);
  grey.Fill(64);
  RenderToCanvas(grey, canvas, 0, 0, 4, 4, rfNone, 2.0);
  // 8-bit grey keeps 64 even at gamma 2.0.
  EXPECT_EQ(canvas.ScanLine(3)[3 * 3], 64);
  // Gamma 1 and 0 leave colours alone.
  RenderToCanvas(colour, canvas, 0, 0, 4, 4, rfNone, 0);
  // Gamma 0 leaves the colour at 64, and the 2 x 2 image still stretches to (0, 0).
  EXPECT_EQ(canvas.ScanLine(0)[0], 64);
}

TEST(RenderCanvas, StripsAreAtLeastOneRowAndAtMostFortyMebibytes) {
  // Small or zero first arguments still give one row.
  EXPECT_EQ(CanvasStripRows(0, 300), 1);
  EXPECT_EQ(CanvasStripRows(100, 3000), 1);
  // 4 x 3000 x 10 for width 3000 gives 10 rows.
  EXPECT_EQ(CanvasStripRows(4 * 3000 * 10, 3000), 10);
  // A huge first argument is capped at 41943040 / 3000 = 13981 rows, and at one row when the width
  // is zero.
  EXPECT_EQ(CanvasStripRows(int64_t{1} << 40, 3000), 41943040 / 3000);
  EXPECT_EQ(CanvasStripRows(int64_t{1} << 40, 0), 1);
}

}  // namespace
