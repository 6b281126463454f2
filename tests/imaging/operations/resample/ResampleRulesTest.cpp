// Target-size rules, fitting, contributor lists and the core count of the resampler.
#include <gtest/gtest.h>
#include <sched.h>

#include <tuple>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/operations/resample/Resample.h"
#include "imaging/operations/resample/ResampleCore.h"
#include "platform/SystemInfo.h"

namespace {

using namespace vx;

TEST(ResampleSize, RequestsBecomeSizes) {
  struct Case {
    int w, h;
    bool keep;
    int srcW, srcH;
    int wantW, wantH;
  };
  const Case cases[] = {
      {1024, -1, false, 4000, 3000, 1024, 768},   // height from the width
      {-1, 768, false, 4000, 3000, 1024, 768},    // width from the height
      {1024, 1024, true, 4000, 3000, 1024, 768},  // fitted
      {1024, 1024, false, 4000, 3000, 1024, 1024},
      {0, 50, false, 40, 30, 40, 50},           // 0 keeps the source side
      {-7, 50, false, 40, 30, 7, 50},           // other negatives: their absolute value
      {1024, -1, true, 4000, 3000, 1024, 768},  // keep-aspect dropped for a side below 1
      {1, -1, false, 4000, 3000, 1, 1},         // below 1 becomes 1
      {-5, -5, false, 40, 30, 40, 30},          // no size follows: the source's, never a negative one
      {200, 200, true, 40, 30, 200, 150},
  };
  for (const Case& c : cases) {
    int w = c.w, h = c.h;
    CalcResampleSize(w, h, c.srcW, c.srcH, c.keep);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.wantW, c.wantH))
        << c.w << "x" << c.h << " keep " << c.keep;
  }
}

TEST(ResampleSize, FitRectInArea) {
  // Empty inputs give a rectangle at the area's corner with no size.
  TVxFitRect r = FitRectInArea(0, 10, 100, 100, 5, 6, false, true, true, true, true);
  EXPECT_EQ(std::make_tuple(r.Left, r.Top, r.Right, r.Bottom), std::make_tuple(5, 6, 0, 0));
  // Width decides, shrinking, centred vertically.
  r = FitRectInArea(400, 200, 100, 100, 0, 0, false, true, true, true, true);
  EXPECT_EQ(std::make_tuple(r.Left, r.Top, r.Right, r.Bottom), std::make_tuple(0, 25, 100, 75));
  // Cover: the height decides and the width overflows.
  r = FitRectInArea(400, 200, 100, 100, 0, 0, true, true, true, false, false);
  EXPECT_EQ(std::make_tuple(r.Right, r.Bottom), std::make_tuple(200, 100));
  // Without permission to stretch, the image keeps its size.
  r = FitRectInArea(40, 20, 100, 100, 10, 10, false, true, false, false, false);
  EXPECT_EQ(std::make_tuple(r.Left, r.Top, r.Right, r.Bottom), std::make_tuple(10, 10, 50, 30));
  int w = 0, h = 0;
  FitSizeInArea(3, 2, 100, 100, w, h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(100, 67));
}

TEST(ResampleContributors, TriangleTenToFiveMirrorsAtTheEdge) {
  TContribTable t;
  ASSERT_TRUE(BuildContributors(t, 10, 5, rfTriangle));
  ASSERT_EQ(t.Count(0), 5);
  std::vector<std::pair<int, int>> got;
  for (int k = 0; k < t.Count(0); ++k) {
    got.emplace_back(t.Of(0)[k].pixel, t.Of(0)[k].weight);
  }
  std::vector<std::pair<int, int>> want = {{2, 13}, {1, 63}, {0, 114}, {1, 63}, {2, 13}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(t.weightSum[0], 266);
}

TEST(ResampleContributors, EveryWeightRoundedAwayTakesTheNearestPixel) {
  // 1/2999 of 256 rounds every weight to 0.
  TContribTable t;
  ASSERT_TRUE(BuildContributors(t, 3000, 2, rfTriangle));
  ASSERT_EQ(t.Count(0), 1);
  EXPECT_EQ(t.Of(0)[0].pixel, 0);
  EXPECT_EQ(t.Of(0)[0].weight, 256);
  ASSERT_EQ(t.Count(1), 1);
  EXPECT_EQ(t.Of(1)[0].pixel, 2999);
}

TEST(ResampleCores, CountedOnceFromTheMachineWithinTheAffinity) {
  TVxGlobalSettings& g = GetGlobalSettings();
  g.SetDefaultCoresCount(-1);
  platform::SetPhysicalCoreCountForTests(3);
  EXPECT_EQ(CountProcessorCores(), 3);
  platform::SetPhysicalCoreCountForTests(5);
  EXPECT_EQ(CountProcessorCores(), 3);  // cached
  platform::SetPhysicalCoreCountForTests(std::nullopt);
  g.SetDefaultCoresCount(-1);
  int n = CountProcessorCores();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, platform::ProcessorCount());
  g.SetDefaultCoresCount(-1);
}

TEST(ResampleCores, PhysicalCoresStayWithinTheAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = -1;
  for (int c = 0; c < CPU_SETSIZE && first < 0; ++c) {
    if (CPU_ISSET(c, &saved)) {
      first = c;
    }
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  int n = platform::PhysicalCoreCount();
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(n, 1);
}

}  // namespace
