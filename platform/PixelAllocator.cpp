// Pixel memory from malloc/calloc, counted against physical memory, with a refusal hook for tests.
#include "platform/PixelAllocator.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/SystemInfo.h"

namespace vx::platform {

namespace {

std::atomic<uint64_t> gInUse{0};
std::atomic<bool> gHasHook{false};
std::mutex gHookLock;
PixelAllocationHook gHook;  // guarded by gHookLock

bool HookRefuses(uint64_t bytes, PixelMemoryKind kind, PixelMemoryUse use) {
  if (!gHasHook.load(std::memory_order_acquire)) {
    return false;
  }
  PixelAllocationHook hook;
  {
    std::lock_guard lock(gHookLock);
    hook = gHook;
  }
  return hook && hook(bytes, kind, use);
}

// Claims Bytes of the budget; false when that would pass the physical memory.
bool Reserve(uint64_t bytes) {
  uint64_t limit = TotalPhysicalMemory();
  uint64_t cur = gInUse.load(std::memory_order_relaxed);
  for (;;) {
    uint64_t next = cur + bytes;
    if (next < cur || (limit != 0 && next > limit)) {
      return false;
    }
    if (gInUse.compare_exchange_weak(cur, next, std::memory_order_relaxed)) {
      return true;
    }
  }
}

}  // namespace

void* AllocatePixelMemory(uint64_t bytes, PixelMemoryKind kind, PixelMemoryUse use) {
  if (bytes == 0 || bytes > SIZE_MAX || HookRefuses(bytes, kind, use) || !Reserve(bytes)) {
    return nullptr;
  }
  size_t n = static_cast<size_t>(bytes);
  void* p = kind == PixelMemoryKind::ZeroFilled ? std::calloc(n, 1) : std::malloc(n);
  if (!p) {
    gInUse.fetch_sub(bytes, std::memory_order_relaxed);
  }
  return p;
}

void FreePixelMemory(void* p, uint64_t bytes) {
  if (!p) {
    return;
  }
  std::free(p);
  gInUse.fetch_sub(bytes, std::memory_order_relaxed);
}

uint64_t PixelMemoryInUse() {
  return gInUse.load(std::memory_order_relaxed);
}

void SetPixelAllocationHookForTests(PixelAllocationHook hook) {
  std::lock_guard lock(gHookLock);
  gHasHook.store(static_cast<bool>(hook), std::memory_order_release);
  gHook = std::move(hook);
}

}  // namespace vx::platform
