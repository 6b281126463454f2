// Scaled drawing through the resamplers: the drawn pixels are the resampled pixels, alpha included.
#include <gtest/gtest.h>

#include "imaging/operations/render/Render.h"
#include "imaging/operations/resample/Resample.h"
#include "imaging/operations/resample/ResampleFastPaths.h"

namespace {

using namespace vx;

// The fill stays in range for the sizes used here. At 6 x 5 the maxima are red 150, green 160 and
// blue (5 + 4) x 17 = 153.
void Gradient(TVxBitmap& b, int w, int h) {
  b.Allocate(w, h, vx24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.SetPixels_vx24RGB(x, y, TRGB{uint8_t(x * 30), uint8_t(y * 40), uint8_t((x + y) * 17)});
    }
  }
}

TEST(RenderScaled, FilteredDrawingEqualsTheResampledRectangle) {
  // The drawn result must equal the plain resampler's output for each of these filters.
  for (TResampleFilter f : {rfTriangle, rfLanczos3, rfFastLinear, rfBilinear}) {
    TVxBitmap src, want(9, 7, vx24RGB), dst(12, 10, vx24RGB);
    Gradient(src, 6, 5);
    // The rectangle (1, 1) .. (4, 3) of the source, alone.
    TVxBitmap part(4, 3, vx24RGB);
    // This copies the 4 x 3 block starting at source (1, 1) into part at (0, 0). Resampling that
    // alone gives the reference for drawing the same block.
    src.CopyRectTo(part, 1, 1, 0, 0, 4, 3);
    ASSERT_TRUE(ResampleFiltered(part, want, nullptr, nullptr, {}, f));
    dst.Fill(0);
    // The same 4 x 3 source block is drawn scaled to 9 x 7 at destination (2, 3), so the
    // destination offset (x + 2, y + 3) must line up with want (x, y).
    RenderToTVxBitmapEx(src, dst, 2, 3, 9, 7, 1, 1, 4, 3, 255, f, vxlNormal, 1.0);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 9; ++x) {
        ASSERT_EQ(dst.Pixels_vx24RGB(x + 2, y + 3), want.Pixels_vx24RGB(x, y)) << f << " " << x << "," << y;
      }
    }
    // The column left of the drawn area keeps the black from Fill(0).
    EXPECT_EQ(dst.Pixels_vx24RGB(1, 3), (TRGB{0, 0, 0}));
  }
}

TEST(RenderScaled, OneBitReductionAveragesIntoGrey) {
  TVxBitmap bw(8, 8, vx1g), want(4, 4, vx24RGB), dst(4, 4, vx24RGB);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // This sets a checkerboard with the two leftmost columns set throughout. The top-left 2 x 2
      // cell is all set, while the bottom-right cell is half set.
      bw.SetPixels_vx1g(x, y, ((x + y) & 1) != 0 || x < 2);
    }
  }
  // The corner coordinates 7, 7 are inclusive, covering all 8 x 8 pixels in the 4 x 4 reference.
  ASSERT_TRUE(ShrinkBWToGray(bw, 0, 0, 7, 7, want));
  RenderToTVxBitmapEx(bw, dst, 0, 0, 4, 4, 0, 0, 8, 8, 255, rfTriangle, vxlNormal, 1.0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      ASSERT_EQ(dst.Pixels_vx24RGB(x, y), want.Pixels_vx24RGB(x, y)) << x << "," << y;
    }
  }
  // The all-set corner and the half-set corner must shrink to different greys, which shows that
  // averaging happened instead of sampling.
  EXPECT_NE(dst.Pixels_vx24RGB(0, 0).r, dst.Pixels_vx24RGB(3, 3).r);
}

TEST(RenderScaled, AlphaIsResampledAlongside) {
  TVxBitmap src(2, 2, vx24RGB), dst(8, 8, vx24RGB);
  src.Fill(0xFFFFFF);
  src.AlphaChannel()->Fill(0);
  // Both pixels of column 1 are opaque and both of column 0 are transparent, so coverage changes
  // only across x.
  src.SetAlpha(1, 1, 255);
  src.SetAlpha(1, 0, 255);
  dst.Fill(0);
  RenderToTVxBitmapEx(src, dst, 0, 0, 8, 8, 0, 0, 2, 2, 255, rfTriangle, vxlNormal, 1.0);
  // Transparent on the left, covered on the right, a ramp between.
  EXPECT_EQ(dst.Pixels_vx24RGB(0, 4).r, 0);
  EXPECT_GE(dst.Pixels_vx24RGB(7, 4).r, 250);
  EXPECT_GT(dst.Pixels_vx24RGB(4, 4).r, 0);
  EXPECT_LT(dst.Pixels_vx24RGB(4, 4).r, 250);
}

TEST(RenderScaled, CanvasResampledWithGamma) {
  TVxBitmap src, want(10, 8, vx24RGB);
  Gradient(src, 5, 4);
  // With gamma 1.0 the canvas must hold exactly the rfTriangle resampling. The canvas stores bytes
  // in blue, green, red order.
  ASSERT_TRUE(ResampleFiltered(src, want, nullptr, nullptr, {}, rfTriangle));
  platform::PlatformBitmap canvas;
  ASSERT_TRUE(canvas.SetBitsPerPixel(24));
  ASSERT_TRUE(canvas.SetSize(10, 8));
  RenderToCanvas(src, canvas, 0, 0, 10, 8, rfTriangle, 1.0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) {
      const uint8_t* p = canvas.ScanLine(y) + x * 3;
      TRGB w = want.Pixels_vx24RGB(x, y);
      ASSERT_EQ(p[0], w.b);
      ASSERT_EQ(p[1], w.g);
      ASSERT_EQ(p[2], w.r);
    }
  }
}

}  // namespace
