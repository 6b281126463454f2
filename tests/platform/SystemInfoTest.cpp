// Processor and memory facts: sane values and working test overrides.
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace vx::platform {

TEST(SystemInfo, MachineValuesAreSane) {
  EXPECT_GE(ProcessorCount(), 1);
  // ProcessorCount may report fewer processors than the system has configured, but never more; the
  // second bound checks that.
  EXPECT_LE(ProcessorCount(), sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_GE(PhysicalCoreCount(), 1);
  EXPECT_LE(PhysicalCoreCount(), ProcessorCount());
  // 64 << 20 is 64 MiB, a floor that any machine running these tests exceeds.
  EXPECT_GT(TotalPhysicalMemory(), uint64_t{64} << 20);
}

TEST(SystemInfo, OverridesReplaceAndReset) {
  // The real count is read before any override, so the check after the reset can compare against
  // it.
  int real = ProcessorCount();
  SetProcessorCountForTests(300);
  SetPhysicalCoreCountForTests(3);
  SetTotalPhysicalMemoryForTests(uint64_t{1} << 30);
  EXPECT_EQ(ProcessorCount(), 300);
  EXPECT_EQ(PhysicalCoreCount(), 3);
  EXPECT_EQ(TotalPhysicalMemory(), uint64_t{1} << 30);
  // Passing nullopt clears each override, and the queries go back to reading the machine.
  SetProcessorCountForTests(std::nullopt);
  SetPhysicalCoreCountForTests(std::nullopt);
  SetTotalPhysicalMemoryForTests(std::nullopt);
  EXPECT_EQ(ProcessorCount(), real);
}

}  // namespace vx::platform
