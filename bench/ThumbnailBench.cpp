// Thumbnail loading speed: time until a thumbnail view has loaded every picture of a folder of 500
// camera-like 24 MP JPEGs (32 distinct files hard-linked to 500 names), beside vipsthumbnail -s 200 over
// the same files through xargs -P <processors>, with and without EXIF thumbnails, in one run.
// bench/make_thumbnail_photos.sh makes the photos (once) in VX_THUMB_BENCH_DIR (default
// /tmp/vx-thumb-bench).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "platform/SystemInfo.h"
#include "views/ThumbnailView.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 500;

// Processor seconds (user + system) of this process or of its waited-for children.
double CpuSeconds(int Who) {
  rusage u{};
  getrusage(Who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs Args (no shell) with Input written to its standard input; its exit status.
int Run(const std::vector<std::string>& Args, const std::string& Input = {}) {
  int fds[2];
  if (pipe(fds) != 0) {
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const std::string& a : Args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[0]);
  size_t done = 0;
  while (done < Input.size()) {
    const ssize_t n = write(fds[1], Input.data() + done, Input.size() - done);
    if (n <= 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<fs::path> Photos(const fs::path& Folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(Folder)) {
    files.push_back(e.path());
  }
  return files;
}

// Reads every file once so that both sides start from the page cache.
void Warm(const std::vector<fs::path>& Files) {
  std::vector<char> buf(1 << 20);
  for (const fs::path& f : Files) {
    if (FILE* in = std::fopen(f.c_str(), "rb")) {
      while (std::fread(buf.data(), 1, buf.size(), in) == buf.size()) {
      }
      std::fclose(in);
    }
  }
}

double OursSeconds(const fs::path& Folder, int Threads, int& Loaded, double& Cpu) {
  vx::ThumbnailView view;
  view.SetThumbSize(200);
  view.SetGridWidth(10);
  view.SetHorizontalBorder(2);
  view.SetVerticalBorder(2);
  view.SetCacheSize(kPhotos);
  view.SetInvisibleKept(kPhotos);
  view.SetLoaderThreads(Threads);
  // Tall enough that every cell is visible at once, so every picture is wanted.
  view.resize(10 * 204 + 40, (kPhotos / 10) * 204 + 40);
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  const auto start = Clock::now();
  view.FillFromFolder(Folder);
  QDeadlineTimer deadline{std::chrono::minutes(5)};
  while ((view.Filling() || view.HeldCount() < view.ItemCount() || view.ItemCount() == 0) &&
         !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  Loaded = view.HeldCount();
  return seconds;
}

double VipsSeconds(const std::vector<fs::path>& Files, const fs::path& Out, int Processes, double& Cpu) {
  fs::remove_all(Out);
  fs::create_directories(Out);
  std::string names;
  for (const fs::path& f : Files) {
    names += f.string();
    names.push_back('\0');
  }
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  const int rc = Run({"xargs", "-0", "-P", std::to_string(Processes), "-n", "8", "vipsthumbnail", "-s", "200",
                      "-o", (Out / "%s.jpg").string()},
                     names);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Cpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
  if (rc != 0) {
    std::printf("  vipsthumbnail run failed (status %d)\n", rc);
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  vx::RegisterDefaultFileFormats();
  vx::RegisterBuiltInFormatCodecs();
  vx::SealFormatRegistry();
  const char* env = std::getenv("VX_THUMB_BENCH_DIR");
  const fs::path dir = env != nullptr ? env : "/tmp/vx-thumb-bench";
  const fs::path script = fs::path(VX_BENCH_SOURCE_DIR) / "make_thumbnail_photos.sh";
  if (Run({"bash", script.string(), dir.string(), std::to_string(kPhotos)}) != 0) {
    std::printf("could not make the photos with %s\n", script.c_str());
    return 1;
  }
  const int processors = vx::platform::ProcessorCount();
  const char* vipsThreads = std::getenv("VIPS_CONCURRENCY");
  std::printf("Thumbnails of %d camera-like 24 MP JPEGs (32 distinct, hard-linked), cell 200\n", kPhotos);
  std::printf(
      "ours: one view, %d loader threads | vipsthumbnail -s 200: xargs -P %d, %s threads per process\n",
      processors, processors, vipsThreads != nullptr ? vipsThreads : "default (one per processor)");
  for (const char* kind : {"exif", "stripped"}) {
    const std::vector<fs::path> files = Photos(dir / kind);
    Warm(files);
    int loaded = 0;
    double oursCpu = 0;
    double vipsCpu = 0;
    // A first pass of each side warms code and caches; the second is reported.
    OursSeconds(dir / kind, processors, loaded, oursCpu);
    const double ours = OursSeconds(dir / kind, processors, loaded, oursCpu);
    VipsSeconds(files, dir / "vips-out", processors, vipsCpu);
    const double vips = VipsSeconds(files, dir / "vips-out", processors, vipsCpu);
    // The same number of threads as ours: one per vipsthumbnail process. On a busy machine a side with
    // more runnable threads takes a larger share of the processors, so this is the like-for-like wall.
    double vipsOneCpu = 0;
    const std::string saved = vipsThreads != nullptr ? vipsThreads : "";
    setenv("VIPS_CONCURRENCY", "1", 1);
    const double vipsOne = VipsSeconds(files, dir / "vips-out", processors, vipsOneCpu);
    if (vipsThreads != nullptr) {
      setenv("VIPS_CONCURRENCY", saved.c_str(), 1);
    } else {
      unsetenv("VIPS_CONCURRENCY");
    }
    std::printf("%s\n", std::string(kind) == "exif" ? "with EXIF thumbnails:" : "EXIF thumbnails stripped:");
    std::printf("  all cores, wall:   ours %7.3f s (%d loaded) | vips %7.3f s | vips/ours %.2fx\n", ours,
                loaded, vips, vips / ours);
    std::printf("  %d threads each:    ours %7.3f s | vips %7.3f s (VIPS_CONCURRENCY=1) | vips/ours %.2fx\n",
                processors, ours, vipsOne, vipsOne / ours);
    // Processor time per photo: what each side costs, whatever else the machine is doing.
    std::printf("  processor time:    ours %7.2f ms/photo | vips %7.2f ms/photo | vips/ours %.2fx\n",
                1000.0 * oursCpu / kPhotos, 1000.0 * vipsCpu / kPhotos, vipsCpu / oursCpu);
  }
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) {
    std::printf("load average at the end: %.1f on %d processors\n", load[0], processors);
  }
  return 0;
}
