// Moving photos across file systems as the browser's move does: 200 photos of 5 MB, each copied, flushed,
// compared with its source read anew and only then removed at the source; with the bytes read per photo.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/FileMove.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 200;
constexpr size_t kPhotoBytes = size_t{5} << 20;

// The two folders, on different file systems: VX_MOVE_FROM (where the photos start) and VX_MOVE_TO.
fs::path Side(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  return v != nullptr && *v != '\0' ? fs::path(v) : fs::path(fallback);
}

// This process's bytes read and written through the system so far (rchar, wchar).
void ProcessIo(uint64_t& read, uint64_t& written) {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      read = value;
    } else if (key == "wchar:") {
      written = value;
    }
  }
}

std::vector<std::string> MakePhotos(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<std::string> names;
  std::mt19937_64 rng(59);
  std::string data(kPhotoBytes, '\0');
  for (int i = 0; i < kPhotos; ++i) {
    for (size_t at = 0; at + 8 <= data.size(); at += 8) {
      const uint64_t bits = rng();
      data.replace(at, 8, reinterpret_cast<const char*>(&bits), 8);
    }
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
    names.push_back(name);
    std::ofstream(folder / name, std::ios::binary) << data;
  }
  return names;
}

void BM_MoveAcrossFileSystems(benchmark::State& state) {
  fs::path from = Side("VX_MOVE_FROM", "/dev/shm/vx-move-bench");
  fs::path to = Side("VX_MOVE_TO", "vx-move-bench");
  fs::remove_all(from);
  fs::remove_all(to);
  const std::vector<std::string> names = MakePhotos(from);
  fs::create_directories(to);
  uint64_t read0 = 0;
  uint64_t written0 = 0;
  ProcessIo(read0, written0);
  int64_t moved = 0;
  int failed = 0;
  for (auto _ : state) {
    for (const std::string& name : names) {
      failed += vx::platform::MoveFileNoReplace(from / name, to / name) != 0 ? 1 : 0;
    }
    moved += kPhotos;
    // Back and forth: each pass moves every photo across.
    std::swap(from, to);
  }
  uint64_t read1 = 0;
  uint64_t written1 = 0;
  ProcessIo(read1, written1);
  const double bytes = static_cast<double>(moved) * static_cast<double>(kPhotoBytes);
  state.counters["photos"] = static_cast<double>(moved);
  state.counters["failed"] = failed;
  // Reads of a photo's size per photo moved: the copy's read of the source plus the check's reads.
  state.counters["reads_per_photo"] = static_cast<double>(read1 - read0) / bytes;
  state.counters["writes_per_photo"] = static_cast<double>(written1 - written0) / bytes;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel("threads 1");
  fs::remove_all(from);
  fs::remove_all(to);
}
BENCHMARK(BM_MoveAcrossFileSystems)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
