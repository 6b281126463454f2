// The effect thread: its result equals the operations applied directly, and its reports follow the
// single-mode and list-mode rules.
#include <gtest/gtest.h>

#include <cstring>

#include "app/core/RenderAdjustments.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/ImageProc.h"
#include "workspace/single/RenderThread.h"

namespace vx {
namespace {

// Builds a fixed 24-bit pattern. Calling it again gives identical pixels, so a test can rebuild
// the input to compute the expected result.
std::unique_ptr<TVxBitmap> Photo(int w, int h) {
  auto b = std::make_unique<TVxBitmap>();
  b->Allocate(w, h, vx24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = static_cast<uint8_t>(40 + x % 100);
      row[3 * x + 1] = static_cast<uint8_t>(90 + y % 60);
      row[3 * x + 2] = static_cast<uint8_t>(20 + (x + y) % 50);
    }
  }
  return b;
}

// Compares Width*3 bytes per row and also requires equal sizes.
bool Same(TVxBitmap& a, TVxBitmap& b) {
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.GetScanLine(y), b.GetScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0) {
      return false;
    }
  }
  return a.Width() == b.Width() && a.Height() == b.Height();
}

// Records every gauge value in order, whether the end was reported, the result, and whether the
// result had already arrived when the end came.
struct EffectRun {
  std::vector<int> values;
  bool ended = false;
  std::unique_ptr<TVxBitmap> result;
  bool resultBeforeEnd = false;
};

// Starts a progress entry, runs the thread on a fresh 300x200 photo, and pumps the owner
// dispatcher until the end handler has run. Join then waits for the thread before the locals
// captured by the handlers go out of scope.
EffectRun RunEffects(std::vector<TRenderEffect> effects, bool single) {
  platform::PumpedDispatcher owner;
  TProgressProtocol protocol;
  EffectRun run;
  protocol.SetDisplayHandler([&](const TProgressDisplay& d) { run.values.push_back(d.Gauge); });
  protocol.SetEndHandler([&](TProgressType, bool) {
    run.ended = true;
    run.resultBeforeEnd = run.result != nullptr;
  });
  uint64_t id = protocol.Start("Auto Enhancing image", ptRenderPercent);
  TRenderThread thread(owner, protocol, id);
  thread.Start(Photo(300, 200), std::move(effects), single,
               [&](std::unique_ptr<TVxBitmap> r) { run.result = std::move(r); });
  while (!run.ended) {
    owner.Pump();
  }
  thread.Join();
  return run;
}

TEST(RenderThread, ResultEqualsTheOperationsAndArrivesBeforeTheEnd) {
  struct Case {
    std::vector<TRenderEffect> effects;
    bool single;
  } cases[] = {{{reAutoEn}, true}, {{reSepia}, true}, {{reAutoWB, reBW}, false}};
  for (const Case& c : cases) {
    EffectRun run = RunEffects(c.effects, c.single);
    ASSERT_NE(run.result, nullptr);
    EXPECT_TRUE(run.resultBeforeEnd);
    auto expected = Photo(300, 200);
    auto proc = TImageProc::CreateFromBitmap(expected.get());
    for (TRenderEffect e : c.effects) {
      ApplyRenderEffect(*proc, e);
    }
    EXPECT_TRUE(Same(*run.result, *expected));
    // Values before the end never show 100; the end does.
    ASSERT_FALSE(run.values.empty());
    for (size_t i = 0; i + 1 < run.values.size(); ++i) {
      EXPECT_LT(run.values[i], 100);
    }
  }
}

TEST(RenderThread, ListModeSharesProgressBetweenEffects) {
  // These values match the first argument times the second as a share of 100, plus the third: 50 *
  // 50 / 100 + 50 = 75.
  EXPECT_EQ(RenderListProgress(100, 50, 0), 50);
  EXPECT_EQ(RenderListProgress(50, 50, 50), 75);
  EXPECT_EQ(RenderListProgress(100, 100.0 / 3, 200.0 / 3), 100);
  EffectRun run = RunEffects({reAutoEn, reSepia}, false);
  // The report after the first effect is at most 50.
  auto fifty = std::find(run.values.begin(), run.values.end(), 50);
  ASSERT_NE(fifty, run.values.end());
  for (auto it = run.values.begin(); it != fifty; ++it) {
    EXPECT_LE(*it, 50);
  }
  EXPECT_TRUE(run.ended);
}

// The list follows a fixed order: auto enhance, then auto white balance, then the image effect,
// whatever order the fields were set in. A default record gives an empty list.
TEST(RenderThread, EffectsToReapplyFollowTheRecordInOrder) {
  TRenderOptions r;
  EXPECT_TRUE(EffectsToReapply(r).empty());
  r.AutoWB = true;
  r.AutoEnhance = true;
  r.ImageEffect = ieSepia;
  EXPECT_EQ(EffectsToReapply(r), (std::vector<TRenderEffect>{reAutoEn, reAutoWB, reSepia}));
  r.ImageEffect = ieBW;
  r.AutoEnhance = false;
  EXPECT_EQ(EffectsToReapply(r), (std::vector<TRenderEffect>{reAutoWB, reBW}));
}

}  // namespace
}  // namespace vx
