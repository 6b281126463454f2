// Speed of CMYK rows through the built-in profile and by formulas, CIELab rows, and both quantisers.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/ColorSpaceQuantizer.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"

namespace {

using namespace vx;

constexpr int kWidth = 4000;

// The uint8_t casts wrap, e.g. i = 40 gives C = 280 mod 256 = 24, and K runs from 255 down to 128
// as i & 127 grows.
std::vector<TCMYK> CMYKRow() {
  std::vector<TCMYK> row(kWidth);
  for (int i = 0; i < kWidth; ++i) {
    row[i] = TCMYK{uint8_t(i * 7), uint8_t(i * 13), uint8_t(i * 3), uint8_t(255 - (i & 127))};
  }
  return row;
}

void CMYKRowThroughProfile(benchmark::State& state) {
  // The conversion path is picked by a global setting, so the flag is set and the default profile
  // loaded before timing starts.
  GetGlobalSettings().SetUseCMYKProfile(true);
  LoadDefaultCMYKProfile();
  std::vector<TCMYK> src = CMYKRow();
  std::vector<TRGB> dst(kWidth);
  for (auto _ : state) {
    CMYKRowToBGR(src.data(), dst.data(), kWidth);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(CMYKRowThroughProfile);

void CMYKRowByFormula(benchmark::State& state) {
  GetGlobalSettings().SetUseCMYKProfile(false);
  std::vector<TCMYK> src = CMYKRow();
  std::vector<TRGB> dst(kWidth);
  for (auto _ : state) {
    CMYKRowToBGR(src.data(), dst.data(), kWidth);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
  // The flag goes back to true so later benchmarks in the same run take the profile path.
  GetGlobalSettings().SetUseCMYKProfile(true);
}
BENCHMARK(CMYKRowByFormula);

void LabRow(benchmark::State& state) {
  std::vector<TRGB> src(kWidth);
  for (int i = 0; i < kWidth; ++i) {
    src[i] = TRGB{uint8_t(i), uint8_t(i * 5), uint8_t(i * 11)};
  }
  std::vector<TCIELab> dst(kWidth);
  for (auto _ : state) {
    // Converts the whole row from BGR to CIELab in one call, with null as the last argument.
    DefaultConvertColor(src.data(), vxcmsBGR, dst.data(), vxcmsCIELab, kWidth, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth);
}
BENCHMARK(LabRow);

// A 1000 x 1000 image of smooth gradients, reduced to 256 colours (NeuQuant) or 64 (histogram method).
void Quantize(benchmark::State& state) {
  // The gradients stay below 250 per channel: x / 4 and y / 4 reach 249 at 999, and (x + y) / 8
  // reaches 249 at x = y = 999.
  TVxBitmap bmp;
  bmp.Allocate(1000, 1000, vx24RGB);
  for (int y = 0; y < 1000; ++y) {
    auto* row = reinterpret_cast<TRGB*>(bmp.GetScanLine(y));
    for (int x = 0; x < 1000; ++x) {
      row[x] = TRGB{uint8_t(x / 4), uint8_t(y / 4), uint8_t((x + y) / 8)};
    }
  }
  // The colour count comes from the benchmark argument, 256 or 64, while the palette vector always
  // holds 256 entries.
  const int n = static_cast<int>(state.range(0));
  std::vector<TRGB> map(256);
  for (auto _ : state) {
    // The quantizer is built inside the timed loop, so each iteration times building the palette
    // plus a million index lookups.
    TVxQuantizer q(bmp, n, map);
    int sum = 0;
    for (int y = 0; y < 1000; ++y) {
      const auto* row = reinterpret_cast<const TRGB*>(bmp.GetScanLine(y));
      for (int x = 0; x < 1000; ++x) {
        // The indices are summed so the lookups cannot be optimised away.
        sum += q.GetRGBIndex(row[x]);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(Quantize)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
