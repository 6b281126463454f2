// Graphics2D: exact rectangles, clipping far outside, a picture drawn in bands like one drawn whole,
// and one text layout measuring what it draws.
#include "platform/gui/Graphics2D.h"
#include "tests/support/OwnApplication.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vx::platform {
namespace {

class Graphics2DTest : public ::testing::Test {
 protected:
  Graphics2DTest() {}
  vxtest::OwnApplication<QGuiApplication> app_;
};

TEST_F(Graphics2DTest, FillRectCoversExactlyItsPixelsAndClipsFarCorners) {
  const int W = 50, H = 30;
  std::vector<uint8_t> px(W * H, 7);
  Graphics2D g(px.data(), W, H, W);
  ASSERT_TRUE(g.FillRect(10, 5, 20, 8, 200));
  // Corners that would overflow int when added up, and empty or negative sizes.
  ASSERT_TRUE(g.FillRect(2147483600, 0, 2147483600, 10, 1));
  ASSERT_TRUE(g.FillRect(-2147483647 - 1, 25, 2147483647, 10, 99));
  ASSERT_TRUE(g.FillRect(0, 0, 0, 10, 1));
  ASSERT_TRUE(g.FillRect(0, 0, -5, 10, 1));
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 5 && y < 13;
      ASSERT_EQ(px[y * W + x], inside ? 200 : 7) << x << "," << y;
    }
  }
  // A stride wider than the width leaves the padding alone.
  std::vector<uint8_t> padded(8 * 4, 5);
  Graphics2D p(padded.data(), 6, 4, 8);
  ASSERT_TRUE(p.Clear(0));
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(padded[y * 8 + 6], 5);
    EXPECT_EQ(padded[y * 8 + 5], 0);
  }
}

TEST_F(Graphics2DTest, BandsDrawWhatTheWholePictureDrawsUpToEdgeRounding) {
  const int W = 301, H = 203;
  struct Line {
    double x1, y1, x2, y2, width;
  };
  const Line lines[] = {
      {-15, -15, 316, 218, 30}, {150, -4, 150, 207, 9}, {0, 101, 301, 99, 1}, {5, 5, 290, 190, 0}};
  for (const Line& l : lines) {
    std::vector<uint8_t> whole(W * H, 0);
    Graphics2D g(whole.data(), W, H, W);
    ASSERT_TRUE(g.DrawLine(l.x1, l.y1, l.x2, l.y2, l.width, 255));
    ASSERT_TRUE(g.FillRect(100, 80, 60, 30, 0));
    std::vector<uint8_t> banded(W * H, 0);
    for (int top = 0; top < H; top += 8) {
      const int rows = std::min(8, H - top);
      Graphics2D b(banded.data() + top * W, W, rows, W, 0, top);
      ASSERT_TRUE(b.DrawLine(l.x1, l.y1, l.x2, l.y2, l.width, 255));
      ASSERT_TRUE(b.FillRect(100, 80, 60, 30, 0));
    }
    // The painter rounds edge coverage a little differently per band; no band leaves a seam or a gap.
    int largest = 0;
    for (int i = 0; i < W * H; ++i) {
      largest = std::max(largest, std::abs(whole[i] - banded[i]));
    }
    EXPECT_LE(largest, 8) << "line of width " << l.width;
    int covered = 0;
    for (uint8_t v : whole) {
      covered += v != 0;
    }
    EXPECT_GT(covered, W / 2) << "line of width " << l.width;
  }
}

TEST_F(Graphics2DTest, TextLayoutMeasuresTheBoxItDrawsInto) {
  TextLayout2D none({"DejaVu Sans", 40}, "");
  EXPECT_FALSE(none.Valid());
  TextLayout2D zero({"DejaVu Sans", 0}, "x");
  EXPECT_FALSE(zero.Valid());

  Font2D italic{"DejaVu Sans", 40};
  italic.Italic = true;
  TextLayout2D t(italic, "fly");
  ASSERT_TRUE(t.Valid());
  const int w = static_cast<int>(t.Width() + 0.5);
  const int h = static_cast<int>(t.Height() + 0.5);
  // Drawn into a margin of 10 pixels all round: all ink lies inside the measured box.
  const int W = w + 20, H = h + 20;
  std::vector<uint8_t> px(W * H, 0);
  Graphics2D g(px.data(), W, H, W);
  ASSERT_TRUE(g.DrawText(t, 10, 10, 255));
  int inside = 0, outside = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const bool in = x >= 9 && x <= 10 + w && y >= 9 && y <= 10 + h;
      (in ? inside : outside) += px[y * W + x];
    }
  }
  EXPECT_GT(inside, 255 * 100);
  EXPECT_EQ(outside, 0);
  // The same layout drawn at another place gives the same pixels, shifted.
  std::vector<uint8_t> again(W * H, 0);
  Graphics2D g2(again.data(), W, H, W);
  ASSERT_TRUE(g2.DrawText(t, 7, 4, 255));
  for (int y = 4; y < H - 6; ++y) {
    for (int x = 7; x < W - 3; ++x) {
      ASSERT_EQ(again[y * W + x], px[(y + 6) * W + x + 3]) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace vx::platform
