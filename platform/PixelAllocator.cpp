// Pixel memory from malloc/calloc, counted against physical memory, with a refusal hook for tests.
#include "platform/PixelAllocator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/SystemInfo.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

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

// Big blocks are kept a few seconds after they are freed. The C library maps each one afresh, and the
// kernel then faults in and clears every 4 KiB page on first touch (a quarter of a 24 MP decode), with
// threads that map and unmap at once waiting on the address-space lock; a folder of photos from one
// camera asks for the same size again and again, and clearing pages already mapped costs far less.
constexpr uint64_t kKeepMinBytes = uint64_t{8} << 20;
constexpr size_t kKeepMaxBlocks = 8;
constexpr auto kKeepFor = std::chrono::seconds(5);

struct TKeptBlock {
  void* p = nullptr;
  uint64_t bytes = 0;
  std::chrono::steady_clock::time_point freed;
};

std::mutex gKeptLock;
std::array<TKeptBlock, kKeepMaxBlocks> gKept;  // guarded by gKeptLock; empty slots have p null
uint64_t gKeptBytes = 0;                       // guarded by gKeptLock

// When the oldest kept block was freed (steady clock, nanoseconds), 0 with none kept: lets every request
// see without the lock whether a block has waited too long.
std::atomic<int64_t> gOldestKept{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// At most an eighth of the memory, and 1 GiB, waits in the kept blocks, so they never decide whether a
// request fits.
uint64_t KeepLimit() {
  return std::min(TotalPhysicalMemory() / 8, uint64_t{1} << 30);
}

// Called with gKeptLock held after every change of the list.
void NoteOldest() {
  int64_t oldest = 0;
  for (const TKeptBlock& k : gKept) {
    if (k.p) {
      const int64_t t =
          std::chrono::duration_cast<std::chrono::nanoseconds>(k.freed.time_since_epoch()).count();
      oldest = oldest == 0 ? t : std::min(oldest, t);
    }
  }
  gOldestKept.store(oldest, std::memory_order_relaxed);
}

// Takes the blocks kept longer than kKeepFor (all of them when All) out of the list; the caller frees them
// outside the lock.
size_t TakeStale(bool All, std::array<TKeptBlock, kKeepMaxBlocks>& Out) {
  const auto now = std::chrono::steady_clock::now();
  size_t n = 0;
  for (TKeptBlock& k : gKept) {
    if (k.p && (All || now - k.freed > kKeepFor)) {
      Out[n++] = k;
      gKeptBytes -= k.bytes;
      k = TKeptBlock{};
    }
  }
  NoteOldest();
  return n;
}

void FreeAll(const std::array<TKeptBlock, kKeepMaxBlocks>& Blocks, size_t N) {
  for (size_t i = 0; i < N; ++i) {
    ASAN_UNPOISON_MEMORY_REGION(Blocks[i].p, Blocks[i].bytes);
    std::free(Blocks[i].p);
  }
}

// A kept block of exactly Bytes, or null.
void* TakeKept(uint64_t Bytes) {
  std::array<TKeptBlock, kKeepMaxBlocks> stale{};
  size_t n = 0;
  void* found = nullptr;
  {
    std::lock_guard lock(gKeptLock);
    n = TakeStale(false, stale);
    for (TKeptBlock& k : gKept) {
      if (k.p && k.bytes == Bytes) {
        found = k.p;
        gKeptBytes -= k.bytes;
        k = TKeptBlock{};
        break;
      }
    }
    NoteOldest();
  }
  FreeAll(stale, n);
  // Under the address sanitizer a kept block stays poisoned, so a use after its free is still caught.
  ASAN_UNPOISON_MEMORY_REGION(found, found ? Bytes : 0);
  return found;
}

// Keeps a freed block for a later request of its size, in place of the oldest when the list is full; false
// when it is not worth keeping (the caller frees it).
bool Keep(void* P, uint64_t Bytes) {
  if (Bytes < kKeepMinBytes || Bytes > KeepLimit()) {
    return false;
  }
  std::array<TKeptBlock, kKeepMaxBlocks> stale{};
  size_t n = 0;
  {
    std::lock_guard lock(gKeptLock);
    n = TakeStale(false, stale);
    for (;;) {
      TKeptBlock* slot = nullptr;
      TKeptBlock* oldest = nullptr;
      for (TKeptBlock& k : gKept) {
        if (!k.p) {
          slot = slot ? slot : &k;
        } else if (!oldest || k.freed < oldest->freed) {
          oldest = &k;
        }
      }
      if (slot && gKeptBytes + Bytes <= KeepLimit()) {
        ASAN_POISON_MEMORY_REGION(P, Bytes);
        *slot = TKeptBlock{P, Bytes, std::chrono::steady_clock::now()};
        gKeptBytes += Bytes;
        break;
      }
      // Room is made by letting the oldest go; a list emptied this way always has room.
      stale[n++] = *oldest;
      gKeptBytes -= oldest->bytes;
      *oldest = TKeptBlock{};
    }
    NoteOldest();
  }
  FreeAll(stale, n);
  return true;
}

// Any request lets the blocks that waited too long go, so a busy program does not hold them.
void ReleaseStale() {
  const int64_t oldest = gOldestKept.load(std::memory_order_relaxed);
  if (oldest == 0 || NowNs() - oldest <= std::chrono::nanoseconds(kKeepFor).count()) {
    return;
  }
  std::array<TKeptBlock, kKeepMaxBlocks> stale{};
  size_t n = 0;
  {
    std::lock_guard lock(gKeptLock);
    n = TakeStale(false, stale);
  }
  FreeAll(stale, n);
}

}  // namespace

void* AllocatePixelMemory(uint64_t bytes, PixelMemoryKind kind, PixelMemoryUse use) {
  if (bytes == 0 || bytes > SIZE_MAX || HookRefuses(bytes, kind, use) || !Reserve(bytes)) {
    return nullptr;
  }
  size_t n = static_cast<size_t>(bytes);
  void* p = nullptr;
  if (bytes >= kKeepMinBytes) {
    p = TakeKept(bytes);
  } else {
    ReleaseStale();
  }
  if (p && kind == PixelMemoryKind::ZeroFilled) {
    std::memset(p, 0, n);
  }
  if (!p) {
    p = kind == PixelMemoryKind::ZeroFilled ? std::calloc(n, 1) : std::malloc(n);
  }
  if (!p) {
    gInUse.fetch_sub(bytes, std::memory_order_relaxed);
  }
  return p;
}

void FreePixelMemory(void* p, uint64_t bytes) {
  if (!p) {
    return;
  }
  if (bytes < kKeepMinBytes) {
    ReleaseStale();
  }
  if (!Keep(p, bytes)) {
    std::free(p);
  }
  gInUse.fetch_sub(bytes, std::memory_order_relaxed);
}

void ReleaseKeptPixelMemory() {
  std::array<TKeptBlock, kKeepMaxBlocks> blocks{};
  size_t n = 0;
  {
    std::lock_guard lock(gKeptLock);
    n = TakeStale(true, blocks);
  }
  FreeAll(blocks, n);
}

uint64_t KeptPixelMemory() {
  std::lock_guard lock(gKeptLock);
  return gKeptBytes;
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
