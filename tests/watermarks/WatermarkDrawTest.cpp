// The save threads' burning in: the very pixels the renderer gives for the shared bitmaps, for the first
// photo of a batch and for the next ones, and a logo changed on disk between two photos.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/buffer/BandRunner.h"
#include "imaging/operations/render/Render.h"
#include "tests/support/TempHome.h"
#include "tests/watermarks/WatermarkTestSupport.h"
#include "watermarks/render/WatermarkDraw.h"
#include "watermarks/render/WatermarkRender.h"

namespace vx {
namespace {

class WatermarkDraw : public ::testing::Test {
 protected:
  WatermarkDraw() {
    // One logo with a varying alpha, one without any (its blend takes the plain-copy and constant-weight
    // paths).
    alphaLogo_ = (dir_.Path() / "alpha.png").string();
    plainLogo_ = (dir_.Path() / "plain.png").string();
    EXPECT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "70x40", "gradient:#ff000000-#20c0ffff",
                               "PNG32:" + alphaLogo_}),
              0);
    EXPECT_EQ(vxtest::RunTool(
                  {"/usr/bin/convert", "-size", "53x31", "gradient:yellow-navy", "PNG24:" + plainLogo_}),
              0);
  }
  ~WatermarkDraw() override { FreeWatermarkDrawCache(); }
  vxtest::GuiApp app_;
  vxtest::TempDir dir_;
  std::string alphaLogo_;
  std::string plainLogo_;
};

// A photo whose every pixel differs from its neighbours, so that each weight shows.
void Photo(TVxBitmap& b, int w, int h) {
  ASSERT_TRUE(b.Allocate(w, h, vx24RGB));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int x = 0; x < 3 * w; ++x) {
      row[x] = static_cast<uint8_t>(x * 7 + y * 13 + (x >> 2));
    }
  }
}

void RendererBlend(TVxBitmap& Source, TVxBitmap& Photo, TWatermarkXY at, int Opacity, TVxRenderOperation Op) {
  RenderToTVxBitmapEx(Source, Photo, at.X, at.Y, Source.Width(), Source.Height(), 0, 0, Source.Width(),
                      Source.Height(), OpacityTransparency(Opacity), rfNone, Op, 1.0);
}

// What the photo becomes when the view's bitmaps go through the renderer, as every watermark did before
// the save threads blended on their own.
bool Expected(TVxBitmap& photo, const TWatermarkOptions& o) {
  const int W = photo.Width();
  const int H = photo.Height();
  if (o.WatermarkType == wtText) {
    TVxBitmap text, shadow;
    if (!RenderWatermarkText(o, text, o.Shadow ? &shadow : nullptr)) {
      return false;
    }
    const TWatermarkXY at = WatermarkOrigin(o, W, H, text.Width(), text.Height());
    if (o.Shadow) {
      RendererBlend(shadow, photo, {ShiftPosition(at.X, o.SOffsetX), ShiftPosition(at.Y, o.SOffsetY)},
                    o.SOpasity, o.SBlending);
    }
    RendererBlend(text, photo, at, o.TextOpasity, o.TextBlending);
    return true;
  }
  if (o.WatermarkType == wtLogo) {
    TVxBitmap logo;
    if (!RenderWatermarkLogo(o, logo)) {
      return false;
    }
    RendererBlend(logo, photo, WatermarkOrigin(o, W, H, logo.Width(), logo.Height()), o.LOpasity,
                  o.LBlending);
    return true;
  }
  TVxBitmap lines;
  if (!RenderWatermarkLines(o, W, H, lines)) {
    return false;
  }
  RendererBlend(lines, photo, {0, 0}, o.LinesOpasity, o.LinesBlending);
  return true;
}

bool Burn(TVxBitmap& photo, const TWatermarkOptions& o) {
  switch (o.WatermarkType) {
    case wtText:
      return DrawTextWatermark(photo, o);
    case wtLogo:
      return DrawLogoWatermark(photo, o);
    default:
      return DrawLinesWatermark(photo, o);
  }
}

TEST_F(WatermarkDraw, BurntPixelsAreTheRenderersBlendForTheFirstAndTheNextPhotos) {
  struct Case {
    const char* name;
    TWatermarkType type;
    std::function<void(TWatermarkOptions&)> set;
  };
  const std::vector<Case> cases = {
      {"text", wtText, [](TWatermarkOptions&) {}},
      {"text see-through, blurred shadow", wtText,
       [](TWatermarkOptions& o) {
         o.TextOpasity = 170;
         o.TextBlur = 15;
         o.SBlur = 30;
         o.SOpasity = 256;
       }},
      {"text opaque without shadow", wtText,
       [](TWatermarkOptions& o) {
         o.Shadow = false;
         o.TextOpasity = 255;
       }},
      {"text transparent", wtText, [](TWatermarkOptions& o) { o.TextOpasity = 0; }},
      {"text over the top-left corner", wtText,
       [](TWatermarkOptions& o) {
         o.PositionZone = wpLeftTop;
         o.PosX = -60;
         o.PosY = -12;
         o.SOffsetX = -5;
       }},
      {"text over the bottom-right corner", wtText,
       [](TWatermarkOptions& o) {
         o.PositionZone = wpRightBottom;
         o.PosX = -30;
         o.PosY = -9;
       }},
      {"text wider than the photo", wtText, [](TWatermarkOptions& o) { o.Text = std::string(60, 'W'); }},
      {"text multiplied, shadow added", wtText,
       [](TWatermarkOptions& o) {
         o.TextBlending = vxlMul;
         o.SBlending = vxlAdd;
       }},
      {"logo with alpha", wtLogo, [](TWatermarkOptions&) {}},
      {"logo with alpha, opaque", wtLogo, [](TWatermarkOptions& o) { o.LOpasity = 256; }},
      {"logo with alpha, centred at 150 %", wtLogo,
       [](TWatermarkOptions& o) {
         o.PositionZone = wpCenter;
         o.LScale = 150;
       }},
      {"logo without alpha, opaque", wtLogo, [](TWatermarkOptions& o) { o.LOpasity = 255; }},
      {"logo without alpha, see-through, off the left edge", wtLogo,
       [](TWatermarkOptions& o) {
         o.LOpasity = 90;
         o.PositionZone = wpLeftBottom;
         o.PosX = -20;
       }},
      {"logo subtracted", wtLogo, [](TWatermarkOptions& o) { o.LBlending = vxlSub; }},
      {"lines", wtLines, [](TWatermarkOptions&) {}},
      {"lines steep, thin, opaque", wtLines,
       [](TWatermarkOptions& o) {
         o.LinesAngle = -40;
         o.LinesThickness = 1;
         o.LinesOpasity = 256;
       }},
      {"lines without centre at 255", wtLines,
       [](TWatermarkOptions& o) {
         o.LinesECenterX = 0;
         o.LinesECenterY = 0;
         o.LinesOpasity = 255;
       }},
      {"lines covering the whole photo, opaque", wtLines,
       [](TWatermarkOptions& o) {
         o.LinesThickness = 100000;
         o.LinesECenterX = 0;
         o.LinesECenterY = 0;
         o.LinesOpasity = 256;
       }},
      {"lines covering all but the centre, see-through", wtLines,
       [](TWatermarkOptions& o) {
         o.LinesThickness = 100000;
         o.LinesOpasity = 200;
       }},
      {"lines xor", wtLines, [](TWatermarkOptions& o) { o.LinesBlending = vxlXOR; }},
  };
  const int sizes[][2] = {{320, 200}, {157, 263}};
  // These small photos are drawn in bands as a camera photo would be (the lines' coverage is made
  // stretch by stretch on several threads and joined).
  struct TBandsGuard {
    TBandsGuard() { SetBandMinimumPixelsForTests(1); }
    ~TBandsGuard() { SetBandMinimumPixelsForTests(0); }
  } bands;
  for (const Case& c : cases) {
    for (const std::string& logo : {alphaLogo_, plainLogo_}) {
      if (c.type != wtLogo && logo != alphaLogo_) {
        continue;
      }
      TWatermarkOptions o =
          c.type == wtText ? vxtest::DejaVuText("Sample watermark", 30) : DefaultWatermarkOptions(c.type);
      o.LPath = logo;
      c.set(o);
      // The first photo of a batch makes what it draws, the second one of another size and the third
      // of the first size again find it made.
      FreeWatermarkDrawCache();
      for (const auto& size : {sizes[0], sizes[1], sizes[0]}) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << logo << ", " << size[0] << " x " << size[1]);
        TVxBitmap expected, burnt;
        Photo(expected, size[0], size[1]);
        Photo(burnt, size[0], size[1]);
        ASSERT_TRUE(Expected(expected, o));
        ASSERT_TRUE(Burn(burnt, o));
        EXPECT_TRUE(vxtest::SamePixels(expected, burnt));
      }
    }
  }
}

TEST_F(WatermarkDraw, ALogoChangedOnDiskIsTheOneDrawnNext) {
  const std::string path = (dir_.Path() / "logo.png").string();
  TWatermarkOptions o = DefaultWatermarkOptions(wtLogo);
  o.LPath = path;
  o.PositionZone = wpLeftTop;
  o.PosX = 0;
  o.PosY = 0;
  o.LOpasity = 256;
  struct Step {
    const char* colour;
    const char* size;
    TRGB pixel;
    int width;
  };
  // The same size twice: only the file's contents and time tell them apart.
  for (const Step& s : {Step{"red", "40x30", TRGB{0, 0, 255}, 40}, Step{"lime", "40x30", TRGB{0, 255, 0}, 40},
                        Step{"blue", "25x20", TRGB{255, 0, 0}, 25}}) {
    SCOPED_TRACE(s.colour);
    ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", s.size, std::string("xc:") + s.colour, path}), 0);
    TVxBitmap photo;
    vxtest::MakePhoto(photo, 100, 80, RGBColor(0, 0, 0));
    ASSERT_TRUE(DrawLogoWatermark(photo, o));
    EXPECT_EQ(photo.Pixels_vx24RGB(s.width - 1, 10), s.pixel);
    EXPECT_EQ(photo.Pixels_vx24RGB(s.width, 10), (TRGB{0, 0, 0}));
  }
  // Gone from the disk: no logo, whatever was drawn before.
  std::filesystem::remove(path);
  TVxBitmap photo;
  vxtest::MakePhoto(photo, 100, 80, RGBColor(0, 0, 0));
  EXPECT_FALSE(DrawLogoWatermark(photo, o));
  EXPECT_EQ(photo.Pixels_vx24RGB(5, 5), (TRGB{0, 0, 0}));
}

}  // namespace
}  // namespace vx
