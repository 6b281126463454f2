// Typed scratch arrays: zeroed cells, checked sizes, refusals that leave an empty array, counted memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/WorkArray.h"
#include "platform/PixelAllocator.h"

namespace vx {

TEST(WorkArray, CellsStartAtZeroAndTheMemoryIsCountedUntilFreed) {
  const uint64_t before = platform::PixelMemoryInUse();
  {
    TVxWorkArray<int64_t> a;
    ASSERT_TRUE(a.Allocate(1000));
    EXPECT_EQ(a.size(), 1000);
    // 1000 cells of 8 bytes add 8000 bytes to the pixel memory count.
    EXPECT_EQ(platform::PixelMemoryInUse(), before + 8000);
    for (int64_t v : a) {
      ASSERT_EQ(v, 0);
    }
    a[999] = 7;
    // Moving hands the block over and leaves the source empty, so the memory is still counted
    // once.
    TVxWorkArray<int64_t> b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b[999], 7);
    // A new size gives the old block back first.
    ASSERT_TRUE(b.Allocate(10));
    // The count drops to the new 10 x 8 = 80 bytes.
    EXPECT_EQ(platform::PixelMemoryInUse(), before + 80);
    // A count of 0 succeeds and leaves the array empty.
    ASSERT_TRUE(b.Allocate(0));
    EXPECT_TRUE(b.empty());
  }
  // Leaving the scope gives back every byte counted.
  EXPECT_EQ(platform::PixelMemoryInUse(), before);
}

TEST(WorkArray, SizesThatCannotBeHadAreRefusedAndLeaveItEmpty) {
  struct Case {
    int64_t count;
    const char* why;
  };
  const Case cases[] = {
      {-1, "negative"},
      {std::numeric_limits<int64_t>::max(), "bytes overflow 64 bits"},
      {int64_t{1} << 36, "past the per-image byte limit"},
  };
  for (const Case& c : cases) {
    TVxWorkArray<double> a;
    ASSERT_TRUE(a.Allocate(4));
    EXPECT_FALSE(a.Allocate(c.count)) << c.why;
    // Each refusal first frees the 4-cell block held before, so data is null afterwards.
    EXPECT_TRUE(a.empty()) << c.why;
    EXPECT_EQ(a.data(), nullptr) << c.why;
  }
  // A hook returning true refuses the request; this one refuses only work-buffer memory.
  platform::SetPixelAllocationHookForTests([](uint64_t, platform::PixelMemoryKind, platform::PixelMemoryUse use) {
    return use == platform::PixelMemoryUse::WorkBuffer;
  });
  TVxWorkArray<int> refused;
  EXPECT_FALSE(refused.Allocate(16));
  EXPECT_TRUE(refused.empty());
  platform::SetPixelAllocationHookForTests({});
}

}  // namespace vx
