// Global image settings: defaults, once-only creation from many threads, and the grey coefficients.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"

namespace vx {

// Each test ends by destroying the shared settings object, so a value one test changes, such as
// the red coefficient set to 30 below, never reaches the next test, which gets a fresh object with
// the defaults.
class GlobalSettings : public ::testing::Test {
 protected:
  void TearDown() override { DestroySingletonInstance(); }
};

TEST_F(GlobalSettings, DefaultsOfACreatedObject) {
  // Starting from no object at all means the defaults read here are those of a newly made object,
  // not what an earlier test in the process left behind.
  DestroySingletonInstance();
  const TVxGlobalSettings& g = GetGlobalSettings();
  EXPECT_EQ(g.DefMinFileSize(), -1);
  EXPECT_TRUE(g.AutoLocateOnDisk());
  EXPECT_TRUE(g.AutoFragmentBitmap());
  EXPECT_EQ(g.DefTempPath(), "");
  EXPECT_FALSE(g.UseDefaultFileExists());
  // The three grey coefficients sum to 100 (21 + 71 + 8), and the mask exchange test divides their
  // weighted sum by 100.
  EXPECT_EQ(g.RedToGrayCoef(), 21);
  EXPECT_EQ(g.GreenToGrayCoef(), 71);
  EXPECT_EQ(g.BlueToGrayCoef(), 8);
  EXPECT_EQ(g.DefaultDPIX(), 300);
  EXPECT_EQ(g.DefaultDPIY(), 300);
  EXPECT_EQ(g.DefaultResampleFilter(), rfFastLinear);
  EXPECT_EQ(g.DefaultCoresCount(), -1);
  EXPECT_EQ(g.ConvertColorFunction(), nullptr);
  EXPECT_TRUE(g.UseCMYKProfile());
  EXPECT_FALSE(g.EnableCMS());
  EXPECT_EQ(g.ColorReductionAlgorithm(), -1);
  EXPECT_EQ(g.ColorReductionQuality(), -1);
  EXPECT_EQ(g.DefGIF_LZWDECOMPFUNC(), nullptr);
  EXPECT_EQ(g.DefTIFF_LZWCOMPFUNC(), nullptr);
  EXPECT_FALSE(g.UseRelativeStreams());
  EXPECT_EQ(g.OpSys(), vxosUnknown);
  EXPECT_TRUE(g.UnicodeOS());
  EXPECT_EQ(g.DefaultPreviewsZoomFilter(), rfFastLinear);
  EXPECT_EQ(g.PanZoomQualityFilter(), rfNone);
  EXPECT_EQ(g.PreviewAdditionalMultipageExts(), "mpg,mpeg,wmv,avi");
  EXPECT_EQ(g.SelectionGridColor(), 10526880);
  EXPECT_EQ(g.MinZoomDisplayGrid(), 400);
  EXPECT_EQ(g.MaxImageEMFSize(), 8000);
  EXPECT_EQ(g.ObjectsTIFFTag(), 40101);
  EXPECT_EQ(g.MemoShortCuts().size(), 12u);
  EXPECT_EQ(g.MeasureUnits().front(), "pixels");
  EXPECT_EQ(g.MeasureUnits().back(), "miles");
}

TEST_F(GlobalSettings, ChangesAreSeenEverywhereAndDestroyStartsAfresh) {
  GetGlobalSettings().SetRedToGrayCoef(30);
  GetGlobalSettings().SetDefTempPath("/somewhere/");
  EXPECT_EQ(GetGlobalSettings().RedToGrayCoef(), 30);
  EXPECT_EQ(GetGlobalSettings().DefTempPath(), "/somewhere/");
  // After the object is destroyed, the next GetGlobalSettings builds a new one, so both changed
  // values read as their defaults again.
  DestroySingletonInstance();
  EXPECT_EQ(GetGlobalSettings().RedToGrayCoef(), 21);
  EXPECT_EQ(GetGlobalSettings().DefTempPath(), "");
}

TEST_F(GlobalSettings, FirstUseFromManyThreadsMakesOneObject) {
  DestroySingletonInstance();
  // Sixteen threads race on the first call; each records the address it was given, and every
  // address must be the same object.
  std::vector<TVxGlobalSettings*> seen(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] = &GetGlobalSettings();
      // The core count is the one value workers write.
      if (seen[i]->DefaultCoresCount() < 0) {
        // Several threads may see -1 and all write 4; the value ends as 4 either way, and reading
        // it afterwards shows the writes reached the one shared object.
        seen[i]->SetDefaultCoresCount(4);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (TVxGlobalSettings* s : seen) {
    EXPECT_EQ(s, seen[0]);
  }
  // This runs after every thread has joined.
  EXPECT_EQ(GetGlobalSettings().DefaultCoresCount(), 4);
}

}  // namespace vx
