// Placement by zone, dragging back to a zone, and the lines' end points and empty centre.
#include <gtest/gtest.h>

#include "watermarks/render/WatermarkRender.h"

namespace vx {
namespace {

TWatermarkOptions At(TWatermarkPosition zone, int px, int py) {
  TWatermarkOptions o;
  o.PositionZone = zone;
  o.PosX = px;
  o.PosY = py;
  return o;
}

TEST(WatermarkGeometry, OriginOfEveryZone) {
  struct Case {
    TWatermarkPosition zone;
    int px, py, W, H, w, h;
    TWatermarkXY want;
  };
  const Case cases[] = {
      {wpLeftTop, 10, 10, 3000, 2000, 400, 60, {10, 10}},
      {wpRightTop, 10, 10, 3000, 2000, 400, 60, {2590, 10}},
      {wpLeftBottom, 10, 10, 3000, 2000, 400, 60, {10, 1930}},
      {wpRightBottom, 10, 10, 3000, 2000, 400, 60, {2590, 1930}},
      // The same template on the photo resized: offsets stay pixels from the corner.
      {wpRightBottom, 10, 10, 1500, 1000, 400, 60, {1090, 930}},
      {wpCenter, 10, 10, 3000, 2000, 400, 60, {1300, 970}},
      // Halves are cut on both sides: 1001 div 2 - 401 div 2.
      {wpCenter, 77, 77, 1001, 601, 401, 61, {300, 270}},
      // Negative offsets move the watermark past the edge.
      {wpLeftTop, -5, -7, 100, 100, 20, 10, {-5, -7}},
      {wpRightBottom, -5, -7, 100, 100, 20, 10, {85, 97}},
      // Offsets from a file that would overflow stay bounded.
      {wpRightBottom, 2147483647, -2147483647 - 1, 100, 100, 20, 10, {-(1 << 30), 1 << 30}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WatermarkOrigin(At(c.zone, c.px, c.py), c.W, c.H, c.w, c.h), c.want)
        << "zone " << c.zone << " on " << c.W << " x " << c.H;
  }
}

TEST(WatermarkGeometry, ShadowFollowsTheTextByItsOffsets) {
  // A text watermark of 400 x 60 at (2590, 1930) on 3000 x 2000 puts its shadow with offsets 2, 2 at (2592, 1932).
  const TWatermarkXY at = WatermarkOrigin(At(wpRightBottom, 10, 10), 3000, 2000, 400, 60);
  EXPECT_EQ((TWatermarkXY{ShiftPosition(at.X, 2), ShiftPosition(at.Y, 2)}), (TWatermarkXY{2592, 1932}));
  EXPECT_EQ(ShiftPosition(-5, -3), -8);
  EXPECT_EQ(ShiftPosition(2147483647, 2147483647), 1 << 30);
  EXPECT_EQ(ShiftPosition(-2147483647 - 1, -2147483647 - 1), -(1 << 30));
}

TEST(WatermarkGeometry, DraggingTurnsThePositionIntoACornerZone) {
  struct Case {
    int x, y, w, h;  // on 1000 x 600: middle lines at 500 and 300
    bool changed;
    TWatermarkPosition zone;
    int px, py;
  };
  const Case cases[] = {
      {10, 20, 100, 50, true, wpLeftTop, 10, 20},
      {800, 20, 100, 50, true, wpRightTop, 100, 20},
      {10, 400, 100, 50, true, wpLeftBottom, 10, 150},
      {800, 400, 100, 50, true, wpRightBottom, 100, 150},
      // The top edge on the middle line still counts as the upper half.
      {10, 300, 100, 50, true, wpLeftTop, 10, 300},
      {10, 301, 100, 50, true, wpLeftBottom, 10, 249},
      // Straddling the middle line: the side holding more than half the width wins.
      {350, 20, 200, 50, true, wpLeftTop, 350, 20},   // dL 150 > 100
      {450, 20, 200, 50, true, wpRightTop, 350, 20},  // dL 50 <= 100
      {400, 20, 200, 50, true, wpRightTop, 400, 20},  // dL 100, not below half the width
      // An edge exactly on the middle line: nothing can be told, nothing changes.
      {400, 20, 100, 50, false, wpCenter, 7, 8},  // right edge on it
      {500, 20, 100, 50, false, wpCenter, 7, 8},  // left edge on it
      // Past the photo's edges.
      {-30, -40, 100, 50, true, wpLeftTop, -30, -40},
      {950, 580, 100, 50, true, wpRightBottom, -50, -30},
  };
  for (const Case& c : cases) {
    TWatermarkOptions o = At(wpCenter, 7, 8);
    EXPECT_EQ(SetRealWatermarkXY(o, 1000, 600, c.x, c.y, c.w, c.h), c.changed) << c.x << "," << c.y;
    EXPECT_EQ(o.PositionZone, c.zone) << c.x << "," << c.y;
    EXPECT_EQ(o.PosX, c.px) << c.x << "," << c.y;
    EXPECT_EQ(o.PosY, c.py) << c.x << "," << c.y;
    if (c.changed) {
      // Placing by the new zone and offsets gives back the dragged position.
      EXPECT_EQ(WatermarkOrigin(o, 1000, 600, c.w, c.h), (TWatermarkXY{c.x, c.y}));
    }
  }
}

TEST(WatermarkGeometry, LineEndsSlideWithTheAngleAndReachPastTheCorners) {
  struct Case {
    int angle;
    int W, H, t;
    int x1, y1, x2, y2, x3, y3, x4, y4;
  };
  const Case cases[] = {
      // The diagonals, each end pushed out by half the thickness (15).
      {0, 1000, 600, 30, -15, -15, 1015, 614, 1015, -15, -15, 614},
      // 100 swaps them.
      {100, 1000, 600, 30, 985, -15, 15, 614, 15, -15, 985, 614},
      // -100: from (0, H) to (W, 0) and from (W, H) to (0, 0).
      {-100, 1000, 600, 30, -15, 585, 1015, 15, 1015, 585, -15, 15},
      // 50: both nearly vertical through the middle; -50 nearly horizontal.
      {50, 1000, 600, 30, 485, -15, 515, 614, 515, -15, 485, 614},
      {-50, 1000, 600, 30, -15, 285, 1015, 315, 1015, 285, -15, 315},
      // Halves go to even: 0.5 x 1001 = 500.5 -> 500; an odd thickness extends by its floor half.
      {50, 1001, 601, 7, 497, -3, 503, 603, 503, -3, 497, 603},
      {-50, 1001, 601, 0, 0, 300, 1001, 300, 1001, 300, 0, 300},
  };
  for (const Case& c : cases) {
    TWatermarkOptions o;
    o.LinesAngle = c.angle;
    o.LinesThickness = c.t;
    const TWatermarkLinesGeometry g = WatermarkLinesGeometry(o, c.W, c.H);
    EXPECT_EQ((std::vector<int>{g.X1, g.Y1, g.X2, g.Y2, g.X3, g.Y3, g.X4, g.Y4}),
              (std::vector<int>{c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4}))
        << "angle " << c.angle;
    EXPECT_FALSE(g.EmptyCenter);
  }
}

TEST(WatermarkGeometry, EmptyCentreRectangle) {
  struct Case {
    int cx, cy, W, H;
    bool empty;
    int left, top, right, bottom;
  };
  const Case cases[] = {
      {30, 30, 1000, 600, true, 350, 210, 650, 390},
      {0, 0, 1000, 600, false, 0, 0, 0, 0},
      // One side alone is enough to ask for it; the other then has no height.
      {24, 0, 1000, 600, true, 380, 300, 620, 300},
      // Odd sizes: 0.13 x 601 = 78.13 -> 78; 601 div 2 = 300.
      {24, 13, 1001, 601, true, 380, 261, 620, 339},
  };
  for (const Case& c : cases) {
    TWatermarkOptions o;
    o.LinesECenterX = c.cx;
    o.LinesECenterY = c.cy;
    const TWatermarkLinesGeometry g = WatermarkLinesGeometry(o, c.W, c.H);
    EXPECT_EQ(g.EmptyCenter, c.empty);
    if (c.empty) {
      EXPECT_EQ((std::vector<int>{g.Left, g.Top, g.Right, g.Bottom}),
                (std::vector<int>{c.left, c.top, c.right, c.bottom}))
          << c.cx << "/" << c.cy;
    }
  }
}

TEST(WatermarkGeometry, OpacitiesAndBlendingFromFilesAreBounded) {
  const int cases[][3] = {{-5, 0, 0},      {0, 0, 0},       {160, 160, 160},        {255, 255, 255},
                          {256, 256, 255}, {300, 256, 255}, {-2147483647 - 1, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ClampOpacity(c[0]), c[1]) << c[0];
    EXPECT_EQ(OpacityTransparency(c[0]), c[2]) << c[0];
  }
  EXPECT_EQ(ValidBlending(static_cast<TVxRenderOperation>(kRenderOperationCount)), vxlNormal);
  EXPECT_EQ(ValidBlending(static_cast<TVxRenderOperation>(63)), vxlNormal);
  EXPECT_EQ(ValidBlending(vxlLuminosity2), vxlLuminosity2);
}

}  // namespace
}  // namespace vx
