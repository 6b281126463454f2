// TIFF reading speed: a 24 MP RGB photo stored with LZW (predictor 2) and with Deflate, each read by our
// reader beside tiffcp -c none decoding the same file in the same run; the counter "ratio" is our time
// over tiffcp's. VX_TIFF_PHOTO names the source picture (else one is made with ImageMagick).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/tiff/TIFFCodec.h"

namespace {

using namespace vx;

// One scratch folder under the system temp directory holds the source photo, each compressed copy
// and tiffcp's output; the static initializer creates it once per process.
std::filesystem::path Folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / "vx-tiff-bench";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// The photo compressed as Options asks, made once per run.
const std::string& MakeFile(const std::string& Options) {
  static std::map<std::string, std::string> files;
  // Keyed by the tiffcp option string; operator[] inserts an empty name on first use, so an empty
  // name means this compression has not been made yet.
  auto& file = files[Options];
  if (file.empty()) {
    const auto source = Folder() / "source.tif";
    // The uncompressed source stays in the temp folder between runs, so a new VX_TIFF_PHOTO is
    // only used once source.tif is deleted.
    if (!std::filesystem::exists(source)) {
      const char* photo = std::getenv("VX_TIFF_PHOTO");
      const std::string make =
          photo != nullptr ? "/usr/bin/convert '" + std::string(photo) + "' -resize 6000x4000! -depth 8 "
                           : "/usr/bin/convert -seed 1 -size 1500x1000 plasma:fractal -blur 0x2 -resize "
                             "6000x4000! -depth 8 ";
      std::system((make + "-compress none " + source.string()).c_str());
    }
    // files.size() already counts the entry just inserted, so the first option asked for writes
    // photo1.tif and the second photo2.tif.
    file = (Folder() / ("photo" + std::to_string(files.size()) + ".tif")).string();
    std::system(("/usr/bin/tiffcp " + Options + " " + source.string() + " " + file).c_str());
  }
  return file;
}

// Wall time of a single tiffcp run, process start and the uncompressed write included, not an
// average.
double TiffcpSeconds(const std::string& File) {
  const auto out = Folder() / "none.tif";
  const auto start = std::chrono::steady_clock::now();
  std::system(("/usr/bin/tiffcp -c none " + File + " " + out.string()).c_str());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TiffRead(benchmark::State& state, const std::string& Options) {
  RegisterTIFFCodec();
  const std::string& file = MakeFile(Options);
  std::ifstream in(file, std::ios::binary);
  // The whole file is read before timing starts, so each iteration measures decoding from memory,
  // not the disk.
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  TVxBitmap bitmap;
  bitmap.SetMinFileSize(std::numeric_limits<int64_t>::max());
  bitmap.SetLocation(vxMemory);
  double ours = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TVxMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    TIOParamsVals params;
    std::atomic<bool> aborting{false};
    TProgressRec rec;
    rec.Aborting = &aborting;
    ReadTIFFStream(stream, bitmap, params, rec, false);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
    // A raised abort flag is the only failure this loop detects.
    if (aborting) {
      state.SkipWithError("read failed");
      return;
    }
  }
  const double peer = TiffcpSeconds(file);
  state.counters["tiffcp_ms"] = peer * 1000;
  // Our mean seconds per read over tiffcp's one run: 10 reads totalling 0.5 s against tiffcp's 0.1
  // s gives 0.05 / 0.1 = 0.5.
  state.counters["ratio"] = ours / static_cast<double>(runs) / peer;
  // Taken from the last decoded bitmap; a 6000x4000 source gives 24,000,000.
  state.counters["px"] = bitmap.Width() * static_cast<double>(bitmap.Height());
}
BENCHMARK_CAPTURE(BM_TiffRead, lzw_predictor, std::string("-c lzw:2"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_TiffRead, deflate, std::string("-c zip"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
