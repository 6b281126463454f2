// Watermarks burnt into a 24 MP photo (text with shadow, a logo, the lines, and all three) beside that
// photo's JPEG load and save through the I/O object, as a save thread does them. The goal is that the
// three watermarks cost at most a tenth of load plus save. The first photo of a batch makes the
// lettering, the logo and the lines' coverage, the next ones find them made: both are timed, and the
// shares of load plus save are printed at the end.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "app/core/Additional.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "watermarks/render/WatermarkDraw.h"

namespace {

using namespace vx;

constexpr int kW = 6000;
constexpr int kH = 4000;

struct Files {
  std::filesystem::path dir;
  std::filesystem::path photo;
  std::filesystem::path logo;
  std::filesystem::path saved;
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Files& Fixture() {
  static Files f = [] {
    Files made;
    made.dir = std::filesystem::temp_directory_path() / ("vx-watermark-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(made.dir);
    made.photo = made.dir / "photo.jpg";
    made.logo = made.dir / "logo.png";
    made.saved = made.dir / "saved.jpg";
    TVxBitmap photo;
    photo.Allocate(kW, kH, vx24RGB);
    // Smooth gradients under grain, about as much detail as a camera photo carries: flat synthetic
    // colours would make the JPEG load and save unrealistically quick.
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(photo.GetScanLine(y));
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = static_cast<int>(seed >> 27) - 16;
        auto level = [&](int v) { return static_cast<uint8_t>(std::clamp(v + grain, 0, 255)); };
        row[x] = TRGB{level(x / 24 + y / 40), level(y / 16 + x / 48), level(((x ^ y) >> 4) & 255)};
      }
    }
    TImageIO::CreateFromBitmap(&photo)->SaveToFile(made.photo);
    TVxBitmap logo;
    logo.Allocate(600, 300, vx24RGB);
    logo.Fill(RGBColor(240, 200, 30));
    for (int y = 0; y < 300; ++y) {
      for (int x = 0; x < 600; ++x) {
        logo.SetAlpha(x, y, static_cast<uint8_t>((x + y) % 256));
      }
    }
    TImageIO::CreateFromBitmap(&logo)->SaveToFile(made.logo);
    return made;
  }();
  return f;
}

TWatermarkOptions Text() {
  TWatermarkOptions o = DefaultWatermarkOptions(wtText);
  o.TextFont.Name = "DejaVu Sans";
  o.TextFont.Size = 120;
  return o;
}

TWatermarkOptions Logo() {
  TWatermarkOptions o = DefaultWatermarkOptions(wtLogo);
  o.LPath = Fixture().logo.string();
  o.LScale = 150;
  o.LOpasity = 200;
  return o;
}

void Load(TVxBitmap& photo) {
  auto io = TImageIO::CreateFromBitmap(&photo);
  io->LoadFromFile(Fixture().photo);
}

void BM_PhotoLoad(benchmark::State& state) {
  TVxBitmap photo;
  for (auto _ : state) {
    Load(photo);
  }
  if (photo.Width() != kW) {
    state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_PhotoLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PhotoSave(benchmark::State& state) {
  TVxBitmap photo;
  Load(photo);
  for (auto _ : state) {
    TImageIO::CreateFromBitmap(&photo)->SaveToFile(Fixture().saved);
  }
}
BENCHMARK(BM_PhotoSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: 0 text, 1 logo, 2 lines, 3 all three. First: every photo is the first of its batch, with nothing
// made before it.
void Burn(benchmark::State& state, bool First) {
  TVxBitmap original;
  Load(original);
  TVxBitmap photo;
  const int kind = static_cast<int>(state.range(0));
  bool drawn = true;
  for (auto _ : state) {
    state.PauseTiming();
    photo.Assign(original);
    if (First) {
      FreeWatermarkDrawCache();
    }
    state.ResumeTiming();
    if (kind == 0 || kind == 3) {
      drawn = DrawTextWatermark(photo, Text()) && drawn;
    }
    if (kind == 1 || kind == 3) {
      drawn = DrawLogoWatermark(photo, Logo()) && drawn;
    }
    if (kind == 2 || kind == 3) {
      drawn = DrawLinesWatermark(photo, DefaultWatermarkOptions(wtLines)) && drawn;
    }
  }
  if (!drawn) {
    state.SkipWithError("a watermark was not drawn");
  }
  state.SetLabel(std::string(kind == 0   ? "text"
                             : kind == 1 ? "logo 150 %"
                             : kind == 2 ? "lines"
                                         : "all three") +
                 (First ? ", first photo of a batch" : ", next photos of a batch"));
}

void BM_WatermarkFirstPhoto(benchmark::State& state) {
  Burn(state, true);
}
BENCHMARK(BM_WatermarkFirstPhoto)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Watermark(benchmark::State& state) {
  Burn(state, false);
}
BENCHMARK(BM_Watermark)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console's lines, then each watermark's share of load plus save.
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  explicit ShareReporter(OutputOptions Options) : ConsoleReporter(Options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.time_unit == benchmark::kMillisecond) {
        ms_[r.benchmark_name()] = r.GetAdjustedRealTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto load = ms_.find("BM_PhotoLoad/real_time");
    const auto save = ms_.find("BM_PhotoSave/real_time");
    if (load == ms_.end() || save == ms_.end()) {
      return;
    }
    const double both = load->second + save->second;
    std::printf("\nShare of load + save (%.1f ms):\n", both);
    const char* kinds[] = {"text", "logo 150 %", "lines", "all three"};
    for (int k = 0; k < 4; ++k) {
      const auto first = ms_.find("BM_WatermarkFirstPhoto/" + std::to_string(k) + "/real_time");
      const auto next = ms_.find("BM_Watermark/" + std::to_string(k) + "/real_time");
      if (first != ms_.end() && next != ms_.end()) {
        std::printf("  %-11s first photo %6.2f ms %5.1f %%   next photos %6.2f ms %5.1f %%\n", kinds[k],
                    first->second, 100 * first->second / both, next->second, 100 * next->second / both);
      }
    }
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
  // Fonts need a GUI application; no screen is needed for them.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int qtArgc = 1;
  char name[] = "WatermarkBench";
  char* qtArgv[] = {name, nullptr};
  QGuiApplication app(qtArgc, qtArgv);
  vx::RegisterDefaultFileFormats();
  vx::RegisterBuiltInFormatCodecs();
  benchmark::Initialize(&argc, argv);
  // Colours only on a terminal, as the library's own console output does.
  ShareReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                               : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
