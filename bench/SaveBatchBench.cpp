// The batch save engine on a folder of photos: every JPEG of the input folder resized to 1920 pixels
// wide and written as JPEG quality 80 with its EXIF kept, one save thread per processor, through the
// real engine. Prints one JSON line: wall seconds, peak resident memory, threads, photos, failures.
// The comparison with vips and djpeg is bench/save_batch_compare.py.
//
// Usage: SaveBatchBench INPUT_DIR OUTPUT_DIR   (HOME should be a scratch folder: settings live there)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/core/Additional.h"
#include "app/core/OptionsUnit.h"
#include "app/core/ProgressProtocol.h"
#include "export/SaveEngine.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "platform/WorkerThread.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT_DIR OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  vx::RegisterDefaultFileFormats();
  vx::RegisterBuiltInFormatCodecs();
  vx::SealFormatRegistry();
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(argv[1])) {
    const std::string ext = e.path().extension().string();
    if (ext == ".jpg" || ext == ".JPG") {
      files.push_back(e.path().string());
    }
  }
  std::sort(files.begin(), files.end());

  vx::TOptions& o = vx::TOptions::GetOptions();
  o.SetSaveImagesFolder(argv[2]);
  o.SetReplaceOriginalImages(false);
  o.SetConvertImages(true);
  o.SetSavingFormat(vx::ifJpeg);
  o.SetJpegQuality(80);
  o.SetJpegSmooth(0);
  o.SetJpegProgressive(false);
  o.SetResize(true);
  o.SetResizeSizeMode(vx::rtPixels);
  o.SetResizeKeepRatio(false);
  o.SetHaveResizeWidth(true);
  o.SetHaveResizeHeight(false);
  o.SetResizeWidth(1920);
  o.SetResizeNotSmallImages(true);

  vx::platform::PumpedDispatcher owner;
  vx::TProgressProtocol frame;
  auto engine = vx::TSaveEngine::CreateForTests(owner);
  engine->SetHandles(&frame);

  const auto start = std::chrono::steady_clock::now();
  if (!engine->SaveFiles(files, std::string())) {
    std::fprintf(stderr, "batch refused\n");
    return 1;
  }
  while (engine->Running()) {
    if (owner.Pump() == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int failed = engine->LastResult().Failed;
  engine.reset();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"seconds\": %.3f, \"peak_kib\": %ld, \"threads\": %d, \"photos\": %zu, \"failed\": %d}\n", seconds,
              usage.ru_maxrss, static_cast<int>(vx::GetProcessorCount()), files.size(),
              failed);
  return 0;
}
