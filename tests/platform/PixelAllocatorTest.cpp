// Pixel allocator: zero fill, accounting against physical memory, and the refusal hook.
#include "platform/PixelAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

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

// A big block freed comes back for the next request of its size, cleared when zeros are asked for, and
// is not counted as in use meanwhile; other sizes and small blocks are not served from it.
TEST(PixelAllocator, FreedBigBlockServesTheSameSizeCleared) {
  ReleaseKeptPixelMemory();
  const uint64_t big = (uint64_t{8} << 20) + 128;
  const uint64_t base = PixelMemoryInUse();
  auto* p =
      static_cast<uint8_t*>(AllocatePixelMemory(big, PixelMemoryKind::ZeroFilled, PixelMemoryUse::Block));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xA5, big);
  FreePixelMemory(p, big);
  EXPECT_EQ(PixelMemoryInUse(), base);
  EXPECT_EQ(KeptPixelMemory(), big);

  void* other = AllocatePixelMemory(big + 4096, PixelMemoryKind::ZeroFilled, PixelMemoryUse::Block);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, p);
  auto* q =
      static_cast<uint8_t*>(AllocatePixelMemory(big, PixelMemoryKind::ZeroFilled, PixelMemoryUse::Block));
  ASSERT_EQ(q, p);
  EXPECT_EQ(std::count(q, q + big, 0), static_cast<std::ptrdiff_t>(big));
  EXPECT_EQ(KeptPixelMemory(), 0u);
  EXPECT_EQ(PixelMemoryInUse(), base + big + big + 4096);
  FreePixelMemory(q, big);
  FreePixelMemory(other, big + 4096);
  EXPECT_EQ(KeptPixelMemory(), big + big + 4096);
  ReleaseKeptPixelMemory();
  EXPECT_EQ(KeptPixelMemory(), 0u);

  void* small = AllocatePixelMemory(4096, PixelMemoryKind::Heap, PixelMemoryUse::Other);
  FreePixelMemory(small, 4096);
  EXPECT_EQ(KeptPixelMemory(), 0u);
  EXPECT_EQ(PixelMemoryInUse(), base);
}

// The kept blocks stay within an eighth of the memory and a few blocks, the oldest going first, also when
// threads free and ask at once.
TEST(PixelAllocator, KeptBlocksStayBounded) {
  ReleaseKeptPixelMemory();
  constexpr uint64_t big = uint64_t{8} << 20;
  SetTotalPhysicalMemoryForTests(uint64_t{8} * 3 * big);  // room for three kept blocks
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        const uint64_t size = big + static_cast<uint64_t>((t + i) % 4) * 4096;
        auto* p = static_cast<uint8_t*>(
            AllocatePixelMemory(size, PixelMemoryKind::ZeroFilled, PixelMemoryUse::Block));
        if (!p) {
          continue;  // six at once may pass the lowered cap
        }
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[size - 1], 0);
        p[0] = p[size - 1] = 1;
        FreePixelMemory(p, size);
        EXPECT_LE(KeptPixelMemory(), 3 * big + 3 * 4096);
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_LE(KeptPixelMemory(), 3 * big + 3 * 4096);
  EXPECT_GT(KeptPixelMemory(), 0u);
  SetTotalPhysicalMemoryForTests(std::nullopt);
  ReleaseKeptPixelMemory();
  EXPECT_EQ(KeptPixelMemory(), 0u);
}

}  // namespace vx::platform
