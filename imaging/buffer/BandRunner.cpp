// The band runner: band 0 on the calling thread, the others on one process-wide pool of worker threads.
#include "imaging/buffer/BandRunner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/ProgressRelay.h"
#include "imaging/buffer/TVxBitmap.h"
#include "platform/SystemInfo.h"

namespace vx {

namespace {

std::atomic<bool> gBandThreadsFail{false};
std::atomic<int64_t> gMinimumPixels{0};

// Below this many pixels handing rows to other threads costs more than it saves.
constexpr int64_t kDefaultMinimumPixels = 256 * 1024;
// A band shorter than this spends more on its start than on its rows.
constexpr int kMinimumBandRows = 8;

thread_local bool tOnPoolThread = false;

// One call of RunInBands: lives on the caller's stack until every band it handed out has ended.
struct TJob {
  const TVxBandWork* work = nullptr;
  TVxProgressRelay* progress = nullptr;
  TVxProgressRelay* relay = nullptr;
  int firstBand = 0;
  std::vector<std::exception_ptr> errors;
  std::mutex lock;
  std::condition_variable ended;
  int running = 0;

  void Run(const TVxBand& band, bool onCaller) {
    try {
      (*work)(band, TVxBandProgress(progress, onCaller));
    } catch (...) {
      errors[static_cast<size_t>(band.index - firstBand)] = std::current_exception();
    }
    // Counted out under the lock, which the caller takes before it lets the job go: the job is never
    // touched after the caller has seen the last band end.
    std::lock_guard<std::mutex> guard(lock);
    if (--running == 0) {
      relay->Finish();
      ended.notify_all();
    }
  }

  void WaitAll() {
    std::unique_lock<std::mutex> guard(lock);
    ended.wait(guard, [&] { return running == 0; });
  }
};

struct TTask {
  TJob* job;
  TVxBand band;
};

// Threads are started only when work waits and none is idle, never more than the cap; they live until
// the process ends.
class TBandPool {
 public:
  TBandPool() : fMachineCap(std::max(platform::ProcessorCount() - 1, 0)), fCap(fMachineCap) {}
  ~TBandPool() {
    {
      std::lock_guard<std::mutex> guard(fLock);
      fStopping = true;
    }
    fWake.notify_all();
    for (std::thread& t : fThreads) {
      t.join();
    }
  }
  TBandPool(const TBandPool&) = delete;
  TBandPool& operator=(const TBandPool&) = delete;

  int Cap() {
    std::lock_guard<std::mutex> guard(fLock);
    return fCap;
  }
  void SetCap(int cap) {
    std::lock_guard<std::mutex> guard(fLock);
    fCap = cap > 0 ? cap : fMachineCap;
  }
  int Started() {
    std::lock_guard<std::mutex> guard(fLock);
    return static_cast<int>(fThreads.size());
  }
  int BusyPeak() {
    std::lock_guard<std::mutex> guard(fLock);
    return fBusyPeak;
  }

  // False, with nothing queued, when the pool has no thread to run them.
  bool Post(TJob& job, const std::vector<TVxBand>& bands) {
    std::unique_lock<std::mutex> guard(fLock);
    int wanted = static_cast<int>(fQueue.size() + bands.size()) - fIdle;
    while (wanted > 0 && static_cast<int>(fThreads.size()) < fCap) {
      try {
        fThreads.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        break;
      }
      --wanted;
      ++fIdle;
    }
    if (fThreads.empty()) {
      return false;
    }
    for (const TVxBand& band : bands) {
      fQueue.push_back({&job, band});
    }
    guard.unlock();
    fWake.notify_all();
    return true;
  }

 private:
  void Serve() {
    tOnPoolThread = true;
    std::unique_lock<std::mutex> guard(fLock);
    for (;;) {
      fWake.wait(guard, [&] { return fStopping || !fQueue.empty(); });
      if (fQueue.empty()) {
        return;
      }
      TTask task = fQueue.front();
      fQueue.pop_front();
      --fIdle;
      fBusyPeak = std::max(fBusyPeak, static_cast<int>(fThreads.size()) - fIdle);
      guard.unlock();
      task.job->Run(task.band, false);
      guard.lock();
      ++fIdle;
    }
  }

  const int fMachineCap;
  int fCap;
  int fBusyPeak = 0;
  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<TTask> fQueue;
  std::vector<std::thread> fThreads;
  int fIdle = 0;
  bool fStopping = false;
};

TBandPool& Pool() {
  static TBandPool pool;
  return pool;
}

}  // namespace

void SetBandThreadsFailForTests(bool Fail) {
  gBandThreadsFail = Fail;
}

void SetBandMinimumPixelsForTests(int64_t Pixels) {
  gMinimumPixels = Pixels;
}

int BandPoolCap() {
  return Pool().Cap();
}

int BandPoolThreadsCount() {
  return Pool().Started();
}

void SetBandPoolCapForTests(int Cap) {
  Pool().SetCap(Cap);
}

int BandPoolBusyPeakForTests() {
  return Pool().BusyPeak();
}

int CountProcessorCores() {
  TVxGlobalSettings& g = GetGlobalSettings();
  int v = g.DefaultCoresCount();
  if (v == -1) {
    g.SetDefaultCoresCount(1);
    v = platform::PhysicalCoreCount();
    g.SetDefaultCoresCount(v);
  }
  return v < 1 ? 1 : v;
}

int BandsFor(int64_t RowPixels, int Rows) {
  int64_t minimum = gMinimumPixels.load();
  if (minimum <= 0) {
    minimum = kDefaultMinimumPixels;
  }
  if (Rows <= 1 || RowPixels <= 0 || RowPixels * Rows < minimum) {
    return 1;
  }
  // Only when a test asks for small images in bands may bands be as short as one row.
  int shortest = gMinimumPixels.load() > 0 ? 1 : kMinimumBandRows;
  return std::clamp(Rows / shortest, 1, CountProcessorCores());
}

int BandsForImages(const TVxBitmap& Source, const TVxBitmap& Dest, int64_t RowPixels, int Rows) {
  if (Source.Location() == vxFile || Dest.Location() == vxFile) {
    return 1;
  }
  // A platform image brings its row table up to date on the first row asked for: here, not in a band.
  Source.GetScanLine(0);
  Dest.GetScanLine(0);
  return BandsFor(RowPixels, Rows);
}

void TVxBandProgress::Report(int per) const {
  if (!fRelay) {
    return;
  }
  fRelay->Store(per);
  if (fOnCallingThread) {
    fRelay->ForwardIfNew();
  }
}

void RunInBands(int Rows, int BandsCount, const TVxBandWork& Work, const TVxProgressEvent& OnProgress,
                void* Sender) {
  if (Rows <= 0) {
    return;
  }
  if (BandsCount < 1) {
    BandsCount = 1;
  }
  const int share = Rows / BandsCount;
  // With fewer rows than bands only the last band has rows: it is the one the calling thread runs.
  const int firstBand = share == 0 ? BandsCount - 1 : 0;
  auto bandOf = [&](int k) { return TVxBand{k, k * share, k == BandsCount - 1 ? Rows - k * share : share}; };
  const int used = BandsCount - firstBand;
  TVxProgressRelay relay(OnProgress, Sender);
  TJob job;
  job.work = &Work;
  job.progress = OnProgress ? &relay : nullptr;
  job.relay = &relay;
  job.firstBand = firstBand;
  job.errors.resize(static_cast<size_t>(used));
  job.running = used;
  std::vector<TVxBand> others;
  others.reserve(static_cast<size_t>(used - 1));
  for (int k = firstBand + 1; k < BandsCount; ++k) {
    others.push_back(bandOf(k));
  }
  // A band already on a pool thread keeps its sub-bands to itself: waiting there for other pool
  // threads could leave every one of them waiting.
  bool posted = !others.empty() && !tOnPoolThread && !gBandThreadsFail && Pool().Post(job, others);
  {
    // Whatever happens on this thread, the job outlives every band handed to the pool.
    struct TWaitAll {
      TJob& job;
      ~TWaitAll() { job.WaitAll(); }
    } waitAll{job};
    job.Run(bandOf(firstBand), true);
    if (!posted) {
      for (const TVxBand& band : others) {
        job.Run(band, true);
      }
    }
    if (job.progress) {
      relay.ForwardUntil([&] {
        std::lock_guard<std::mutex> guard(job.lock);
        return job.running == 0;
      });
    }
  }
  for (const std::exception_ptr& e : job.errors) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
}

void RunInBalancedBands(int Rows, int BandsCount, int PieceRows, const TVxBandWork& Work,
                        const TVxProgressEvent& OnProgress, void* Sender) {
  if (Rows <= 0) {
    return;
  }
  BandsCount = std::clamp(BandsCount, 1, Rows);
  PieceRows = std::max(PieceRows, 1);
  // Pieces of every band, band after band; band b owns pieces front[b] .. back[b] - 1 not yet taken.
  struct TPiece {
    int first;
    int count;
  };
  std::vector<TPiece> pieces;
  std::vector<int> front(static_cast<size_t>(BandsCount));
  std::vector<int> back(static_cast<size_t>(BandsCount));
  const int share = Rows / BandsCount;
  for (int b = 0; b < BandsCount; ++b) {
    const int first = b * share;
    const int end = b == BandsCount - 1 ? Rows : first + share;
    front[static_cast<size_t>(b)] = static_cast<int>(pieces.size());
    for (int r = first; r < end; r += PieceRows) {
      pieces.push_back({r, std::min(PieceRows, end - r)});
    }
    back[static_cast<size_t>(b)] = static_cast<int>(pieces.size());
  }
  std::mutex lock;
  // Band 0's first piece always stays with the calling thread, which starts on it at once: band 0 then
  // has rows to report progress for however fast the others are.
  const int bandZeroFirst = front[0];
  // The next piece for band b: its own from the front, else the last of the band with the most left.
  auto take = [&](size_t b) -> const TPiece* {
    std::lock_guard<std::mutex> guard(lock);
    if (front[b] < back[b]) {
      return &pieces[static_cast<size_t>(front[b]++)];
    }
    size_t victim = b;
    int most = 0;
    for (size_t v = 0; v < front.size(); ++v) {
      const int left = back[v] - (v == 0 && front[0] == bandZeroFirst ? front[0] + 1 : front[v]);
      if (left > most) {
        most = left;
        victim = v;
      }
    }
    return most > 0 ? &pieces[static_cast<size_t>(--back[victim])] : nullptr;
  };
  RunInBands(
      BandsCount, BandsCount,
      [&](const TVxBand& band, const TVxBandProgress& progress) {
        while (const TPiece* piece = take(static_cast<size_t>(band.index))) {
          Work(TVxBand{band.index, piece->first, piece->count}, progress);
        }
      },
      OnProgress, Sender);
}

}  // namespace vx
