// Save threads draw text watermarks at once: each result equals the one drawn alone.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/watermarks/WatermarkTestSupport.h"
#include "watermarks/render/WatermarkDraw.h"

namespace vx {
namespace {

class WatermarkThreads : public ::testing::Test {
 protected:
  vxtest::GuiApp app_;
};

TWatermarkOptions Job(int i) {
  TWatermarkOptions o = vxtest::DejaVuText("Thread " + std::to_string(i) + " watermark", 24 + 4 * (i % 4));
  o.TextFont.Style = (i % 2) ? TFontStyles{fsBold, fsUnderline} : TFontStyles{fsItalic};
  o.PositionZone = static_cast<TWatermarkPosition>(i % 5);
  o.TextBlur = i % 3 * 5;
  o.SBlur = 20;
  return o;
}

void Draw(TVxBitmap& photo, int i) {
  vxtest::MakePhoto(photo, 500, 300, RGBColor(20 * i, 100, 200));
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(DrawTextWatermark(photo, Job(i + 8 * k)));
  }
  TWatermarkOptions lines = DefaultWatermarkOptions(wtLines);
  lines.LinesAngle = i * 10;
  ASSERT_TRUE(DrawLinesWatermark(photo, lines));
}

TEST_F(WatermarkThreads, EightThreadsDrawWhatOneThreadDraws) {
  constexpr int kThreads = 8;
  std::array<TVxBitmap, kThreads> alone;
  for (int i = 0; i < kThreads; ++i) {
    Draw(alone[i], i);
  }
  std::array<TVxBitmap, kThreads> together;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { Draw(together[i], i); });
    }
    for (auto& t : threads) {
      t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_TRUE(vxtest::SamePixels(alone[i], together[i])) << "thread " << i << " round " << round;
    }
  }
}

}  // namespace
}  // namespace vx
