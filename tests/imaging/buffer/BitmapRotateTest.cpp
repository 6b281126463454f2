// RotateEx routing: which routine of the installed rotation engine turns the image and its alpha copy.
#include <string>
#include <vector>

#include "imaging/buffer/RotationEngine.h"
#include "tests/imaging/buffer/PixelTestSupport.h"

namespace vxtest {

using namespace vx;

namespace {

// Records each call and "turns" by swapping width and height and filling with a marker.
class FakeEngine : public TVxRotationEngine {
 public:
  // Routine names in call order: with alpha, the alpha copy comes first and then the image.
  std::vector<std::string> calls;
  // The background each routine received, packed as an int.
  std::vector<int> backgrounds;
  // When set, every routine fails before changing the image.
  bool refuse = false;
  void* lastSender = nullptr;
  bool progressSent = false;

  bool Turn(TVxBitmap& b, const std::string& name, int background, double marker) {
    calls.push_back(name);
    backgrounds.push_back(background);
    if (refuse) {
      return false;
    }
    // The turned image has swapped sides and is filled with the marker. A test can tell it from
    // the original by size and by the value 77.
    TVxBitmap turned(b.Height(), b.Width(), b.PixelFormat());
    turned.Fill(marker);
    b.AssignImage(turned);
    return true;
  }
  bool RotatePlain(TVxBitmap& b, TColor bg, void* Sender, const TVxProgressEvent& p, double) override {
    Report(Sender, p);
    return Turn(b, "Plain", bg, 77);
  }
  bool RotateInterpolatedRGB(TVxBitmap& b, TColor bg, TVxAntialiasMode, void* Sender,
                             const TVxProgressEvent& p, double) override {
    Report(Sender, p);
    return Turn(b, "InterpolatedRGB", bg, 77);
  }
  bool RotateInterpolatedGray(TVxBitmap& b, uint8_t bg, TVxAntialiasMode, double) override {
    return Turn(b, "InterpolatedGray", bg, 77);
  }
  bool RotateShearGray(TVxBitmap& b, bool, uint8_t bg, double) override {
    return Turn(b, "ShearGray", bg, 77);
  }
  bool RotateNearestGray(TVxBitmap& b, uint8_t bg, double) override { return Turn(b, "NearestGray", bg, 77); }
  bool RotateShearRGB(TVxBitmap& b, bool, void* Sender, const TVxProgressEvent& p, TRGB bg, double) override {
    Report(Sender, p);
    // Packs the colour with r in the low byte so it compares with the TColor given to RotateEx:
    // {0, 255, 0} gives 0x00FF00.
    return Turn(b, "ShearRGB", bg.r | (bg.g << 8) | (bg.b << 16), 77);
  }
  void Report(void* Sender, const TVxProgressEvent& p) {
    lastSender = Sender;
    // Progress is reported only when a handler was given, and always as 100.
    if (p) {
      p(Sender, 100);
    }
  }
};

class BitmapRotate : public BufferTest {
 protected:
  void TearDown() override {
    // Removes the engine so a fake from an ended test is not left installed for the next one.
    SetRotationEngine(nullptr);
    BufferTest::TearDown();
  }
};

}  // namespace

TEST_F(BitmapRotate, RoutesImageAndAlphaCopyByFormatAngleAndMode) {
  struct Case {
    TVxPixelFormat format;
    double angle;
    bool antiAlias;
    TVxAntialiasMode mode;
    std::vector<std::string> calls;  // alpha copy first, then the image
  };
  // Without anti-aliasing, or for 8-bit grey, both go through the plain routine. Exactly 90
  // degrees or the fast mode takes the shear pair, while 30 or 90.5 with bilinear or bicubic
  // interpolates. A 1-bit image takes nearest grey for its alpha copy and shear for itself.
  const Case cases[] = {
      {vx24RGB, 30, false, vxrBilinear, {"Plain", "Plain"}},
      {vx8g, 30, true, vxrBilinear, {"Plain", "Plain"}},
      {vx24RGB, 30, true, vxrBilinear, {"InterpolatedGray", "InterpolatedRGB"}},
      {vx24RGB, 90.5, true, vxrBicubic, {"InterpolatedGray", "InterpolatedRGB"}},
      {vx24RGB, 90, true, vxrBilinear, {"ShearGray", "ShearRGB"}},
      {vx24RGB, 30, true, vxrFast, {"ShearGray", "ShearRGB"}},
      {vx1g, 30, true, vxrBilinear, {"NearestGray", "ShearRGB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + " angle " + std::to_string(c.angle));
    FakeEngine engine;
    SetRotationEngine(&engine);
    TVxBitmap b(6, 4, c.format);
    b.AlphaChannel()->Fill(10);
    int sender = 0;
    int progress = -1;
    EXPECT_TRUE(b.RotateEx(
        c.angle, c.antiAlias, c.mode, 0x00FF00, [&](void*, int per) { progress = per; }, &sender));
    EXPECT_EQ(engine.calls, c.calls);
    ASSERT_EQ(engine.backgrounds.size(), 2u);
    // The alpha copy turns on background 0; the image gets the caller's colour.
    EXPECT_EQ(engine.backgrounds[0], 0);
    EXPECT_EQ(engine.backgrounds[1], 0x00FF00);
    EXPECT_EQ(engine.lastSender, &sender);
    EXPECT_EQ(progress, 100);
    // The turned alpha copy replaced the alpha channel.
    EXPECT_EQ(b.Width(), 4);
    ASSERT_EQ(b.AlphaChannel()->Width(), 4);
    EXPECT_EQ(b.AlphaChannel()->Height(), 6);
    // 77 is the fake's marker, so the alpha channel is now the turned copy.
    EXPECT_EQ(b.Alpha(3, 5), 77);
    EXPECT_TRUE(b.AlphaChannel()->IsAlphaChannel());
  }
}

TEST_F(BitmapRotate, WithoutAnEngineOrWhenItRefusesNothingChanges) {
  TVxBitmap b(6, 4, vx24RGB);
  b.Fill(0x010203);
  b.AlphaChannel()->Fill(10);
  // No engine is installed, so RotateEx returns false and the image keeps its size.
  EXPECT_FALSE(b.RotateEx(90, false, vxrFast, 0));
  EXPECT_EQ(b.Width(), 6);

  FakeEngine engine;
  engine.refuse = true;
  SetRotationEngine(&engine);
  EXPECT_FALSE(b.RotateEx(90, false, vxrFast, 0));
  EXPECT_EQ(engine.calls.size(), 1u);  // the alpha copy was refused, the image was not touched
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.AlphaChannel()->Width(), 6);
  EXPECT_EQ(b.Alpha(0, 0), 10);
}

TEST_F(BitmapRotate, ImageWithoutAlphaTurnsAloneAndSystemColoursResolve) {
  FakeEngine engine;
  SetRotationEngine(&engine);
  TVxBitmap b(6, 4, vx24RGB);
  // A colour with high byte 0xFF is resolved before it reaches the engine.
  EXPECT_TRUE(b.RotateEx(45, true, vxrFast, static_cast<TColor>(0xFF000005u)));
  EXPECT_EQ(engine.calls, std::vector<std::string>{"ShearRGB"});
  EXPECT_EQ(engine.backgrounds[0], 0xFFFFFF);  // the window colour, white
  // Rotation does not create an alpha channel where there was none.
  EXPECT_FALSE(b.HasAlphaChannel());
}

}  // namespace vxtest
