// The lettering, shadow and lines bitmaps against Pillow's drawing and the image processor's blur, and the
// refusals that keep huge or hostile watermarks from being drawn.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/ImageProc.h"
#include "tests/support/CpuBound.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestPictures.h"
#include "tests/watermarks/WatermarkTestSupport.h"
#include "watermarks/render/WatermarkDraw.h"
#include "watermarks/render/WatermarkRender.h"

namespace vx {
namespace {

using vxtest::GreyImage;

class WatermarkBitmaps : public ::testing::Test {
 protected:
  vxtest::GuiApp app_;
  vxtest::TempDir dir_;

  std::string Oracle() const { return (vxtest::SourceDir() / "tests/watermarks/pillow_oracle.py").string(); }
};

// True when (x, y) lies on an edge in g: a level between the extremes, or a neighbour that differs.
bool OnEdge(const GreyImage& g, int x, int y) {
  const uint8_t v = g.At(x, y);
  if (v != 0 && v != 255) {
    return true;
  }
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int nx = x + dx;
      const int ny = y + dy;
      if (nx >= 0 && ny >= 0 && nx < g.width && ny < g.height && g.At(nx, ny) != v) {
        return true;
      }
    }
  }
  return false;
}

struct Comparison {
  int differing = 0;     // pixels whose levels differ at all
  int strong = 0;        // pixels that differ by more than half the range
  int refEdges = 0;      // edge pixels of the reference
  int offEdge = 0;       // of those, pixels that are an edge in neither image
  int maxOffEdge = 0;    // the largest difference off the edges
  int64_t sumDiff = 0;   // total absolute difference
  int64_t coverage = 0;  // total level of the reference
};

Comparison Compare(const GreyImage& ours, const GreyImage& ref) {
  Comparison c;
  for (int y = 0; y < ours.height; ++y) {
    for (int x = 0; x < ours.width; ++x) {
      const int d = std::abs(ours.At(x, y) - ref.At(x, y));
      c.coverage += ref.At(x, y);
      c.refEdges += OnEdge(ref, x, y) ? 1 : 0;
      c.strong += d > 128 ? 1 : 0;
      c.sumDiff += d;
      if (d == 0) {
        continue;
      }
      ++c.differing;
      if (!OnEdge(ours, x, y) && !OnEdge(ref, x, y)) {
        ++c.offEdge;
        c.maxOffEdge = std::max(c.maxOffEdge, d);
      }
    }
  }
  return c;
}

TEST_F(WatermarkBitmaps, TextAlphaMatchesPillowOnTheSameFont) {
  TWatermarkOptions o = vxtest::DejaVuText("Sample watermark", 52);
  o.Shadow = false;
  TVxBitmap text;
  ASSERT_TRUE(RenderWatermarkText(o, text, nullptr));
  GreyImage ours = vxtest::AlphaOf(text);

  const auto ref = dir_.Path() / "text.pgm";
  std::string out;
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/python3", Oracle(), "text", vxtest::kDejaVuSans, "52", o.Text,
                             std::to_string(text.Width()), std::to_string(text.Height()), ref.string()},
                            &out),
            0);
  std::istringstream in(out);
  double advance = 0;
  int ascent = 0, descent = 0, right = 0, bottom = 0;
  in >> advance >> ascent >> descent >> right >> bottom;
  // The box is the advance by the line's height, as Pillow measures the same font.
  EXPECT_NEAR(text.Width(), advance, 2.0);
  EXPECT_NEAR(text.Height(), ascent + descent, 2.0);

  const Comparison c = Compare(ours, vxtest::ReadPgm(ref));
  // Both rasterise the same outlines from the same baseline: they differ only along the glyphs' edges,
  // where Pillow's hinting moves stems by a fraction of a pixel; no stroke is missing or moved.
  EXPECT_EQ(c.offEdge, 0) << "largest difference off the edges " << c.maxOffEdge;
  EXPECT_LT(c.strong, c.refEdges / 8) << "edge pixels " << c.refEdges;
  EXPECT_LT(c.sumDiff, c.coverage / 6) << "differing pixels " << c.differing;
}

TEST_F(WatermarkBitmaps, LinesAlphaMatchesPillowOfTheSameWidth) {
  struct Case {
    int angle, thickness, cx, cy;
  };
  const Case cases[] = {{0, 30, 0, 0}, {-30, 9, 0, 0}, {40, 20, 0, 0}, {0, 30, 30, 30}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << k.angle << " thickness " << k.thickness);
    const int W = 1000, H = 600;
    TWatermarkOptions o = DefaultWatermarkOptions(wtLines);
    o.LinesAngle = k.angle;
    o.LinesThickness = k.thickness;
    o.LinesECenterX = k.cx;
    o.LinesECenterY = k.cy;
    TVxBitmap lines;
    ASSERT_TRUE(RenderWatermarkLines(o, W, H, lines));
    ASSERT_EQ(lines.PixelFormat(), vx24RGB);
    EXPECT_EQ(lines.Pixels_vx24RGB(5, 300), (TRGB{0xA4, 0xA0, 0xA0}));  // LinesColor 10789024 everywhere
    GreyImage ours = vxtest::AlphaOf(lines);

    const TWatermarkLinesGeometry g = WatermarkLinesGeometry(o, W, H);
    const auto ref = dir_.Path() / "lines.pgm";
    ASSERT_EQ(
        vxtest::RunTool({"/usr/bin/python3", Oracle(), "lines", std::to_string(W), std::to_string(H),
                         std::to_string(k.thickness), std::to_string(g.X1), std::to_string(g.Y1),
                         std::to_string(g.X2), std::to_string(g.Y2), std::to_string(g.X3),
                         std::to_string(g.Y3), std::to_string(g.X4), std::to_string(g.Y4), ref.string()}),
        0);
    GreyImage pillow = vxtest::ReadPgm(ref);
    if (g.EmptyCenter) {
      for (int y = g.Top; y < g.Bottom; ++y) {
        for (int x = g.Left; x < g.Right; ++x) {
          pillow.levels[static_cast<size_t>(y) * W + x] = 0;
        }
      }
    }
    const Comparison c = Compare(ours, pillow);
    // Pillow draws hard edges: we may differ along them only, by partial coverage.
    EXPECT_EQ(c.offEdge, 0) << "largest difference off the edges " << c.maxOffEdge;
    // Two lines of about 1170 pixels, each with two edges, one or two pixels wide. Pillow's slanted
    // lines come out a little thinner than their width; ours hold the width across the line.
    EXPECT_LT(c.differing, 4 * 2 * 1200) << "differing pixels";
    EXPECT_LT(c.sumDiff, c.coverage / 8);
  }
}

TEST_F(WatermarkBitmaps, EmptyCentreClearsExactlyItsRectangle) {
  TWatermarkOptions o = DefaultWatermarkOptions(wtLines);
  o.LinesAngle = 0;
  o.LinesThickness = 30;
  o.LinesECenterX = 30;
  o.LinesECenterY = 30;
  TVxBitmap lines;
  ASSERT_TRUE(RenderWatermarkLines(o, 1000, 600, lines));
  GreyImage a = vxtest::AlphaOf(lines);
  // 300 x 180 pixels from (350, 210): all clear.
  for (int y = 210; y < 390; ++y) {
    for (int x = 350; x < 650; ++x) {
      ASSERT_EQ(a.At(x, y), 0) << x << "," << y;
    }
  }
  // The diagonals run on right up to the rectangle: the pixels just outside it where a line crosses.
  EXPECT_EQ(a.At(349, 209), 255);
  EXPECT_EQ(a.At(650, 390), 255);
  EXPECT_EQ(a.At(650, 209), 255);
  EXPECT_EQ(a.At(349, 390), 255);
  // And the thick ends cover the photo's corners.
  EXPECT_EQ(a.At(0, 0), 255);
  EXPECT_EQ(a.At(999, 599), 255);
  EXPECT_EQ(a.At(999, 0), 255);
  EXPECT_EQ(a.At(0, 599), 255);
  EXPECT_EQ(a.At(500, 20), 0);
}

TEST_F(WatermarkBitmaps, BlursAreTheImageProcessorsOnTheSameAlpha) {
  TWatermarkOptions o = vxtest::DejaVuText("Blur", 40);
  o.Shadow = true;
  o.TextBlur = 0;
  o.SBlur = 0;
  TVxBitmap sharp;
  ASSERT_TRUE(RenderWatermarkText(o, sharp, nullptr));

  o.TextBlur = 15;
  o.SBlur = 20;
  o.SColor = RGBColor(10, 20, 30);
  TVxBitmap text, shadow;
  ASSERT_TRUE(RenderWatermarkText(o, text, &shadow));

  // The lettering blur is Blur (1.5) on the sharp alpha; the shadow blurs that again by 2.0.
  TVxBitmap want;
  want.Assign(*sharp.AlphaChannel());
  TImageProc::CreateFromBitmap(&want)->Blur(1.5);
  TVxBitmap wantShadow;
  wantShadow.Assign(want);
  TImageProc::CreateFromBitmap(&wantShadow)->Blur(2.0);
  ASSERT_EQ(text.Width(), want.Width());
  ASSERT_EQ(shadow.Width(), want.Width());
  int blurred = 0;
  for (int y = 0; y < want.Height(); ++y) {
    for (int x = 0; x < want.Width(); ++x) {
      ASSERT_EQ(text.Alpha(x, y), want.Pixels_vx8(x, y)) << x << "," << y;
      ASSERT_EQ(shadow.Alpha(x, y), wantShadow.Pixels_vx8(x, y)) << x << "," << y;
      blurred += text.Alpha(x, y) != sharp.Alpha(x, y);
    }
  }
  EXPECT_GT(blurred, 100);
  EXPECT_EQ(text.Pixels_vx24RGB(0, 0), (TRGB{0x2C, 0x79, 0xEC}));  // font colour 2914796
  EXPECT_EQ(shadow.Pixels_vx24RGB(0, 0), (TRGB{30, 20, 10}));
}

TEST_F(WatermarkBitmaps, ShadowLiesUnderTheTextAtItsOffset) {
  TWatermarkOptions o = vxtest::DejaVuText("Shadow", 48);
  o.PositionZone = wpRightBottom;
  o.PosX = 10;
  o.PosY = 10;
  o.TextFont.Color = RGBColor(255, 0, 0);
  o.TextOpasity = 256;
  o.TextBlur = 0;
  o.Shadow = true;
  o.SColor = RGBColor(0, 0, 255);
  o.SOffsetX = 5;
  o.SOffsetY = 4;
  o.SBlur = 0;
  o.SOpasity = 256;
  TVxBitmap text;
  ASSERT_TRUE(RenderWatermarkText(o, text, nullptr));
  const GreyImage a = vxtest::AlphaOf(text);

  TVxBitmap photo;
  vxtest::MakePhoto(photo, 400, 300, RGBColor(255, 255, 255));
  ASSERT_TRUE(DrawTextWatermark(photo, o));
  const TWatermarkXY at = WatermarkOrigin(o, 400, 300, a.width, a.height);
  EXPECT_EQ(at, (TWatermarkXY{400 - 10 - a.width, 300 - 10 - a.height}));
  auto alphaAt = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < a.width && y < a.height ? a.At(x, y) : 0;
  };
  int red = 0, blue = 0;
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      const int t = alphaAt(x - at.X, y - at.Y);
      const int s = alphaAt(x - at.X - 5, y - at.Y - 4);
      const TRGB p = photo.Pixels_vx24RGB(x, y);
      // Full coverage blends by 255/256: a level may stop one short.
      if (t == 255) {
        ASSERT_TRUE(p.r >= 254 && p.g == 0 && p.b <= 1) << x << "," << y;  // the lettering covers its shadow
        ++red;
      } else if (t == 0 && s == 255) {
        ASSERT_TRUE(p.b >= 254 && p.g <= 1 && p.r <= 1) << x << "," << y;
        ++blue;
      } else if (t == 0 && s == 0) {
        ASSERT_EQ(p, (TRGB{255, 255, 255})) << x << "," << y;
      }
    }
  }
  EXPECT_GT(red, 500);
  EXPECT_GT(blue, 100);
}

TEST_F(WatermarkBitmaps, OpacityAbove255IsOpaqueAndOutOfRangeValuesAreClamped) {
  TWatermarkOptions o = vxtest::DejaVuText("Opacity", 40);
  o.Shadow = false;
  auto draw = [&](int opacity) {
    auto photo = std::make_unique<TVxBitmap>();
    vxtest::MakePhoto(*photo, 200, 80, RGBColor(0, 128, 0));
    o.TextOpasity = opacity;
    DrawTextWatermark(*photo, o);
    return photo;
  };
  auto blank = std::make_unique<TVxBitmap>();
  vxtest::MakePhoto(*blank, 200, 80, RGBColor(0, 128, 0));
  auto p256 = draw(256), p255 = draw(255), p300 = draw(300), p0 = draw(0), pNeg = draw(-40), p128 = draw(128);
  EXPECT_TRUE(vxtest::SamePixels(*p256, *p255));
  EXPECT_TRUE(vxtest::SamePixels(*p300, *p256));
  EXPECT_FALSE(vxtest::SamePixels(*p256, *blank));
  EXPECT_TRUE(vxtest::SamePixels(*p0, *blank));
  EXPECT_TRUE(vxtest::SamePixels(*pNeg, *blank));
  EXPECT_FALSE(vxtest::SamePixels(*p128, *p256));
  EXPECT_FALSE(vxtest::SamePixels(*p128, *blank));
}

TEST_F(WatermarkBitmaps, BitmapsPastThePerImageLimitAreNotDrawn) {
  const uint64_t saved = MaxImagePixels();
  SetMaxImagePixels(4'000'000);
  TWatermarkOptions text = vxtest::DejaVuText(std::string(200, 'W'), 500);
  TVxBitmap photo, blank;
  vxtest::MakePhoto(photo, 300, 200, RGBColor(1, 2, 3));
  vxtest::MakePhoto(blank, 300, 200, RGBColor(1, 2, 3));
  TVxBitmap t, s;
  EXPECT_FALSE(RenderWatermarkText(text, t, &s));
  EXPECT_TRUE(t.IsEmpty());
  // Burnt into a photo, only the part that lands on it is drawn: well inside the limit.
  TVxBitmap lettered;
  vxtest::MakePhoto(lettered, 300, 200, RGBColor(1, 2, 3));
  EXPECT_TRUE(DrawTextWatermark(lettered, text));
  EXPECT_FALSE(vxtest::SamePixels(lettered, blank));

  // A 100 x 100 logo at 500 % would be 250,000 pixels: past a limit of 200,000, refused; at 400 % it is
  // drawn.
  const auto logo = dir_.Path() / "logo.png";
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "100x100", "xc:red", logo.string()}), 0);
  TWatermarkOptions lo = DefaultWatermarkOptions(wtLogo);
  lo.LPath = logo.string();
  lo.LScale = 500;
  SetMaxImagePixels(200'000);
  EXPECT_FALSE(DrawLogoWatermark(photo, lo));
  lo.LScale = 400;
  TVxBitmap scaled;
  EXPECT_TRUE(RenderWatermarkLogo(lo, scaled));
  EXPECT_EQ(scaled.Width(), 400);
  // Lines on a photo past the limit are refused the same way.
  TVxBitmap lines;
  EXPECT_FALSE(RenderWatermarkLines(DefaultWatermarkOptions(wtLines), 1000, 1000, lines));
  SetMaxImagePixels(saved);
  EXPECT_TRUE(vxtest::SamePixels(photo, blank));
}

// A part of the lettering or of its shadow, drawn and blurred on its own, holds exactly the pixels the
// whole bitmap holds there: inside, at the box's edges, and with blurs that reach across the part's edges.
TEST_F(WatermarkBitmaps, TextPartsAreTheWholeBitmapsPixels) {
  struct Blurs {
    int text, shadow;
  } blurs[] = {{0, 0}, {35, 0}, {0, 60}, {35, 60}};
  for (const Blurs& b : blurs) {
    TWatermarkOptions o = vxtest::DejaVuText("Part of a watermark", 40);
    o.Shadow = true;
    o.TextBlur = b.text;
    o.SBlur = b.shadow;
    o.SColor = RGBColor(10, 20, 30);
    TVxBitmap text, shadow;
    ASSERT_TRUE(RenderWatermarkText(o, text, &shadow));
    const int w = text.Width();
    const int h = text.Height();
    const TWatermarkPart parts[] = {{0, 0, w, h},       {w / 3, h / 4, w / 3, h / 2}, {0, 5, 17, h - 5},
                                    {w - 23, 0, 23, 9}, {w / 2, h - 1, 1, 1},         {-10, -10, w + 20, 12}};
    for (const TWatermarkPart& part : parts) {
      for (bool ofShadow : {false, true}) {
        SCOPED_TRACE(std::to_string(b.text) + "/" + std::to_string(b.shadow) + " part " +
                     std::to_string(part.X) + "," + std::to_string(part.Y) + " " +
                     std::to_string(part.Width) + "x" + std::to_string(part.Height) +
                     (ofShadow ? " shadow" : " text"));
        TVxBitmap got;
        ASSERT_TRUE(RenderWatermarkTextPart(o, part, ofShadow, got));
        TVxBitmap& whole = ofShadow ? shadow : text;
        const int x0 = std::max(part.X, 0);
        const int y0 = std::max(part.Y, 0);
        ASSERT_EQ(got.Width(), std::min(part.X + part.Width, w) - x0);
        ASSERT_EQ(got.Height(), std::min(part.Y + part.Height, h) - y0);
        int differing = 0;
        for (int y = 0; y < got.Height(); ++y) {
          differing += std::memcmp(got.GetScanLine(y), whole.GetScanLine(y0 + y) + 3 * x0,
                                   3 * size_t(got.Width())) != 0;
          differing += std::memcmp(got.AlphaChannel()->GetScanLine(y),
                                   whole.AlphaChannel()->GetScanLine(y0 + y) + x0, size_t(got.Width())) != 0;
        }
        EXPECT_EQ(differing, 0);
      }
    }
    TVxBitmap none;
    EXPECT_FALSE(RenderWatermarkTextPart(o, {w, 0, 5, 5}, false, none));
    EXPECT_TRUE(none.IsEmpty());
  }
}

// The photo view's bitmaps come from the same routines: a template that asks for a bitmap of hundreds of
// megapixels (a long text in a 500-pixel font, an enormous logo scaled up) is refused quickly, before
// its pixels are had, in a process that stays small.
TEST_F(WatermarkBitmaps, ViewBitmapsOfHostileTemplatesAreRefusedSmall) {
  const auto logo = dir_.Path() / "huge.png";
  ASSERT_EQ(vxtest::WriteHugeGreyPng(logo), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    vxtest::CapChildCpu(std::chrono::seconds(120));
    TWatermarkOptions text = vxtest::DejaVuText(std::string(1024, 'W'), 500);
    TVxBitmap t, s;
    bool ok = !RenderWatermarkText(text, t, &s) && t.IsEmpty() && s.IsEmpty();
    TWatermarkOptions lo = DefaultWatermarkOptions(wtLogo);
    lo.LPath = logo.string();
    lo.LScale = 500;
    TVxBitmap l;
    ok = ok && !RenderWatermarkLogo(lo, l) && l.IsEmpty();
    lo.LScale = 100;
    ok = ok && !RenderWatermarkLogo(lo, l);
    _exit(ok ? 0 : 1);
  }
  const vxtest::ChildEnd end = vxtest::WaitChildBounded(child, std::chrono::seconds(120));
  ASSERT_TRUE(end.Reaped);
  ASSERT_TRUE(WIFEXITED(end.Status)) << "killed by signal "
                                     << (WIFSIGNALED(end.Status) ? WTERMSIG(end.Status) : 0) << " "
                                     << end.Why;
  EXPECT_EQ(WEXITSTATUS(end.Status), 0);
  EXPECT_LT(end.Usage.ru_maxrss, 400 * 1024) << "peak kilobytes";
}

TEST_F(WatermarkBitmaps, LogoScalesByWidthAndOpensOnlyRegularFiles) {
  const auto logo = dir_.Path() / "logo.png";
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "200x120", "xc:blue", logo.string()}), 0);
  TWatermarkOptions o = DefaultWatermarkOptions(wtLogo);
  o.LPath = logo.string();
  TVxBitmap b;
  o.LScale = 100;
  ASSERT_TRUE(RenderWatermarkLogo(o, b));
  EXPECT_EQ(b.Width(), 200);
  EXPECT_EQ(b.Height(), 120);
  o.LScale = 50;
  ASSERT_TRUE(RenderWatermarkLogo(o, b));
  EXPECT_EQ(b.Width(), 100);
  EXPECT_EQ(b.Height(), 60);
  o.LScale = 0;
  EXPECT_FALSE(RenderWatermarkLogo(o, b));

  TVxBitmap photo;
  vxtest::MakePhoto(photo, 300, 200, RGBColor(0, 0, 0));
  o.LScale = 100;
  // A FIFO would block the reader for good; a folder or a missing file is no logo either.
  const auto fifo = dir_.Path() / "logo.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& p : {fifo, dir_.Path(), dir_.Path() / "missing.png"}) {
    o.LPath = p.string();
    EXPECT_FALSE(RenderWatermarkLogo(o, b)) << p;
    EXPECT_FALSE(DrawLogoWatermark(photo, o)) << p;
  }
  // A file that is no picture is no logo.
  const auto junk = dir_.Path() / "junk.png";
  std::ofstream(junk) << "not a picture";
  o.LPath = junk.string();
  EXPECT_FALSE(DrawLogoWatermark(photo, o));
  EXPECT_EQ(photo.Pixels_vx24RGB(150, 100), (TRGB{0, 0, 0}));
}

TEST_F(WatermarkBitmaps, EmptyTextOrNoFontSizeDrawsNothing) {
  TVxBitmap photo;
  vxtest::MakePhoto(photo, 100, 50, RGBColor(9, 9, 9));
  TWatermarkOptions o = vxtest::DejaVuText("", 40);
  EXPECT_FALSE(DrawTextWatermark(photo, o));
  o.Text = "x";
  o.TextFont.Size = 0;
  EXPECT_FALSE(DrawTextWatermark(photo, o));
  o.TextFont.Size = -12;
  EXPECT_FALSE(DrawTextWatermark(photo, o));
  EXPECT_EQ(photo.Pixels_vx24RGB(0, 0), (TRGB{9, 9, 9}));
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Values a hand-edited or hostile template may hold: every draw returns, within the limits, and never
// writes outside the photo.
TEST_F(WatermarkBitmaps, HostileOptionsTable) {
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const auto logo = dir_.Path() / "logo.png";
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "40x20", "xc:green", logo.string()}), 0);
  struct Row {
    const char* name;
    TWatermarkType kind;
    std::function<void(TWatermarkOptions&)> set;
  };
  const Row rows[] = {
      {"font size huge", wtText, [](TWatermarkOptions& o) { o.TextFont.Size = kMax; }},
      {"font size 100000", wtText, [](TWatermarkOptions& o) { o.TextFont.Size = 100000; }},
      {"unknown font", wtText, [](TWatermarkOptions& o) { o.TextFont.Name = std::string(300, '\x7f'); }},
      {"blurs extreme", wtText,
       [](TWatermarkOptions& o) {
         o.TextBlur = kMax;
         o.SBlur = kMin;
       }},
      {"offsets extreme", wtText,
       [](TWatermarkOptions& o) {
         o.PosX = kMax;
         o.PosY = kMin;
         o.SOffsetX = kMin;
         o.SOffsetY = kMax;
         o.PositionZone = wpRightBottom;
       }},
      {"zone out of range", wtText,
       [](TWatermarkOptions& o) { o.PositionZone = static_cast<TWatermarkPosition>(7); }},
      {"control characters", wtText, [](TWatermarkOptions& o) { o.Text = std::string("a\nb\tc\0d", 7); }},
      {"invalid UTF-8", wtText, [](TWatermarkOptions& o) { o.Text = "\xff\xfe\xc3"; }},
      {"thickness huge", wtLines, [](TWatermarkOptions& o) { o.LinesThickness = kMax; }},
      {"thickness negative", wtLines, [](TWatermarkOptions& o) { o.LinesThickness = kMin; }},
      {"angle extremes", wtLines, [](TWatermarkOptions& o) { o.LinesAngle = kMin; }},
      {"angle huge", wtLines, [](TWatermarkOptions& o) { o.LinesAngle = kMax; }},
      {"centre extremes", wtLines,
       [](TWatermarkOptions& o) {
         o.LinesECenterX = kMax;
         o.LinesECenterY = kMin;
       }},
      {"logo scale huge", wtLogo, [](TWatermarkOptions& o) { o.LScale = kMax; }},
      {"logo scale negative", wtLogo, [](TWatermarkOptions& o) { o.LScale = kMin; }},
      {"logo placed far away", wtLogo,
       [](TWatermarkOptions& o) {
         o.PosX = kMin;
         o.PosY = kMax;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TWatermarkOptions o =
        row.kind == wtText ? vxtest::DejaVuText("Hostile", 30) : DefaultWatermarkOptions(row.kind);
    o.LPath = logo.string();
    row.set(o);
    TVxBitmap photo;
    vxtest::MakePhoto(photo, 300, 200, RGBColor(1, 2, 3));
    switch (row.kind) {
      case wtText:
        DrawTextWatermark(photo, o);
        break;
      case wtLogo:
        DrawLogoWatermark(photo, o);
        break;
      default:
        DrawLinesWatermark(photo, o);
        break;
    }
    EXPECT_EQ(photo.Width(), 300);
    EXPECT_EQ(photo.Height(), 200);
  }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A bilevel, grey or palette photo gets its watermarks too: it becomes 24-bit when one is drawn.
TEST_F(WatermarkBitmaps, PhotosOfOtherFormatsGetTheirWatermarks) {
  for (TVxPixelFormat format : {vx1g, vx8g, vx8p, vx48RGB}) {
    SCOPED_TRACE(format);
    TVxBitmap photo;
    ASSERT_TRUE(photo.Allocate(200, 120, format));
    photo.Fill(0);
    TWatermarkOptions lines = DefaultWatermarkOptions(wtLines);
    lines.LinesOpasity = 256;
    lines.LinesColor = RGBColor(255, 0, 0);
    lines.LinesECenterX = lines.LinesECenterY = 0;
    ASSERT_TRUE(DrawLinesWatermark(photo, lines));
    EXPECT_EQ(photo.PixelFormat(), vx24RGB);
    EXPECT_GE(photo.Pixels_vx24RGB(100, 60).r, 254);  // the crossing of the diagonals
    EXPECT_EQ(photo.Pixels_vx24RGB(100, 5).r, 0);
  }
  // Nothing to draw leaves the format alone.
  TVxBitmap grey;
  ASSERT_TRUE(grey.Allocate(50, 20, vx8g));
  EXPECT_FALSE(DrawTextWatermark(grey, vxtest::DejaVuText("", 20)));
  EXPECT_EQ(grey.PixelFormat(), vx8g);
}

}  // namespace
}  // namespace vx
