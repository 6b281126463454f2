// One paint's worth of the quick-fix preview: every adjustment away from neutral on a 1920 x 1080 drawn
// rectangle (the whole back buffer, and the same photo letterboxed in a wider buffer), on one core and
// on all (the argument: 1 or 0).
#include <benchmark/benchmark.h>

#include <QRect>

#include <algorithm>
#include <limits>
#include <string>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "platform/SystemInfo.h"
#include "workspace/single/RenderEngine.h"

namespace {

using namespace vx;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Smooth shading with fine texture, like a photo scaled to the screen.
void Fill(TVxBitmap& b, const QRect& r) {
  uint32_t noise = 777;
  for (int y = 0; y < b.Height(); ++y) {
    auto* row = b.GetScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>(noise >> 28) - 8;
      const bool in = r.contains(x, y);
      row[3 * x] = in ? static_cast<uint8_t>(std::clamp(x * 255 / kWidth + n, 0, 255)) : 0;
      row[3 * x + 1] = in ? static_cast<uint8_t>(std::clamp(y * 255 / kHeight + n, 0, 255)) : 0;
      row[3 * x + 2] = in ? static_cast<uint8_t>(std::clamp(((x + y) / 9) % 256 + n, 0, 255)) : 0;
    }
  }
}

TRenderOptions EveryAdjustment() {
  TRenderOptions r;
  r.Gamma = 1.4;
  r.Brightness = 10;
  r.Contrast = 20;
  r.Luminance = -5;
  r.Saturation = 15;
  r.Temperature = 5200;
  r.Tint = 8;
  r.Sharpness = 5;
  r.RChannel = 5;
  r.GChannel = -5;
  r.BChannel = 10;
  return r;
}

void Paint(benchmark::State& state, int bufferWidth) {
  const int cores = static_cast<int>(state.range(0));
  GetGlobalSettings().SetDefaultCoresCount(cores > 0 ? cores : platform::PhysicalCoreCount());
  state.SetLabel("cores " + std::to_string(GetGlobalSettings().DefaultCoresCount()));
  const QRect drawn((bufferWidth - kWidth) / 2, 0, kWidth, kHeight);
  TVxBitmap source, buffer;
  source.SetMinFileSize(std::numeric_limits<int64_t>::max());
  buffer.SetMinFileSize(std::numeric_limits<int64_t>::max());
  source.Allocate(bufferWidth, kHeight, vx24RGB);
  Fill(source, drawn);
  TRenderEngine engine;
  engine.RenderOptions = EveryAdjustment();
  for (auto _ : state) {
    state.PauseTiming();
    buffer.Assign(source);  // each paint starts from what the view drew
    state.ResumeTiming();
    engine.RenderEffects(buffer, drawn);
    benchmark::DoNotOptimize(buffer.GetScanLine(kHeight / 2));
  }
}

void WholeBuffer(benchmark::State& state) {
  Paint(state, kWidth);
}
void Letterboxed(benchmark::State& state) {
  Paint(state, kWidth + 400);
}
BENCHMARK(WholeBuffer)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Letterboxed)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
