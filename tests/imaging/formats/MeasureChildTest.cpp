// The measure of a forked child: one that spins is reported over its bound with the processor time it
// spent, whichever bound stopped it.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "tests/imaging/formats/FormatsTestSupport.h"

namespace vxtest {
namespace {

int Spin() {
  std::atomic<unsigned> turns{0};
  for (;;) {
    turns.fetch_add(1, std::memory_order_relaxed);
  }
}

// Stopped by the wait here, and by the kernel at the child's own hard cap (the warning at its soft cap
// ignored, as a child that handles SIGXCPU would): neither may pass for a quick child, nor for one that
// died of something else.
TEST(MeasureChild, SpinningChildIsReportedOverItsBoundWithItsProcessorTime) {
  const struct {
    const char* what;
    std::chrono::seconds wait;
    bool ownCap;
  } cases[] = {{"stopped by the wait", std::chrono::seconds(1), false},
               {"stopped at its own hard cap", std::chrono::seconds(20), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildCost cost = MeasureChild(
        [&](uint64_t) {
          if (c.ownCap) {
            signal(SIGXCPU, SIG_IGN);
            CapChildCpu(std::chrono::seconds(1));
          }
          return Spin();
        },
        c.wait);
    std::printf("[ child    ] %s: %.2f s of processor time, %s\n", c.what, cost.cpuSeconds, cost.why.c_str());
    EXPECT_EQ(cost.exitCode, -1);
    EXPECT_TRUE(cost.overBound) << cost.why;
    EXPECT_GE(cost.cpuSeconds, 1.0) << "processor seconds";
    EXPECT_NE(cost.why.find("processor"), std::string::npos) << cost.why;
  }
  // A quick child is neither.
  const ChildCost quick = MeasureChild([](uint64_t) { return 7; }, std::chrono::seconds(1));
  EXPECT_EQ(quick.exitCode, 7);
  EXPECT_FALSE(quick.overBound) << quick.why;
  EXPECT_LT(quick.cpuSeconds, 0.5);
}

}  // namespace
}  // namespace vxtest
