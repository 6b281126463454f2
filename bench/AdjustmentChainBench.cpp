// Speed of the save threads' effects and adjustments on a 24-megapixel photo, whole chain and each step,
// on one core and on all physical cores (the argument: 1 or 0). VX_ADJUST_SOURCE=path:WxH takes the pixels
// from a raw RGB file of 6000 x 4000 instead (the comparison script hands the same file to the other tools).
// CMYKToRGB turns CMYK inks into vx24RGB through the built-in profile; VX_CMYK_SOURCE=path:WxH takes the
// inks (C, M, Y, K bytes, 0 no ink) from a raw file of 6000 x 4000, and VX_CMYK_PROFILE=path receives the
// profile, so that the script can hand both to the other tool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/ImageProc.h"
#include "platform/SystemInfo.h"

namespace {

using namespace vx;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth shading with fine texture, so tables, windows and the enhancement see photo-like levels.
TVxBitmap& Photo() {
  static std::unique_ptr<TVxBitmap> photo = [] {
    auto b = std::make_unique<TVxBitmap>();
    b->SetMinFileSize(std::numeric_limits<int64_t>::max());  // in memory: the operations, not the disk
    b->Allocate(kWidth, kHeight, vx24RGB);
    if (const char* env = std::getenv("VX_ADJUST_SOURCE")) {
      std::string request = env;
      size_t colon = request.rfind(':');
      int fw = 0, fh = 0;
      std::ifstream in(request.substr(0, colon), std::ios::binary);
      if (colon != std::string::npos && std::sscanf(request.c_str() + colon + 1, "%dx%d", &fw, &fh) == 2 &&
          fw == kWidth && fh == kHeight && in) {
        std::vector<char> row(static_cast<size_t>(kWidth) * 3);
        for (int y = 0; y < kHeight && in.read(row.data(), static_cast<std::streamsize>(row.size())); ++y) {
          auto* d = reinterpret_cast<TRGB*>(b->GetScanLine(y));
          for (int x = 0; x < kWidth; ++x) {
            const char* p = row.data() + static_cast<size_t>(x) * 3;
            d[x] = TRGB{static_cast<uint8_t>(p[2]), static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[0])};
          }
        }
        return b;
      }
    }
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<TRGB*>(b->GetScanLine(y));
      for (int x = 0; x < kWidth; ++x) {
        noise = noise * 1664525u + 1013904223u;
        const int n = static_cast<int>(noise >> 28) - 8;
        const double u = static_cast<double>(x) / kWidth;
        const double v = static_cast<double>(y) / kHeight;
        auto level = [&](double f) {
          return static_cast<uint8_t>(std::clamp(f * 230.0 + 12.0 + n, 0.0, 255.0));
        };
        row[x] = TRGB{level(0.5 + 0.4 * std::sin(6 * u + 2 * v)), level(0.3 + 0.6 * v * u),
                      level(0.8 - 0.5 * v + 0.1 * std::cos(20 * u))};
      }
    }
    return b;
  }();
  return *photo;
}

// Inks of the photo, or of the raw file VX_CMYK_SOURCE names, in the stored (inverted) form of vxCMYK.
TVxBitmap& CMYKPhoto() {
  static std::unique_ptr<TVxBitmap> photo = [] {
    auto b = std::make_unique<TVxBitmap>();
    b->SetMinFileSize(std::numeric_limits<int64_t>::max());
    b->Allocate(kWidth, kHeight, vxCMYK);
    std::vector<char> row(static_cast<size_t>(kWidth) * 4);
    std::ifstream in;
    if (const char* env = std::getenv("VX_CMYK_SOURCE")) {
      std::string request = env;
      size_t colon = request.rfind(':');
      int fw = 0, fh = 0;
      if (colon != std::string::npos && std::sscanf(request.c_str() + colon + 1, "%dx%d", &fw, &fh) == 2 &&
          fw == kWidth && fh == kHeight) {
        in.open(request.substr(0, colon), std::ios::binary);
      }
    }
    for (int y = 0; y < kHeight; ++y) {
      auto* d = reinterpret_cast<TCMYK*>(b->GetScanLine(y));
      if (in && in.read(row.data(), static_cast<std::streamsize>(row.size()))) {
        for (int x = 0; x < kWidth; ++x) {
          const auto* p = reinterpret_cast<const uint8_t*>(row.data()) + static_cast<size_t>(x) * 4;
          d[x] = TCMYK{static_cast<uint8_t>(255 - p[0]), static_cast<uint8_t>(255 - p[1]),
                       static_cast<uint8_t>(255 - p[2]), static_cast<uint8_t>(255 - p[3])};
        }
        continue;
      }
      const auto* s = reinterpret_cast<const TRGB*>(Photo().GetScanLine(y));
      for (int x = 0; x < kWidth; ++x) {
        // Inks are 255 - channel and black half the shared part; stored, that is the channel itself.
        const uint8_t k = static_cast<uint8_t>(255 - std::min({255 - s[x].r, 255 - s[x].g, 255 - s[x].b}) / 2);
        d[x] = TCMYK{s[x].r, s[x].g, s[x].b, k};
      }
    }
    if (const char* out = std::getenv("VX_CMYK_PROFILE")) {
      const std::vector<uint8_t> profile = InflateBuiltInCMYKProfile();
      std::ofstream(out, std::ios::binary)
          .write(reinterpret_cast<const char*>(profile.data()), static_cast<std::streamsize>(profile.size()));
    }
    return b;
  }();
  return *photo;
}

// One core or all physical cores, as the argument says.
void UseCores(benchmark::State& state) {
  const int cores = static_cast<int>(state.range(0));
  GetGlobalSettings().SetDefaultCoresCount(cores > 0 ? cores : platform::PhysicalCoreCount());
  state.SetLabel("cores " + std::to_string(GetGlobalSettings().DefaultCoresCount()));
}

// Each iteration works on a fresh copy of the photo; the copy is not timed.
void Run(benchmark::State& state, const std::function<void(TImageProc&)>& Steps) {
  UseCores(state);
  TVxBitmap work;
  work.SetMinFileSize(std::numeric_limits<int64_t>::max());
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(Photo());
    state.ResumeTiming();
    auto proc = TImageProc::CreateFromBitmap(&work);
    Steps(*proc);
    benchmark::DoNotOptimize(work.GetScanLine(kHeight / 2));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}

// Effects (enhancement, white balance, sepia) then every adjustment away from neutral, in the save
// threads' order.
void FullChain(benchmark::State& state) {
  Run(state, [](TImageProc& p) {
    p.AutoImageEnhance1(60, 20, 25, 2);
    p.WhiteBalance_GrayWorld();
    p.Colorize(40, 50, 1.1);
    p.GammaCorrect(1.4, {vxcRed, vxcGreen, vxcBlue});
    p.AdjustBrightnessContrastSaturation(10, 20, 0);
    p.IntensityRGBAll(5, -5, 10);
    p.AdjustTemperature(5200);
    p.AdjustTint(8);
    p.HSLvar(0, 15, -5);
    p.Sharpen(20, 4);
  });
}
BENCHMARK(FullChain)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void AutoEnhance(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.AutoImageEnhance1(60, 20, 25, 2); });
}
void WhiteBalance(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.WhiteBalance_GrayWorld(); });
}
void Sepia(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.Colorize(40, 50, 1.1); });
}
void Grey(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.ConvertToGray(); });
}
void Gamma(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.GammaCorrect(1.4, {vxcRed, vxcGreen, vxcBlue}); });
}
void BrightnessContrast(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(10, 20, 0); });
}
void Intensity(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.IntensityRGBAll(5, -5, 10); });
}
void Temperature(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.AdjustTemperature(5200); });
}
void Tint(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.AdjustTint(8); });
}
void HueSatLum(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.HSLvar(0, 15, -5); });
}
void Sharpen(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.Sharpen(20, 4); });
}
void Blur(benchmark::State& s) {
  Run(s, [](TImageProc& p) { p.Blur(2.0); });
}
void CMYKToRGB(benchmark::State& state) {
  UseCores(state);
  TVxBitmap work;
  work.SetMinFileSize(std::numeric_limits<int64_t>::max());
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(CMYKPhoto());
    state.ResumeTiming();
    if (!work.SetPixelFormat(vx24RGB)) {
      state.SkipWithError("conversion refused");
      break;
    }
    benchmark::DoNotOptimize(work.GetScanLine(kHeight / 2));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
}
BENCHMARK(CMYKToRGB)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AutoEnhance)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WhiteBalance)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sepia)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Grey)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Gamma)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BrightnessContrast)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Intensity)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Temperature)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Tint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HueSatLum)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sharpen)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Blur)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
