// The resize rules of a batch: fitting into a box, leaving small photos alone, percentages, one side.
#include <gtest/gtest.h>

#include "export/SaveThread.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/ImageProc.h"

namespace vxtest {
namespace {

using vx::TSaveSettings;

// Builds pixel-mode settings with resize on; notSmall sets RNotResizeSmall, so with true a photo
// already inside the box keeps its size (640 x 480 in an 800 x 800 box stays 640 x 480).
TSaveSettings Pixels(bool keepRatio, bool width, bool height, int w, int h, bool notSmall) {
  TSaveSettings s;
  s.RResize = true;
  s.RSizeMode = vx::rtPixels;
  s.RKeepRatio = keepRatio;
  s.RWidth = width;
  s.RHeight = height;
  s.RWidthSize = w;
  s.RHeightSize = h;
  s.RNotResizeSmall = notSmall;
  return s;
}

// Percent values travel in RWidthSize and RHeightSize with RNotResizeSmall on; the 150 % case
// still enlarges 1600 x 1200 to 2400 x 1800.
TSaveSettings Percent(bool keepRatio, bool width, bool height, int pw, int ph) {
  TSaveSettings s = Pixels(keepRatio, width, height, pw, ph, true);
  s.RSizeMode = vx::rtPercent;
  return s;
}

TEST(SaveResize, Table) {
  struct Case {
    const char* what;
    TSaveSettings settings;
    int w, h, wantW, wantH;
  };
  // The fields left set would cut the width to 10, so an unchanged 1600 x 1200 shows RResize off
  // is obeyed.
  TSaveSettings off = Pixels(true, true, false, 10, 10, false);
  off.RResize = false;
  // With the ratio kept, the tighter side wins: 1000 x 700 in an 800 box scales by 0.8 to 800 x
  // 560; a width-only 400 on 640 x 480 scales by 0.625 to 400 x 300.
  const std::vector<Case> table = {
      {"fitted into the box", Pixels(true, false, false, 800, 800, true), 1600, 1200, 800, 600},
      {"smaller than the box", Pixels(true, false, false, 800, 800, true), 640, 480, 640, 480},
      {"one side above the box", Pixels(true, false, false, 800, 800, true), 1000, 700, 800, 560},
      {"width above a tall box", Pixels(true, true, false, 400, 1024, true), 640, 480, 400, 300},
      {"height above a wide box", Pixels(true, true, false, 1024, 300, true), 640, 480, 400, 300},
      {"both sides on the box", Pixels(true, false, false, 640, 480, true), 640, 480, 640, 480},
      {"small photos enlarged when asked", Pixels(true, false, false, 800, 800, false), 640, 480, 800, 600},
      {"50 %", Percent(true, false, false, 50, 50), 1600, 1200, 800, 600},
      {"150 % whatever the small-photo rule", Percent(true, false, false, 150, 150), 1600, 1200, 2400, 1800},
      {"width only", Pixels(false, true, false, 800, 999, true), 1600, 1200, 800, 600},
      {"width only, narrower photo left", Pixels(false, true, false, 800, 999, true), 640, 480, 640, 480},
      {"height only", Pixels(false, false, true, 999, 300, true), 1600, 1200, 400, 300},
      {"height only, lower photo left", Pixels(false, false, true, 999, 300, true), 400, 300, 400, 300},
      {"percent of the width only", Percent(false, true, false, 25, 999), 1600, 1200, 400, 300},
      {"percent of the height only", Percent(false, false, true, 999, 25), 1600, 1200, 400, 300},
      {"resize off", off, 1600, 1200, 1600, 1200},
  };
  for (const Case& c : table) {
    vx::TVxBitmap image;
    // Each case gets a fresh bitmap of its own size; a failed allocation ends the test.
    ASSERT_TRUE(image.Allocate(c.w, c.h, vx::vx24RGB));
    image.Fill(0x405060);
    // The check reads image itself, so ResizeForSave must change the wrapped bitmap in place.
    auto proc = vx::TImageProc::CreateFromBitmap(&image);
    vx::ResizeForSave(*proc, c.settings);
    EXPECT_EQ(image.Width(), c.wantW) << c.what;
    EXPECT_EQ(image.Height(), c.wantH) << c.what;
  }
}

}  // namespace
}  // namespace vxtest
