// Turning a 24 MP photo: the quarter turns of the rotate buttons, the half turn, and a small arbitrary angle,
// plain and interpolated, on one core and on all physical cores (the last argument: 1 or 0).
#include <benchmark/benchmark.h>

#include <limits>
#include <memory>

#include <string>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/operations/rotate/Rotate.h"
#include "platform/SystemInfo.h"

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

void UseCores(benchmark::State& state, int cores) {
  GetGlobalSettings().SetDefaultCoresCount(cores > 0 ? cores : platform::PhysicalCoreCount());
  state.SetLabel("cores " + std::to_string(GetGlobalSettings().DefaultCoresCount()));
}

void BM_Rotate24MP(benchmark::State& state) {
  UseCores(state, static_cast<int>(state.range(2)));
  auto b = Photo(static_cast<TVxPixelFormat>(state.range(1)));
  if (!b) {
    state.SkipWithError("photo not allocated");
    return;
  }
  const double angle = static_cast<double>(state.range(0));
  // A turn by another angle grows the canvas: each one then starts from the photo again, untimed.
  const bool grows = state.range(0) % 90 != 0;
  TVxBitmap work;
  work.SetMinFileSize(std::numeric_limits<int64_t>::max());
  for (auto _ : state) {
    if (grows) {
      state.PauseTiming();
      work.Assign(*b);
      state.ResumeTiming();
    }
    if (!RotatePlain(grows ? work : *b, 0, nullptr, {}, angle)) {
      state.SkipWithError("rotation failed");
      break;
    }
    benchmark::DoNotOptimize(b->GetScanLine(0));
  }
}
BENCHMARK(BM_Rotate24MP)
    ->ArgsProduct({{90, 270, 180, 3}, {vx24RGB}, {1, 0}})
    ->ArgsProduct({{90}, {vx8g, vx1g}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Bilinear turn by a small angle, as the photo view's straightening does.
void BM_RotateBilinear24MP(benchmark::State& state) {
  UseCores(state, static_cast<int>(state.range(0)));
  auto b = Photo(vx24RGB);
  if (!b) {
    state.SkipWithError("photo not allocated");
    return;
  }
  TVxBitmap work;
  work.SetMinFileSize(std::numeric_limits<int64_t>::max());
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(*b);
    state.ResumeTiming();
    if (!RotateInterpolatedRGB(work, 0, vxrBilinear, nullptr, {}, 3)) {
      state.SkipWithError("rotation failed");
      break;
    }
    benchmark::DoNotOptimize(work.GetScanLine(0));
  }
}
BENCHMARK(BM_RotateBilinear24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
