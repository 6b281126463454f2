// Alpha-blending a 24 MP layer onto a 24 MP photo, and the same blend timed in Pillow's alpha_composite in
// the same run, printed as a ratio (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "imaging/operations/render/Render.h"

namespace {

using namespace vx;

// The blended rectangle is the whole photo in both bitmaps, so its size is also the MP/s
// numerator: 6000 x 4000 = 24 MP.
constexpr int kW = 6000;
constexpr int kH = 4000;

// Returns nullptr when allocation fails, and callers check for that before blending. The layer
// differs from the photo in its red ramp and gets an alpha ramp of (x + 2y) % 256, so at (100, 50)
// alpha is 200, covering every level from transparent to opaque.
std::unique_ptr<TVxBitmap> Image(bool layer) {
  auto b = std::make_unique<TVxBitmap>();
  b->SetMinFileSize(std::numeric_limits<int64_t>::max());
  b->SetLocation(vxMemory);
  if (!b->Allocate(kW, kH, vx24RGB)) {
    return nullptr;
  }
  for (int y = 0; y < kH; ++y) {
    uint8_t* d = b->GetScanLine(y);
    for (int x = 0; x < kW; ++x) {
      d[x * 3] = static_cast<uint8_t>(x * (layer ? 3 : 5) + y);
      d[x * 3 + 1] = static_cast<uint8_t>((x ^ y) * 7);
      d[x * 3 + 2] = static_cast<uint8_t>(y * 3 - x);
    }
  }
  if (layer) {
    TVxBitmap* a = b->AlphaChannel();
    for (int y = 0; y < kH; ++y) {
      uint8_t* d = a->GetScanLine(y);
      for (int x = 0; x < kW; ++x) {
        d[x] = static_cast<uint8_t>((x + 2 * y) % 256);
      }
    }
    a->SetFull(false);
  }
  return b;
}

struct Pair {
  std::unique_ptr<TVxBitmap> layer = Image(true);
  std::unique_ptr<TVxBitmap> photo = Image(false);
};

// The function-local static builds both bitmaps once, on first use, and the benchmark, OurBestMs
// and main's checks all share them.
Pair& Images() {
  static Pair p;
  return p;
}

void Blend() {
  Pair& p = Images();
  // Source and destination rectangles are both the full 6000 x 4000 at the origin, so no scaling
  // is asked for (rfNone), and the result is written into the photo.
  RenderToTVxBitmapEx(*p.layer, *p.photo, 0, 0, kW, kH, 0, 0, kW, kH, 255, rfNone, vxlNormal, 1.0);
}

void BM_AlphaBlend24MP(benchmark::State& state) {
  if (!Images().layer || !Images().photo) {
    state.SkipWithError("images not allocated");
    return;
  }
  for (auto _ : state) {
    Blend();
    benchmark::DoNotOptimize(Images().photo->GetScanLine(0));
  }
  // An iteration-invariant rate multiplies 24 MP by the iterations and divides by the elapsed
  // time: 24 MP per blend at 40 ms gives 600 MP/s.
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AlphaBlend24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// Best of five, in milliseconds.
double OurBestMs() {
  double best = std::numeric_limits<double>::max();
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    Blend();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

constexpr const char* kPillowScript = R"(import time, numpy as np
from PIL import Image
w, h = 6000, 4000
y, x = np.mgrid[0:h, 0:w]
layer = np.dstack([(y * 3 - x) % 256, ((x ^ y) * 7) % 256, (x * 3 + y) % 256, (x + 2 * y) % 256]).astype(np.uint8)
photo = np.dstack([(y * 3 - x) % 256, ((x ^ y) * 7) % 256, (x * 5 + y) % 256, np.full((h, w), 255)]).astype(np.uint8)
a = Image.fromarray(photo, 'RGBA')
b = Image.fromarray(layer, 'RGBA')
best = 1e9
for _ in range(5):
    t = time.perf_counter()
    Image.alpha_composite(a, b)
    best = min(best, time.perf_counter() - t)
print(best * 1000)
)";

// Runs /usr/bin/python3 with the script as an argument (no shell) and reads what it prints.
double PillowBestMs() {
  // A result of -1 on any failure makes main report that Pillow could not be timed instead of
  // printing a ratio.
  int fds[2];
  if (pipe(fds) != 0) {
    return -1;
  }
  pid_t pid = fork();
  // The child sends stdout into the pipe and closes both original ends. If exec fails, _exit(127)
  // leaves without running the parent's copied atexit handlers or flushing its buffers.
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl("/usr/bin/python3", "python3", "-c", kPillowScript, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Closing the parent's write end lets read return 0 once the child exits. If fork failed, it
  // returns 0 at once.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  // A failed fork, or a script exiting non-zero (for example, when numpy is not installed), gives
  // -1.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  // atof yields 0 for empty or non-numeric output, which main's pillow <= 0 test also treats as
  // untimed.
  return std::atof(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Unallocated images end the program with status 1 after the skipped benchmark has been
  // reported.
  if (!Images().layer || !Images().photo) {
    return 1;
  }
  const double ours = OurBestMs();
  const double pillow = PillowBestMs();
  if (pillow <= 0) {
    std::printf("alpha blend 24 MP: ours %.1f ms; Pillow could not be timed\n", ours);
    return 0;
  }
  std::printf(
      "alpha blend 24 MP: ours %.1f ms, Pillow alpha_composite %.1f ms, ratio %.2f (above 1: we are "
      "faster)\n",
      ours, pillow, pillow / ours);
  return 0;
}
