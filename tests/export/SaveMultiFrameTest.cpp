// Saving over the source never drops frames or pages: a file of several is left as it was and counted
// as not saved, while a copy elsewhere is written from its first picture as before.
#include <QGuiApplication>

#include "tests/export/SaveTestSupport.h"
#include "tests/support/OwnApplication.h"

namespace vxtest {
namespace {

TEST(SaveMultiFrame, OverTheSourceAFileOfSeveralPicturesStaysWhole) {
  vxtest::OwnApplication<QGuiApplication> app;
  SaveHarness h;
  const fs::path gif = h.home.Home() / "anim.gif";
  const fs::path tif = h.home.Home() / "pages.tif";
  const fs::path png = h.home.Home() / "one.png";
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "30x20", "xc:red", "-size", "30x20", "xc:blue", "-size",
                     "30x20", "xc:lime", gif.string()}),
            0);
  ASSERT_EQ(
      RunArgs({"/usr/bin/convert", "-size", "30x20", "xc:red", "-size", "12x40", "xc:blue", tif.string()}),
      0);
  ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", "30x20", "xc:red", png.string()}), 0);
  const std::string gifBytes = ReadFile(gif);
  const std::string tifBytes = ReadFile(tif);
  vx::TRenderOptions turn;
  turn.RotationAngle = 90;

  // Applied over the photo itself (the single-photo frame's Apply), and "Replace originals".
  ASSERT_TRUE(h.engine->SaveFiles({gif.string(), tif.string(), png.string()}, turn, true, {}));
  h.RunToEnd();
  ASSERT_EQ(h.results.size(), 1u);
  EXPECT_EQ(h.results[0].Failed, 2);
  EXPECT_EQ(vx::SaveBatchMessage(h.results[0]),
            "2 photos were not saved: the file holds several pictures; saved over itself it would keep only "
            "one.\nanim.gif\npages.tif");
  EXPECT_EQ(ReadFile(gif), gifBytes);
  EXPECT_EQ(ReadFile(tif), tifBytes);
  EXPECT_EQ(Identify(png), "PNG 20 30 92") << "the single picture is turned";

  h.Options().SetReplaceOriginalImages(true);
  h.Options().SetResize(true);
  h.Options().SetResizeKeepRatio(true);
  h.Options().SetResizeWidth(10);
  h.Options().SetResizeHeight(10);
  ASSERT_TRUE(h.engine->SaveFiles({gif.string(), tif.string()}, ""));
  h.RunToEnd();
  ASSERT_EQ(h.results.size(), 2u);
  EXPECT_EQ(h.results[1].Failed, 2);
  EXPECT_EQ(ReadFile(gif), gifBytes);
  EXPECT_EQ(ReadFile(tif), tifBytes);
}

}  // namespace
}  // namespace vxtest
