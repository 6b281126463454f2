// The quick-fix preview: only the drawn rectangle changes, as the same operations change the photo.
#include <gtest/gtest.h>

#include <cstring>

#include "app/core/RenderAdjustments.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/ImageProc.h"
#include "workspace/single/RenderEngine.h"

namespace vx {
namespace {

// Fills the pixels inside r with a pattern that differs by x and y in each channel and leaves
// every pixel outside it black, so a border can be told apart from the photo. Each pixel takes
// three bytes, as in vx24RGB.
void FillPhoto(TVxBitmap& b, const QRect& r) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      bool in = r.contains(x, y);
      row[3 * x] = in ? static_cast<uint8_t>(x * 3 + y) : 0;
      row[3 * x + 1] = in ? static_cast<uint8_t>(200 - y) : 0;
      row[3 * x + 2] = in ? static_cast<uint8_t>((x * y) & 0xff) : 0;
    }
  }
}

// Compares only Width*3 bytes per row, so any padding at the end of a scan line is ignored.
bool SamePixels(TVxBitmap& a, TVxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) {
    return false;
  }
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0) {
      return false;
    }
  }
  return true;
}

// Default options leave every bar neutral, so rendering must keep the buffer byte for byte as
// drawn.
TEST(RenderEngine, NeutralBarsLeaveTheBufferAsDrawn) {
  TVxBitmap buffer, before;
  ASSERT_TRUE(buffer.Allocate(120, 80, vx24RGB));
  QRect drawn(20, 0, 80, 80);
  FillPhoto(buffer, drawn);
  before.Assign(buffer);
  TRenderEngine engine;
  engine.RenderEffects(buffer, drawn);
  EXPECT_TRUE(SamePixels(buffer, before));
}

TEST(RenderEngine, LetterboxedPhotoIsCorrectedInsideItsRectangleOnly) {
  struct Case {
    TRenderBar bar;
    int position;
  } cases[] = {{rbGamma, 150}, {rbContrast, 40}, {rbTemperature, 30}, {rbSharpness, 5}, {rbSaturation, -60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar);
    TVxBitmap buffer;
    ASSERT_TRUE(buffer.Allocate(120, 90, vx24RGB));
    const QRect drawn(15, 10, 90, 70);
    FillPhoto(buffer, drawn);
    TRenderEngine engine;
    SetRenderBar(engine.RenderOptions, c.bar, c.position);
    // The photo alone, corrected by the operations the save uses.
    TVxBitmap expected;
    ASSERT_TRUE(expected.Allocate(drawn.width(), drawn.height(), vx24RGB));
    buffer.CopyRectTo(expected, drawn.x(), drawn.y(), 0, 0, drawn.width(), drawn.height());
    ApplyAdjustments(*TImageProc::CreateFromBitmap(&expected), engine.RenderOptions);

    engine.RenderEffects(buffer, drawn);
    TVxBitmap inside;
    ASSERT_TRUE(inside.Allocate(drawn.width(), drawn.height(), vx24RGB));
    buffer.CopyRectTo(inside, drawn.x(), drawn.y(), 0, 0, drawn.width(), drawn.height());
    EXPECT_TRUE(SamePixels(inside, expected));
    // Everything outside the rectangle started black and must stay black. A non-zero OR of the
    // three channels means the effect reached the border.
    for (int y = 0; y < buffer.Height(); ++y) {
      const uint8_t* row = buffer.GetScanLine(y);
      for (int x = 0; x < buffer.Width(); ++x) {
        if (!drawn.contains(x, y)) {
          ASSERT_EQ(row[3 * x] | row[3 * x + 1] | row[3 * x + 2], 0) << x << "," << y;
        }
      }
    }
  }
}

// Each bar position is stored in the record and read back unchanged. Gamma positions are
// hundredths (150 gives 1.5) and temperature positions are hundreds of kelvin (30 gives 3000). The
// other bars keep the position as it is.
TEST(RenderEngine, BarsMapToTheRecordAndBack) {
  struct Case {
    TRenderBar bar;
    int position;
    std::string hint;
  } cases[] = {{rbGamma, 150, "1.5"},      {rbGamma, 30, "0.3"},        {rbTemperature, 30, "3000"},
               {rbTemperature, 65, "6500"}, {rbBrightness, -83, "-83"}, {rbBlue, 255, "255"},
               {rbTint, -180, "-180"}};
  for (const Case& c : cases) {
    TRenderOptions r;
    SetRenderBar(r, c.bar, c.position);
    EXPECT_EQ(RenderBarPosition(r, c.bar), c.position);
    EXPECT_EQ(RenderBarHint(r, c.bar), c.hint);
    const TRenderBarRange range = RenderBarRange(c.bar);
    EXPECT_LE(range.Minimum, c.position);
    EXPECT_GE(range.Maximum, c.position);
  }
  TRenderOptions r;
  SetRenderBar(r, rbGamma, 150);
  EXPECT_DOUBLE_EQ(r.Gamma, 1.5);
  SetRenderBar(r, rbTemperature, 30);
  EXPECT_EQ(r.Temperature, 3000);
  // The default record maps back to temperature position 65 and counts as neutral.
  EXPECT_EQ(RenderBarPosition(TRenderEngine::DefaultRender(), rbTemperature), 65);
  EXPECT_TRUE(AdjustmentsNeutral(TRenderEngine::DefaultRender()));
}

}  // namespace
}  // namespace vx
