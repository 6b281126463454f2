// Resampling speed: a 24 MP photo to 1920 pixels wide with every filter, and 4000 x 3000 to a 160-pixel
// thumbnail, on 1, 2 and all physical cores. VX_RESAMPLE_SOURCE=path:WxH takes the pixels from a raw
// RGB file instead (the comparison script hands the same file to the other tools).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/resample/Resample.h"
#include "platform/SystemInfo.h"

namespace {

using namespace vx;

// The file is used only when the WxH after the last colon equals the requested size. For example,
// "/tmp/p.rgb:6000x4000" feeds the 24 MP case, while the 4000 x 3000 case falls back to the
// synthetic pattern. rfind allows colons in the path.
std::unique_ptr<TVxBitmap> MakeSource(int w, int h) {
  auto b = std::make_unique<TVxBitmap>();
  b->SetMinFileSize(std::numeric_limits<int64_t>::max());
  b->SetLocation(vxMemory);
  if (const char* env = std::getenv("VX_RESAMPLE_SOURCE")) {
    std::string request = env;
    size_t colon = request.rfind(':');
    int fw = 0, fh = 0;
    if (colon != std::string::npos && std::sscanf(request.c_str() + colon + 1, "%dx%d", &fw, &fh) == 2 &&
        fw == w && fh == h) {
      std::ifstream in(request.substr(0, colon), std::ios::binary);
      std::vector<char> row(static_cast<size_t>(w) * 3);
      if (in && b->Allocate(w, h, vx24RGB)) {
        // A short file ends the loop early; the rows not read keep whatever Allocate left, and the
        // bitmap is still returned.
        for (int y = 0; y < h && in.read(row.data(), static_cast<std::streamsize>(row.size())); ++y) {
          uint8_t* d = b->GetScanLine(y);
          for (int x = 0; x < w; ++x) {
            // The file's first and third bytes of each pixel are swapped on the way in.
            d[x * 3] = static_cast<uint8_t>(row[static_cast<size_t>(x) * 3 + 2]);
            d[x * 3 + 1] = static_cast<uint8_t>(row[static_cast<size_t>(x) * 3 + 1]);
            d[x * 3 + 2] = static_cast<uint8_t>(row[static_cast<size_t>(x) * 3]);
          }
        }
        return b;
      }
    }
  }
  // Also reached when the file cannot be opened or the first Allocate fails.
  if (!b->Allocate(w, h, vx24RGB)) {
    return nullptr;
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* d = b->GetScanLine(y);
    for (int x = 0; x < w; ++x) {
      d[x * 3] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
      d[x * 3 + 1] = static_cast<uint8_t>((x * 3 + y * 5) >> 4);
      d[x * 3 + 2] = static_cast<uint8_t>(((x ^ y) & 31) * 8);
    }
  }
  return b;
}

// One bitmap is cached. reset() frees the old one before MakeSource, so a 24 MP and a 12 MP buffer
// are never held together when the size changes between benchmark families.
TVxBitmap* Source(int w, int h) {
  static std::unique_ptr<TVxBitmap> cached;
  if (!cached || cached->Width() != w || cached->Height() != h) {
    cached.reset();
    cached = MakeSource(w, h);
  }
  return cached.get();
}

void Run(benchmark::State& state, int sw, int sh, int dw) {
  auto filter = static_cast<TResampleFilter>(state.range(0));
  int cores = static_cast<int>(state.range(1));
  // 0 means every physical core. The setting is global and stays in force for later cases until
  // the next Run sets it.
  GetGlobalSettings().SetDefaultCoresCount(cores > 0 ? cores : platform::PhysicalCoreCount());
  TVxBitmap* src = Source(sw, sh);
  if (!src) {
    state.SkipWithError("source not allocated");
    return;
  }
  int w = dw, h = -1;
  CalcResampleSize(w, h, sw, sh, false);
  for (auto _ : state) {
    // The target is allocated inside the timed loop, so its allocation counts toward each
    // resample.
    TVxBitmap target;
    target.SetMinFileSize(std::numeric_limits<int64_t>::max());
    target.SetLocation(vxMemory);
    if (!target.Allocate(w, h, vx24RGB) || !ResampleBitmap(*src, target, filter)) {
      state.SkipWithError("resample failed");
      break;
    }
    benchmark::DoNotOptimize(target.GetScanLine(0));
  }
  // The rate counts source megapixels: 24 per iteration for the 6000 x 4000 case and 12 for the
  // thumbnail.
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(sw) * sh / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel("cores " + std::to_string(GetGlobalSettings().DefaultCoresCount()));
}

void BM_Resample24MPTo1920(benchmark::State& state) {
  Run(state, 6000, 4000, 1920);
}

void BM_Resample12MPTo160(benchmark::State& state) {
  Run(state, 4000, 3000, 160);
}

// Covers every filter value from rfNone through rfProjectWB, each with 1 core, 2 cores and 0 (all
// physical cores).
void EveryFilterAndCores(benchmark::internal::Benchmark* b) {
  for (int f = rfNone; f <= rfProjectWB; ++f) {
    for (int cores : {1, 2, 0}) {
      b->Args({f, cores});
    }
  }
}

}  // namespace

BENCHMARK(BM_Resample24MPTo1920)->Apply(EveryFilterAndCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample12MPTo160)->Apply(EveryFilterAndCores)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
