// Turning a 24 MP photo: the quarter turns of the rotate buttons, the half turn, and a small arbitrary angle.
#include <benchmark/benchmark.h>

#include <limits>
#include <memory>

#include "imaging/operations/rotate/Rotate.h"

namespace {

using namespace vx;

std::unique_ptr<TVxBitmap> Photo(TVxPixelFormat f) {
  auto b = std::make_unique<TVxBitmap>();
  b->SetMinFileSize(std::numeric_limits<int64_t>::max());
  b->SetLocation(vxMemory);
  if (!b->Allocate(6000, 4000, f)) {
    return nullptr;
  }
  for (int y = 0; y < b->Height(); ++y) {
    uint8_t* d = b->GetScanLine(y);
    for (int64_t i = 0; i < b->Rowlen(); ++i) {
      d[i] = static_cast<uint8_t>(i * 7 + y);
    }
  }
  return b;
}

void BM_Rotate24MP(benchmark::State& state) {
  auto b = Photo(static_cast<TVxPixelFormat>(state.range(1)));
  if (!b) {
    state.SkipWithError("photo not allocated");
    return;
  }
  const double angle = static_cast<double>(state.range(0));
  for (auto _ : state) {
    if (!RotatePlain(*b, 0, nullptr, {}, angle)) {
      state.SkipWithError("rotation failed");
      break;
    }
    benchmark::DoNotOptimize(b->GetScanLine(0));
  }
}
BENCHMARK(BM_Rotate24MP)
    ->Args({90, vx24RGB})
    ->Args({270, vx24RGB})
    ->Args({180, vx24RGB})
    ->Args({3, vx24RGB})
    ->Args({90, vx8g})
    ->Args({90, vx1g})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
