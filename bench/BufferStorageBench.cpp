// Image buffer storage: allocating a 24 MP photo and walking its rows in each storage kind.
#include <benchmark/benchmark.h>

#include <cstring>
#include <limits>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "platform/PixelAllocator.h"

namespace {

using namespace vx;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// 0 one block, 1 fragments, 2 temporary file, 3 platform bitmap.
void Prepare(TVxBitmap& b, int kind) {
  // Any hook left by an earlier run is cleared first, so kinds 0, 2 and 3 allocate with no hook.
  platform::SetPixelAllocationHookForTests({});
  // A minimum file size of 0 lets the file-backed kind 2 go to disk; the largest int64 keeps every
  // other kind in memory.
  b.SetMinFileSize(kind == 2 ? 0 : std::numeric_limits<int64_t>::max());
  if (kind == 1) {
    // Only kind 1 installs a hook; it answers true just for PixelMemoryUse::Block requests.
    platform::SetPixelAllocationHookForTests([](uint64_t, platform::PixelMemoryKind, platform::PixelMemoryUse use) {
      return use == platform::PixelMemoryUse::Block;
    });
  }
  if (kind == 3) {
    b.SetLocation(vxTBitmap);
  } else {
    b.SetLocation(kind == 2 ? vxFile : vxMemory);
  }
}

// The timed loop covers constructing the bitmap, allocating it and filling all 4000 rows, each
// with the byte row & 0xFF.
void BM_AllocateAndWriteRows(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TVxBitmap b;
    Prepare(b, kind);
    if (!b.Allocate(kWidth, kHeight, vx24RGB)) {
      state.SkipWithError("allocation failed");
      break;
    }
    for (int row = 0; row < kHeight; ++row) {
      std::memset(b.GetScanLine(row), row & 0xFF, static_cast<size_t>(kWidth) * 3);
    }
    benchmark::DoNotOptimize(b.GetScanLine(0));
  }
  // Cleared again so the hook does not reach the next benchmark or kind.
  platform::SetPixelAllocationHookForTests({});
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
}
BENCHMARK(BM_AllocateAndWriteRows)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Allocation happens once, outside the timed loop; only the reads are timed, one byte per row at
// column row % 6000.
void BM_ReadRows(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  TVxBitmap b;
  Prepare(b, kind);
  if (!b.Allocate(kWidth, kHeight, vx24RGB)) {
    state.SkipWithError("allocation failed");
    return;
  }
  platform::SetPixelAllocationHookForTests({});
  // The bitmap is switched to read access before reading.
  b.SetAccess(vxdRead);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (int row = 0; row < kHeight; ++row) {
      sum += b.GetScanLine(row)[row % kWidth];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
}
BENCHMARK(BM_ReadRows)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
