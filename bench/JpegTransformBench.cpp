// Lossless JPEG rotation speed: a 24 MP photo turned 90 degrees file to file by our transform beside
// jpegtran -rotate 90 -trim -copy all on the same file in the same run; the counter "ratio" is our time
// over jpegtran's (both single-threaded). The second case adds the EXIF refresh the browser asks for.
// VX_JPEG_PHOTO names the source picture (else one is made with ImageMagick and cjpeg).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/jpeg/JpegTransform.h"

namespace {

using namespace vx;

std::filesystem::path Folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "vx-jpeg-transform-bench";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// A 6000 x 4000 camera-like JPEG (4:2:0, quality 92, an EXIF block first), made once per run.
const std::string& Photo() {
  static const std::string file = [] {
    const auto jpg = Folder() / "photo.jpg";
    if (!std::filesystem::exists(jpg)) {
      const auto ppm = Folder() / "photo.ppm";
      const char* photo = std::getenv("VX_JPEG_PHOTO");
      const std::string make = photo != nullptr ? "/usr/bin/convert '" + std::string(photo) + "' "
                                                : "/usr/bin/convert -seed 1 -size 1500x1000 plasma:fractal "
                                                  "-blur 0x2 -attenuate 0.3 +noise Gaussian ";
      std::system((make + "-resize 6000x4000! -depth 8 " + ppm.string()).c_str());
      std::system(
          ("/usr/bin/cjpeg -quality 92 -sample 2x2 -outfile " + jpg.string() + " " + ppm.string()).c_str());
      std::system(("/usr/bin/exiftool -q -q -overwrite_original -JFIF:all= -Make=Bench -Orientation=6 " +
                   jpg.string())
                      .c_str());
      std::filesystem::remove(ppm);
    }
    return jpg.string();
  }();
  return file;
}

double JpegtranSeconds(const std::string& File) {
  const auto out = Folder() / "jpegtran.jpg";
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::system(
        ("/usr/bin/jpegtran -rotate 90 -trim -copy all -outfile " + out.string() + " " + File).c_str());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_JpegRotate90(benchmark::State& state, bool UpdateEXIF) {
  RegisterBuiltInFormatCodecs();
  const std::string& file = Photo();
  const auto out = Folder() / "ours.jpg";
  double best = 1e30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!TransformJpegFiles(file, out, kJpegRotate90, false, UpdateEXIF, {}, kJpegCopyAll)) {
      state.SkipWithError("transform failed");
      return;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double peer = JpegtranSeconds(file);
  state.counters["ours_best_ms"] = best * 1000;
  state.counters["jpegtran_best_ms"] = peer * 1000;
  state.counters["ratio"] = best / peer;
  state.counters["threads_ours"] = 1;
  state.counters["threads_jpegtran"] = 1;
}
BENCHMARK_CAPTURE(BM_JpegRotate90, coefficients, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_JpegRotate90, with_exif_refresh, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
