// Save threads draw text, logo and lines watermarks at once, their own or all the same: each result
// equals the one drawn alone.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempHome.h"
#include "tests/watermarks/WatermarkTestSupport.h"
#include "watermarks/render/WatermarkDraw.h"

namespace vx {
namespace {

class WatermarkThreads : public ::testing::Test {
 protected:
  WatermarkThreads() {
    logo_ = (dir_.Path() / "logo.png").string();
    EXPECT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "90x50", "gradient:red-blue", logo_}), 0);
  }
  vxtest::GuiApp app_;
  vxtest::TempDir dir_;
  std::string logo_;
};

TWatermarkOptions Job(int i) {
  TWatermarkOptions o = vxtest::DejaVuText("Thread " + std::to_string(i) + " watermark", 24 + 4 * (i % 4));
  o.TextFont.Style = (i % 2) ? TFontStyles{fsBold, fsUnderline} : TFontStyles{fsItalic};
  o.PositionZone = static_cast<TWatermarkPosition>(i % 5);
  o.TextBlur = i % 3 * 5;
  o.SBlur = 20;
  return o;
}

void Draw(TVxBitmap& photo, int i, const std::string& logoPath) {
  vxtest::MakePhoto(photo, 500, 300, RGBColor(20 * i, 100, 200));
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(DrawTextWatermark(photo, Job(i + 8 * k)));
  }
  TWatermarkOptions logo = DefaultWatermarkOptions(wtLogo);
  logo.LPath = logoPath;
  logo.LScale = 60 + 10 * i;
  ASSERT_TRUE(DrawLogoWatermark(photo, logo));
  TWatermarkOptions lines = DefaultWatermarkOptions(wtLines);
  lines.LinesAngle = i * 10;
  ASSERT_TRUE(DrawLinesWatermark(photo, lines));
}

TEST_F(WatermarkThreads, EightThreadsDrawWhatOneThreadDraws) {
  constexpr int kThreads = 8;
  std::array<TVxBitmap, kThreads> alone;
  for (int i = 0; i < kThreads; ++i) {
    Draw(alone[i], i, logo_);
  }
  std::array<TVxBitmap, kThreads> together;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { Draw(together[i], i, logo_); });
    }
    for (auto& t : threads) {
      t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_TRUE(vxtest::SamePixels(alone[i], together[i])) << "thread " << i << " round " << round;
    }
  }
}

// Every thread burns the same watermarks, so they all blend what the first one made, at the same time.
TEST_F(WatermarkThreads, EightThreadsShareWhatTheFirstPhotoMade) {
  constexpr int kThreads = 8;
  TVxBitmap alone;
  FreeWatermarkDrawCache();
  Draw(alone, 5, logo_);
  std::array<TVxBitmap, kThreads> together;
  // The first round races to make the watermarks; the second finds them made.
  FreeWatermarkDrawCache();
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { Draw(together[i], 5, logo_); });
    }
    for (auto& t : threads) {
      t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_TRUE(vxtest::SamePixels(alone, together[i])) << "thread " << i << " round " << round;
    }
  }
}

}  // namespace
}  // namespace vx
