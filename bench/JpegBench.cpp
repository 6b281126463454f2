// JPEG speed: decoding a photo at 1/1, 1/2, 1/4 and 1/8, encoding it at quality 80, N threads each
// decoding their own copy, and a CMYK photo read as RGB through the built-in profile. VX_JPEG_PHOTO and
// VX_JPEG_CMYK name the files (bench/jpeg_compare.py makes them and times the peers on the same files).
// Beside the times, each decode case counts the processor time (user and system, all threads) and the
// page faults per decode: on a busy machine those say more than the wall time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/jpeg/JpegCodec.h"

namespace {

using namespace vx;

const std::vector<uint8_t>& FileBytes(const char* Env) {
  static std::vector<uint8_t> photo;
  static std::vector<uint8_t> cmyk;
  std::vector<uint8_t>& bytes = std::string(Env) == "VX_JPEG_CMYK" ? cmyk : photo;
  if (bytes.empty()) {
    if (const char* path = std::getenv(Env)) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return bytes;
}

void InMemory(TVxBitmap& Bitmap) {
  Bitmap.SetMinFileSize(std::numeric_limits<int64_t>::max());
  Bitmap.SetLocation(vxMemory);
}

bool Decode(const std::vector<uint8_t>& Bytes, TVxBitmap& Bitmap, TIOJPEGScale Scale) {
  TVxMemStream stream(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  TIOParamsVals params;
  params.SetJPEG_Scale(Scale);
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  rec.Aborting = &aborting;
  ReadJpegStream(stream, Bitmap, params, rec, TJpegReadOptions{});
  return !aborting;
}

// Processor time and minor page faults of the whole process so far.
struct TUsage {
  double cpu = 0;
  double faults = 0;

  static TUsage Now() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    TUsage u;
    u.cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
            static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
    u.faults = static_cast<double>(r.ru_minflt);
    return u;
  }
};

void CountUsage(benchmark::State& state, const TUsage& Before, double Decodes) {
  const TUsage after = TUsage::Now();
  if (Decodes > 0) {
    state.counters["cpu_ms"] = (after.cpu - Before.cpu) * 1e3 / Decodes;
    state.counters["faults"] = (after.faults - Before.faults) / Decodes;
  }
}

void BM_JpegDecode(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = FileBytes("VX_JPEG_PHOTO");
  const auto scale = static_cast<TIOJPEGScale>(state.range(0));
  TVxBitmap bitmap;
  InMemory(bitmap);
  const TUsage before = TUsage::Now();
  for (auto _ : state) {
    if (!Decode(bytes, bitmap, scale)) {
      state.SkipWithError("decode failed (set VX_JPEG_PHOTO)");
      return;
    }
  }
  CountUsage(state, before, static_cast<double>(state.iterations()));
  state.counters["px"] = bitmap.Width() * static_cast<double>(bitmap.Height());
}
BENCHMARK(BM_JpegDecode)
    ->Arg(ioJPEG_FULLSIZE)
    ->Arg(ioJPEG_HALF)
    ->Arg(ioJPEG_QUARTER)
    ->Arg(ioJPEG_EIGHTH)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_JpegEncodeQ80(benchmark::State& state) {
  TVxBitmap bitmap;
  InMemory(bitmap);
  if (!Decode(FileBytes("VX_JPEG_PHOTO"), bitmap, ioJPEG_FULLSIZE)) {
    state.SkipWithError("decode failed (set VX_JPEG_PHOTO)");
    return;
  }
  for (auto _ : state) {
    TMemoryStream out;
    TIOParamsVals params;
    params.SetJPEG_Quality(80);
    std::atomic<bool> aborting{false};
    TProgressRec rec;
    rec.Aborting = &aborting;
    WriteJpegStream(out, bitmap, params, rec);
    benchmark::DoNotOptimize(out.Size());
  }
}
BENCHMARK(BM_JpegEncodeQ80)->Unit(benchmark::kMillisecond)->UseRealTime();

// N threads, each decoding the photo into a bitmap of its own: the time for all N. With the second
// argument 1 each decode gets a new bitmap, as a viewer that keeps none from photo to photo; with 0 a
// thread's bitmap lives on, as the batch save's threads keep theirs.
void BM_JpegDecodeThreads(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = FileBytes("VX_JPEG_PHOTO");
  const int n = static_cast<int>(state.range(0));
  const bool fresh = state.range(1) != 0;
  std::vector<TVxBitmap> bitmaps(static_cast<size_t>(n));
  for (TVxBitmap& b : bitmaps) {
    InMemory(b);
  }
  const TUsage before = TUsage::Now();
  for (auto _ : state) {
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        TVxBitmap& kept = bitmaps[static_cast<size_t>(i)];
        if (fresh) {
          TVxBitmap bitmap;
          InMemory(bitmap);
          failed += Decode(bytes, bitmap, ioJPEG_FULLSIZE) ? 0 : 1;
        } else {
          failed += Decode(bytes, kept, ioJPEG_FULLSIZE) ? 0 : 1;
        }
      });
    }
    for (std::thread& t : threads) {
      t.join();
    }
    if (failed != 0) {
      state.SkipWithError("decode failed (set VX_JPEG_PHOTO)");
      return;
    }
  }
  CountUsage(state, before, static_cast<double>(state.iterations()) * n);
}
BENCHMARK(BM_JpegDecodeThreads)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_JpegDecodeCMYKToRGB(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = FileBytes("VX_JPEG_CMYK");
  TVxBitmap bitmap;
  InMemory(bitmap);
  for (auto _ : state) {
    if (!Decode(bytes, bitmap, ioJPEG_FULLSIZE)) {
      state.SkipWithError("decode failed (set VX_JPEG_CMYK)");
      return;
    }
  }
}
BENCHMARK(BM_JpegDecodeCMYKToRGB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// --write-cmyk-profile PATH writes the built-in CMYK profile, so the peers convert with the same one.
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--write-cmyk-profile") {
    const std::vector<uint8_t> raw = InflateBuiltInCMYKProfile();
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    return out && !raw.empty() ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
