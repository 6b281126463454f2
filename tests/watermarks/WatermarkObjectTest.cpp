// The watermark object on a real photo view: what each setter re-renders or re-places, hiding and
// showing, placement as the lettering grows, names, dragging, and the view showing what the save burns in.
#include "watermarks/WatermarksUnit.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"
#include "tests/watermarks/WatermarkTestSupport.h"
#include "watermarks/render/WatermarkDraw.h"
#include "watermarks/render/WatermarkRender.h"

namespace vx {
namespace {

using views::ImageView;
using views::TVxImageLayer;

// Each test gets a view whose layer 0 holds a flat 640 x 400 photo, and a 120 x 80 logo file on
// disk with an alpha channel set by the conversion tool.
class WatermarkObject : public ::testing::Test {
 protected:
  WatermarkObject() {
    TVxBitmap photo;
    vxtest::MakePhoto(photo, kW, kH, RGBColor(90, 120, 150));
    view_.SetLayer0Bitmap(photo);
    logo_ = dir_.Path() / "logo.png";
    // A failed tool run only records a failure here, and the tests then run against a missing
    // logo.
    EXPECT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "120x80", "gradient:yellow-blue", "-alpha", "set",
                               "-channel", "A", "-fx", "i/w", logo_.string()}),
              0);
  }

  // Every watermark below is given this size as TImageSize, and the expected positions are worked
  // out from kW and kH.
  static constexpr int kW = 640;
  static constexpr int kH = 400;
  // Members are built in declaration order, so the application exists before view_ and is
  // destroyed after it.
  vxtest::GuiApp app_;
  vxtest::TempDir dir_;
  ImageView view_;
  std::filesystem::path logo_;
};

// Marks a layer so that a later render (a new bitmap) and a later placing (a new position) show.
void Mark(TVxImageLayer& l) {
  l.Bitmap().Allocate(1, 1, vx24RGB);
  l.SetPos(-999, -999);
}
// A re-render counts as seen only if the new width is not 1.
bool Rendered(const TVxImageLayer& l) {
  return l.Width() != 1;
}
// Either coordinate leaving -999 counts as a new placement.
bool Placed(const TVxImageLayer& l) {
  return l.PosX() != -999 || l.PosY() != -999;
}

// Each row builds fresh layers and a watermark, marks both layers, calls one setter, and checks
// which layers were rendered or placed again before running its own detail check.
TEST_F(WatermarkObject, EachSetterRendersOrPlacesAsItShould) {
  struct Row {
    const char* name;
    TWatermarkType kind;
    std::function<void(TWatermark&)> set;
    bool rendered, placed;  // main layer
    bool shadowRendered, shadowPlaced;
    std::function<void(TWatermark&, TVxImageLayer&, TVxImageLayer&)> check;
  };
  // Used by rows whose render and place flags already say enough.
  const auto none = [](TWatermark&, TVxImageLayer&, TVxImageLayer&) {};
  // Setters that don't re-render keep the 1 x 1 marked bitmap when they place. So PosY 44 from the
  // bottom puts the layer at 400 - 44 - 1 = 355, and wpLeftTop puts it at the PosY of 11 set in
  // the loop.
  const Row rows[] = {
      {"Text", wtText, [](TWatermark& w) { w.SetText("Other text"); }, true, true, true, true, none},
      {"PosX", wtText, [](TWatermark& w) { w.SetPosX(33); }, false, true, false, true,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer&) { EXPECT_EQ(m.PosX(), 33); }},
      {"PosY", wtText, [](TWatermark& w) { w.SetPosY(44); }, false, true, false, true,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer&) { EXPECT_EQ(m.PosY(), kH - 44 - 1); }},
      {"Position", wtText, [](TWatermark& w) { w.SetPosition(wpLeftTop); }, false, true, false, true,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer&) { EXPECT_EQ(m.PosY(), 11); }},
      {"TextFont", wtText,
       [](TWatermark& w) {
         TWatermarkFont f = w.TextFont();
         f.Size = 30;
         w.SetTextFont(f);
       },
       true, true, true, true, none},
      {"TextBlending", wtText, [](TWatermark& w) { w.SetTextBlending(vxlMul); }, false, false, false, false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer& s) {
         // Text blending reaches the main layer only; the shadow keeps its own operation.
         EXPECT_EQ(m.RenderOperation(), vxlMul);
         EXPECT_EQ(s.RenderOperation(), vxlNormal);
       }},
      {"TextOpasity", wtText, [](TWatermark& w) { w.SetTextOpasity(256); }, false, false, false, false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer&) { EXPECT_EQ(m.Transparency(), 255); }},
      {"TextBlur", wtText, [](TWatermark& w) { w.SetTextBlur(15); }, true, false, true, false, none},
      {"Shadow off", wtText, [](TWatermark& w) { w.SetShadow(false); }, true, false, false, false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer& s) {
         EXPECT_TRUE(m.Visible());
         EXPECT_FALSE(s.Visible());
       }},
      {"ShadowOffsetX", wtText, [](TWatermark& w) { w.SetShadowOffsetX(7); }, false, false, false, true,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer& s) { EXPECT_EQ(s.PosX(), m.PosX() + 7); }},
      {"ShadowOffsetY", wtText, [](TWatermark& w) { w.SetShadowOffsetY(-3); }, false, false, false, true,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer& s) { EXPECT_EQ(s.PosY(), m.PosY() - 3); }},
      {"ShadowColor", wtText, [](TWatermark& w) { w.SetShadowColor(RGBColor(1, 2, 3)); }, true, false, true,
       false,
       [](TWatermark&, TVxImageLayer&, TVxImageLayer& s) {
         // TRGB lists blue first, as the red logo reading {0, 0, 255} in the draw test shows, so
         // colour (1, 2, 3) reads back as {3, 2, 1}.
         EXPECT_EQ(s.Bitmap().Pixels_vx24RGB(0, 0), (TRGB{3, 2, 1}));
       }},
      {"ShadowBlending", wtText, [](TWatermark& w) { w.SetShadowBlending(vxlScreen); }, false, false, false,
       false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer& s) {
         EXPECT_EQ(s.RenderOperation(), vxlScreen);
         EXPECT_EQ(m.RenderOperation(), vxlNormal);
       }},
      {"ShadowBlur", wtText, [](TWatermark& w) { w.SetShadowBlur(30); }, true, false, true, false, none},
      {"ShadowOpasity", wtText, [](TWatermark& w) { w.SetShadowOpasity(-20); }, false, false, false, false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer& s) {
         // A negative opacity is bounded to 0, as ClampOpacity does with -5, and the main layer
         // keeps the 255 that opacity 256 gives.
         EXPECT_EQ(s.Transparency(), 0);
         EXPECT_EQ(m.Transparency(), 255);
       }},
      {"LogoScale", wtLogo, [](TWatermark& w) { w.SetLogoScale(50); }, true, true, false, false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer&) {
         // 50 % of the 120 x 80 logo is 60 x 40, and the re-placed x is 640 - 10 - 60 = 570,
         // measured from the right edge by the new width.
         EXPECT_EQ(m.Width(), 60);
         EXPECT_EQ(m.Height(), 40);
         EXPECT_EQ(m.PosX(), kW - 10 - 60);
       }},
      {"LogoPath", wtLogo, [](TWatermark& w) { w.SetLogoPath(w.LogoPath()); }, true, true, false, false,
       none},
      {"LogoOpasity", wtLogo, [](TWatermark& w) { w.SetLogoOpasity(100); }, false, false, false, false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer&) { EXPECT_EQ(m.Transparency(), 100); }},
      {"LogoBlending", wtLogo, [](TWatermark& w) { w.SetLogoBlending(vxlAdd); }, false, false, false, false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer&) { EXPECT_EQ(m.RenderOperation(), vxlAdd); }},
      // A text setter on a logo changes the option and no layer.
      {"TextOpasity on a logo", wtLogo, [](TWatermark& w) { w.SetTextOpasity(3); }, false, false, false,
       false,
       [](TWatermark& w, TVxImageLayer& m, TVxImageLayer&) {
         // A transparency of 255 means the logo layer was not given the text opacity of 3, even
         // though the option now holds it.
         EXPECT_EQ(m.Transparency(), 255);
         EXPECT_EQ(w.WatermarkOptions().TextOpasity, 3);
       }},
      {"LinesColor", wtLines, [](TWatermark& w) { w.SetLinesColor(RGBColor(4, 5, 6)); }, true, false, false,
       false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer&) {
         // The lines bitmap is as wide as the photo.
         EXPECT_EQ(m.Bitmap().Pixels_vx24RGB(0, 0), (TRGB{6, 5, 4}));
         EXPECT_EQ(m.Width(), kW);
       }},
      {"LinesEmptyCenterX", wtLines, [](TWatermark& w) { w.SetLinesEmptyCenterX(50); }, true, false, false,
       false, none},
      {"LinesEmptyCenterY", wtLines, [](TWatermark& w) { w.SetLinesEmptyCenterY(50); }, true, false, false,
       false, none},
      {"LinesThickness", wtLines, [](TWatermark& w) { w.SetLinesThickness(3); }, true, false, false, false,
       none},
      {"LinesAngle", wtLines, [](TWatermark& w) { w.SetLinesAngle(-40); }, true, false, false, false, none},
      {"LinesOpasity", wtLines, [](TWatermark& w) { w.SetLinesOpasity(256); }, false, false, false, false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer&) { EXPECT_EQ(m.Transparency(), 255); }},
      {"LinesBlending", wtLines, [](TWatermark& w) { w.SetLinesBlending(vxlOverlay); }, false, false, false,
       false,
       [](TWatermark&, TVxImageLayer& m, TVxImageLayer&) { EXPECT_EQ(m.RenderOperation(), vxlOverlay); }},
  };
  // Removing all layers first makes indexes s and m the same in every row, with the shadow given
  // the lower index.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    view_.RemoveAllLayers();
    const int s = view_.AppendLayer();
    const int m = view_.AppendLayer();
    TVxImageLayer& shadow = view_.Layer(s);
    TVxImageLayer& main = view_.Layer(m);
    TWatermarkOptions o = DefaultWatermarkOptions(row.kind);
    o.TextFont.Name = "DejaVu Sans";
    // A PosY of 11 lets the Position row see the move to wpLeftTop.
    o.PosY = 11;
    o.LPath = logo_.string();
    std::unique_ptr<TWatermark> w;
    if (row.kind == wtText) {
      // Only the text form takes a shadow layer. Logo and lines rows pass one layer, so their
      // marked shadow layer never changes and its flags are false.
      w = std::make_unique<TWatermark>(m, s, o, TImageSize{kW, kH}, &main, &shadow);
      ASSERT_TRUE(main.Visible());
      ASSERT_TRUE(shadow.Visible());
    } else {
      w = std::make_unique<TWatermark>(m, o, TImageSize{kW, kH}, &main);
      ASSERT_TRUE(main.Visible());
    }
    // Marking after construction leaves only the setter's own rendering and placing visible.
    Mark(main);
    Mark(shadow);
    row.set(*w);
    EXPECT_EQ(Rendered(main), row.rendered);
    EXPECT_EQ(Placed(main), row.placed);
    EXPECT_EQ(Rendered(shadow), row.shadowRendered);
    EXPECT_EQ(Placed(shadow), row.shadowPlaced);
    // Restore what marking took away before checking the details.
    if (!row.rendered) {
      // Re-applying the unchanged options re-renders and re-places the marked layers, so the
      // detail checks see real sizes and positions.
      w->SetWatermarkOptions(w->WatermarkOptions());
    }
    row.check(*w, main, shadow);
  }
}

// Empty text, and later a font of size 0, leave nothing to draw, so both layers are hidden. Typed
// text shows them again.
TEST_F(WatermarkObject, EmptiedTextHidesBothLayersAndTypedTextShowsThem) {
  const int s = view_.AppendLayer();
  const int m = view_.AppendLayer();
  TWatermark w(m, s, vxtest::DejaVuText("Visible", 40), TImageSize{kW, kH}, &view_.Layer(m), &view_.Layer(s));
  EXPECT_EQ(w.MainLayerIndex(), m);
  EXPECT_EQ(w.ShadowLayerIndex(), s);
  w.SetText("");
  EXPECT_FALSE(view_.Layer(m).Visible());
  EXPECT_FALSE(view_.Layer(s).Visible());
  EXPECT_EQ(w.Name(), "[No Text]");
  w.SetText("Back");
  EXPECT_TRUE(view_.Layer(m).Visible());
  EXPECT_TRUE(view_.Layer(s).Visible());
  EXPECT_EQ(w.Name(), "Back");
  // A font that gives no box hides both as well.
  TWatermarkFont f = w.TextFont();
  f.Size = 0;
  w.SetTextFont(f);
  EXPECT_FALSE(view_.Layer(m).Visible());
  EXPECT_FALSE(view_.Layer(s).Visible());
}

// In the right-bottom zone the offsets are kept from the right and bottom edges. The right edge
// stays at 640 - 25 = 615 and the bottom at 400 - 15 = 385 whatever the text's size, while the
// stored PosX and PosY stay 25 and 15.
TEST_F(WatermarkObject, RightBottomTextKeepsItsDistancesFromTheEdgesAsItGrows) {
  const int s = view_.AppendLayer();
  const int m = view_.AppendLayer();
  TWatermarkOptions o = vxtest::DejaVuText("Wm", 40);
  o.PositionZone = wpRightBottom;
  o.PosX = 25;
  o.PosY = 15;
  o.SOffsetX = 3;
  o.SOffsetY = 4;
  TVxImageLayer& main = view_.Layer(m);
  TVxImageLayer& shadow = view_.Layer(s);
  TWatermark w(m, s, o, TImageSize{kW, kH}, &main, &shadow);
  const int narrow = main.Width();
  // Setting "Wm" again first checks that a text equal to the current one is placed the same way.
  for (const char* text : {"Wm", "A much longer watermark", "Two"}) {
    w.SetText(text);
    EXPECT_EQ(main.PosX() + main.Width(), kW - 25) << text;
    EXPECT_EQ(main.PosY() + main.Height(), kH - 15) << text;
    EXPECT_EQ(shadow.PosX(), main.PosX() + 3);
    EXPECT_EQ(shadow.PosY(), main.PosY() + 4);
    EXPECT_EQ(w.PosX(), 25);
    EXPECT_EQ(w.PosY(), 15);
  }
  w.SetText("A much longer watermark");
  // The longer text has to be more than three times as wide, or the loop above would not have
  // tested growth.
  EXPECT_GT(main.Width(), narrow * 3);
}

TEST_F(WatermarkObject, RefreshShowsTheLayersAgainForTheNewPhoto) {
  const int l = view_.AppendLayer();
  TWatermark lines(l, DefaultWatermarkOptions(wtLines), TImageSize{kW, kH}, &view_.Layer(l));
  const int s = view_.AppendLayer();
  const int m = view_.AppendLayer();
  TWatermark text(m, s, vxtest::DejaVuText("Refresh", 30), TImageSize{kW, kH}, &view_.Layer(m),
                  &view_.Layer(s));
  // The template hides every layer before a new photo loads.
  for (int i = 1; i < view_.LayersCount(); ++i) {
    view_.Layer(i).SetVisible(false);
  }
  const TImageSize next{300, 500};
  // RefreshWatermark renders and places again for the new size and also shows the layers that the
  // loop above hid.
  lines.RefreshWatermark(next);
  text.RefreshWatermark(next);
  for (int i = 1; i < view_.LayersCount(); ++i) {
    EXPECT_TRUE(view_.Layer(i).Visible()) << i;
  }
  EXPECT_EQ(lines.ImageMainSize(), next);
  // The lines layer is rebuilt at the new photo's 300 x 500.
  EXPECT_EQ(view_.Layer(l).Width(), 300);
  EXPECT_EQ(view_.Layer(l).Height(), 500);
  EXPECT_EQ(view_.Layer(l).Transparency(), 60);
  // Default text: left-bottom, 10 and 10 from the new photo's corner.
  EXPECT_EQ(view_.Layer(m).PosX(), 10);
  // The shadow follows the main layer by the default offset of 2.
  EXPECT_EQ(view_.Layer(m).PosY(), 500 - 10 - view_.Layer(m).Height());
  EXPECT_EQ(view_.Layer(s).PosY(), view_.Layer(m).PosY() + 2);
  EXPECT_EQ(view_.Layer(s).Transparency(), 160);
  // Without a shadow the shadow layer stays as the template left it.
  TWatermarkOptions plain = text.WatermarkOptions();
  plain.Shadow = false;
  text.SetWatermarkOptions(plain);
  // With Shadow off, a refresh leaves the shadow layer's visibility to the caller.
  view_.Layer(s).SetVisible(false);
  text.RefreshWatermark(next);
  EXPECT_FALSE(view_.Layer(s).Visible());
  EXPECT_TRUE(view_.Layer(m).Visible());
}

// All three watermarks share layer m, so each visibility check reads what the most recent
// construction did to it.
TEST_F(WatermarkObject, NamesByKind) {
  const int m = view_.AppendLayer();
  TWatermarkOptions logo = DefaultWatermarkOptions(wtLogo);
  TWatermark empty(m, logo, TImageSize{kW, kH}, &view_.Layer(m));
  // With no logo path the watermark takes a placeholder name and hides its layer.
  EXPECT_EQ(empty.Name(), "[No Image File]");
  EXPECT_FALSE(view_.Layer(m).Visible());
  logo.LPath = logo_.string();
  TWatermark named(m, logo, TImageSize{kW, kH}, &view_.Layer(m));
  // A logo is named by its file name without the directory.
  EXPECT_EQ(named.Name(), "logo.png");
  EXPECT_TRUE(view_.Layer(m).Visible());
  TWatermark lines(m, DefaultWatermarkOptions(wtLines), TImageSize{kW, kH}, &view_.Layer(m));
  EXPECT_EQ(lines.Name(), "Lines");
  EXPECT_EQ(lines.WatermarkType(), wtLines);
  // The lines layer starts at the photo's origin.
  EXPECT_EQ(view_.Layer(m).PosX(), 0);
  const int s = view_.AppendLayer();
  TWatermark text(m, s, vxtest::DejaVuText("Hello", 20), TImageSize{kW, kH}, &view_.Layer(m),
                  &view_.Layer(s));
  EXPECT_EQ(text.Name(), "Hello");
}

TEST_F(WatermarkObject, DraggingTurnsTheLayerPositionIntoZoneAndOffsets) {
  const int s = view_.AppendLayer();
  const int m = view_.AppendLayer();
  TWatermarkOptions o = vxtest::DejaVuText("Drag", 40);
  o.SOffsetX = 2;
  o.SOffsetY = 3;
  TVxImageLayer& main = view_.Layer(m);
  TWatermark w(m, s, o, TImageSize{kW, kH}, &main, &view_.Layer(s));
  // The layer sits 40 pixels from the right edge at y 12, so it falls in the upper-right quarter.
  main.SetPos(kW - main.Width() - 40, 12);
  w.SetRealWatermarkXY();
  EXPECT_EQ(w.Position(), wpRightTop);
  EXPECT_EQ(w.PosX(), 40);
  EXPECT_EQ(w.PosY(), 12);
  EXPECT_EQ(view_.Layer(s).PosX(), main.PosX() + 2);
  // The shadow is moved by the offsets 2 and 3 after the conversion: 12 + 3 = 15.
  EXPECT_EQ(view_.Layer(s).PosY(), 15);
  // A right edge on the middle line changes nothing.
  main.SetPos(kW / 2 - main.Width(), 300);
  w.SetRealWatermarkXY();
  EXPECT_EQ(w.Position(), wpRightTop);
  EXPECT_EQ(w.PosX(), 40);
  // Refreshing for another photo size keeps offsets from the zone's corner.
  w.RefreshWatermark(TImageSize{300, 200});
  // With the same wpRightTop offsets on a 300-wide photo, x = 300 - 40 - width.
  EXPECT_EQ(main.PosX(), 300 - 40 - main.Width());
  EXPECT_EQ(main.PosY(), 12);
}

// A template of lines, a half-size logo and a text with a soft shadow on the view at 100 %, and the save
// threads' drawing on a copy of the same photo: the same pixels.
TEST_F(WatermarkObject, ViewShowsWhatTheSaveBurnsIn) {
  TVxBitmap photo;
  ASSERT_TRUE(photo.Allocate(kW, kH, vx24RGB));
  // Each pixel gets channels that vary with x and y. The casts keep only the low byte, so red
  // repeats every 256 columns.
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      photo.SetPixels_vx24RGB(
          x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>((x + y) / 3)});
    }
  }
  TVxBitmap saved;
  // saved receives the burnt-in watermarks, and photo goes to the view.
  saved.Assign(photo);
  view_.SetLayer0Bitmap(photo);
  // No scroll bars, a viewport of exactly kW x kH and 100 % zoom make one screen pixel match one
  // photo pixel.
  view_.SetScrollBarsVisible(false);
  view_.resize(kW, kH);
  view_.show();
  // Rendering before the window is exposed could give an empty or wrongly sized image, so the test
  // waits, bounded by the backstop.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_, vxtest::kWallBackstopMs));
  ASSERT_EQ(view_.viewport()->size(), QSize(kW, kH));
  view_.SetZoom(100);

  TWatermarkOptions lines = DefaultWatermarkOptions(wtLines);
  lines.LinesBlending = vxlScreen;
  TWatermarkOptions logo = DefaultWatermarkOptions(wtLogo);
  logo.LPath = logo_.string();
  logo.LScale = 50;
  logo.LOpasity = 200;
  TWatermarkOptions text = vxtest::DejaVuText("Sample watermark", 52);
  text.TextBlur = 5;
  text.SBlur = 20;
  text.TextOpasity = 230;

  const TImageSize size{kW, kH};
  // Layers are appended as lines, logo, shadow and text. The draws at the end follow that order,
  // since each blend works on the result of the one before.
  const int l1 = view_.AppendLayer();
  TWatermark w1(l1, lines, size, &view_.Layer(l1));
  const int l2 = view_.AppendLayer();
  TWatermark w2(l2, logo, size, &view_.Layer(l2));
  const int s3 = view_.AppendLayer();
  const int m3 = view_.AppendLayer();
  TWatermark w3(m3, s3, text, size, &view_.Layer(m3), &view_.Layer(s3));
  view_.Update();
  // RGB32 lets the pixels be read with qRed, qGreen and qBlue.
  const QImage shown = view_.RenderToImage().convertToFormat(QImage::Format_RGB32);
  // The photo has to fill the whole viewport for the pixel comparison to line up.
  ASSERT_EQ(view_.DrawnRect(), QRect(0, 0, kW, kH));

  ASSERT_TRUE(DrawLinesWatermark(saved, lines));
  ASSERT_TRUE(DrawLogoWatermark(saved, logo));
  ASSERT_TRUE(DrawTextWatermark(saved, text));
  // Every differing pixel is counted, but only the first four are reported: the fifth makes
  // differing 5, and the test stops logging.
  int differing = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const QRgb v = shown.pixel(x, y);
      const TRGB p = saved.Pixels_vx24RGB(x, y);
      if ((qRed(v) != p.r || qGreen(v) != p.g || qBlue(v) != p.b) && ++differing < 5) {
        ADD_FAILURE() << "at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace vx
