// Pixel allocator: zero fill, accounting against physical memory, and the refusal hook.
#include "platform/PixelAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/SystemInfo.h"

namespace vx::platform {

TEST(PixelAllocator, ZeroFillAccountingAndCap) {
  uint64_t base = PixelMemoryInUse();
  auto* p =
      static_cast<uint8_t*>(AllocatePixelMemory(4096, PixelMemoryKind::ZeroFilled, PixelMemoryUse::Other));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::count(p, p + 4096, 0), 4096);
  EXPECT_EQ(PixelMemoryInUse(), base + 4096);
  SetTotalPhysicalMemoryForTests(base + 8192);
  EXPECT_EQ(AllocatePixelMemory(8192, PixelMemoryKind::Heap, PixelMemoryUse::Other), nullptr);
  void* q = AllocatePixelMemory(4096, PixelMemoryKind::Heap, PixelMemoryUse::Other);
  EXPECT_NE(q, nullptr);
  FreePixelMemory(q, 4096);
  FreePixelMemory(p, 4096);
  SetTotalPhysicalMemoryForTests(std::nullopt);
  EXPECT_EQ(PixelMemoryInUse(), base);
  EXPECT_EQ(AllocatePixelMemory(0, PixelMemoryKind::Heap, PixelMemoryUse::Other), nullptr);
  EXPECT_EQ(AllocatePixelMemory(~uint64_t{0}, PixelMemoryKind::Heap, PixelMemoryUse::Other), nullptr);
}

TEST(PixelAllocator, HookRefusesChosenRequests) {
  SetPixelAllocationHookForTests([](uint64_t bytes, PixelMemoryKind kind, PixelMemoryUse use) {
    return use == PixelMemoryUse::Fragment || (kind == PixelMemoryKind::Heap && bytes > 100);
  });
  EXPECT_EQ(AllocatePixelMemory(10, PixelMemoryKind::ZeroFilled, PixelMemoryUse::Fragment), nullptr);
  EXPECT_EQ(AllocatePixelMemory(200, PixelMemoryKind::Heap, PixelMemoryUse::Block), nullptr);
  void* p = AllocatePixelMemory(200, PixelMemoryKind::ZeroFilled, PixelMemoryUse::Block);
  EXPECT_NE(p, nullptr);
  FreePixelMemory(p, 200);
  SetPixelAllocationHookForTests({});
  p = AllocatePixelMemory(10, PixelMemoryKind::ZeroFilled, PixelMemoryUse::Fragment);
  EXPECT_NE(p, nullptr);
  FreePixelMemory(p, 10);
}

}  // namespace vx::platform
