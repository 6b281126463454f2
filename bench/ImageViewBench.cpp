// The photo view drawing a 24 MP photo in a 1920 x 1080 viewport: the first filtered paint at Fit (the
// photo zoomed anew), a repaint at Fit, and a pan step at 100 %, through the real widget on the offscreen
// platform. Pillow's reduction of the same photo to the same size runs in the same program as the peer
// of the first paint (Pillow resizes on one thread).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "views/ImageView.h"

namespace {

using namespace vx;
using vx::views::ImageView;

constexpr int kW = 6000;
constexpr int kH = 4000;

struct Setup {
  int argc = 1;
  char arg0[8] = "bench";
  char* argv[2] = {arg0, nullptr};
  std::unique_ptr<QApplication> app;
  std::unique_ptr<ImageView> view;

  Setup() {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    app = std::make_unique<QApplication>(argc, argv);
    view = std::make_unique<ImageView>();
    view->resize(1920, 1080);
    view->show();
    QApplication::processEvents();
    TVxBitmap photo;
    photo.SetMinFileSize(std::numeric_limits<int64_t>::max());
    photo.SetLocation(vxMemory);
    photo.Allocate(kW, kH, vx24RGB);
    for (int y = 0; y < kH; ++y) {
      uint8_t* d = photo.GetScanLine(y);
      for (int x = 0; x < kW; ++x) {
        d[x * 3] = static_cast<uint8_t>(x * 5 + y);
        d[x * 3 + 1] = static_cast<uint8_t>((x ^ y) * 7);
        d[x * 3 + 2] = static_cast<uint8_t>(y * 3 - x);
      }
    }
    view->SetLayer0Bitmap(photo);
    view->SetDelayZoomFilter(false);
  }
};

Setup& Get() {
  static Setup s;
  return s;
}

void Paint(ImageView& View) {
  View.viewport()->repaint();
}

// The photo zoomed anew and drawn: what the first paint after a load or a zoom costs.
void BM_FirstPaintAtFit(benchmark::State& state) {
  ImageView& view = *Get().view;
  view.SetZoomFilter(static_cast<TResampleFilter>(state.range(0)));
  view.Fit();
  for (auto _ : state) {
    view.Update();
    Paint(view);
  }
  state.SetLabel(state.range(0) == rfTriangle ? "triangle" : "lanczos3");
}
BENCHMARK(BM_FirstPaintAtFit)->Arg(rfTriangle)->Arg(rfLanczos3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nothing changed but the screen needs the picture again (a layer moved, an overlapping window left).
void BM_RepaintAtFit(benchmark::State& state) {
  ImageView& view = *Get().view;
  view.SetZoomFilter(rfTriangle);
  view.Fit();
  Paint(view);
  for (auto _ : state) {
    Paint(view);
  }
}
BENCHMARK(BM_RepaintAtFit)->Unit(benchmark::kMillisecond)->UseRealTime();

// A drag at 100 %: 16 pixels to the side and back, each step a paint.
void BM_PanStepAt100(benchmark::State& state) {
  ImageView& view = *Get().view;
  view.SetZoom(100);
  view.SetViewXY(2000, 1500);
  Paint(view);
  int step = 0;
  for (auto _ : state) {
    view.SetViewXY(2000 + ((step++ & 1) ? 16 : 0), 1500);
    Paint(view);
  }
}
BENCHMARK(BM_PanStepAt100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Panning right across the whole photo at 100 % in 64-pixel steps: the kept region is redone whenever
// the viewport leaves it.
void BM_PanAcrossAt100(benchmark::State& state) {
  ImageView& view = *Get().view;
  view.SetZoom(100);
  int x = 0;
  for (auto _ : state) {
    x = x + 64 > kW - 1920 ? 0 : x + 64;
    view.SetViewXY(x, 1500);
    Paint(view);
  }
}
BENCHMARK(BM_PanAcrossAt100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pillow reducing the same kind of 24 MP photo to the Fit size (1620 x 1080), best of five.
void BM_PeerPillowReduce(benchmark::State& state) {
  const char* script =
      "import time\n"
      "from PIL import Image\n"
      "im = Image.effect_noise((6000, 4000), 64).convert('RGB')\n"
      "f = Image.BILINEAR if %d == 1 else Image.LANCZOS\n"
      "best = 1e9\n"
      "for i in range(5):\n"
      "    t = time.perf_counter(); im.resize((1620, 1080), f); best = min(best, time.perf_counter() - t)\n"
      "print(best * 1000)\n";
  char code[1024];
  std::snprintf(code, sizeof code, script, static_cast<int>(state.range(0) == rfTriangle));
  double ms = 0;
  for (auto _ : state) {
    std::string cmd = "/usr/bin/python3 -c \"" + std::string(code) + "\" 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr || std::fscanf(p, "%lf", &ms) != 1) {
      state.SkipWithError("Pillow is not available");
    }
    if (p != nullptr) {
      pclose(p);
    }
  }
  state.counters["pillow_ms"] = ms;
  state.SetLabel(state.range(0) == rfTriangle ? "bilinear, 1 thread" : "lanczos, 1 thread");
}
BENCHMARK(BM_PeerPillowReduce)
    ->Arg(rfTriangle)
    ->Arg(rfLanczos3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::printf("threads: ours up to %u (hardware), Pillow 1\n", std::thread::hardware_concurrency());
  benchmark::Initialize(&argc, argv);
  Get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
