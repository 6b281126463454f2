// One allocator for pixel memory, with an accounting limit and a failure hook for tests.
#pragma once

#include <cstdint>
#include <functional>

namespace vx::platform {

// Heap memory comes as it is; zero-filled memory is cleared (lazily, by the kernel, for big blocks).
enum class PixelMemoryKind { Heap, ZeroFilled };

// What a request is for, so a test hook can refuse one step of a fallback chain and not another.
enum class PixelMemoryUse { Block, Fragment, PlatformBitmap, WorkBuffer, Other };

// Returns Bytes bytes (at least 16-byte aligned) or null. Linux overcommits, so a plain allocation
// rarely fails; instead the bytes held by all pixel allocations together are capped at the total
// physical memory, and a request past that cap is refused here rather than killed later.
void* AllocatePixelMemory(uint64_t bytes, PixelMemoryKind kind, PixelMemoryUse use);

// Returns memory from AllocatePixelMemory; Bytes must be the size it was asked with. Blocks of 8 MiB and
// more are kept mapped for a few seconds (at most eight, an eighth of the physical memory and 1 GiB) and
// handed to the next request of the same size, cleared when zero-filled memory is asked for; any later
// request lets the ones that waited longer go.
void FreePixelMemory(void* p, uint64_t bytes);

// Bytes currently held through AllocatePixelMemory (kept blocks not counted).
uint64_t PixelMemoryInUse();

// Gives the kept blocks back to the system at once; KeptPixelMemory is their size.
void ReleaseKeptPixelMemory();
uint64_t KeptPixelMemory();

// Test hook: called before every request; returning true refuses it. An empty function removes it.
using PixelAllocationHook = std::function<bool(uint64_t bytes, PixelMemoryKind kind, PixelMemoryUse use)>;
void SetPixelAllocationHookForTests(PixelAllocationHook hook);

}  // namespace vx::platform
