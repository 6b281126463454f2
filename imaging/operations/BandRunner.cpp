// The band runner: bands on worker threads, band 0 and any band without a thread on the calling thread.
#include "imaging/operations/BandRunner.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/operations/ImageProcProgress.h"

namespace vx {

namespace {

std::atomic<bool> gBandThreadsFail{false};

// Joins whatever was started, also when the calling thread leaves by an exception (a progress handler
// that throws): a thread object destroyed while it runs would end the process.
class TBandThreads {
 public:
  explicit TBandThreads(int Count) { fThreads.reserve(static_cast<size_t>(Count)); }
  ~TBandThreads() { JoinAll(); }
  TBandThreads(const TBandThreads&) = delete;
  TBandThreads& operator=(const TBandThreads&) = delete;

  // False when no thread could be had; Body then has not run.
  template <typename Body>
  bool Start(Body&& body) {
    if (gBandThreadsFail) {
      return false;
    }
    try {
      fThreads.emplace_back(std::forward<Body>(body));
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void JoinAll() {
    for (std::thread& t : fThreads) {
      if (t.joinable()) {
        t.join();
      }
    }
  }

 private:
  std::vector<std::thread> fThreads;
};

}  // namespace

void SetBandThreadsFail(bool Fail) {
  gBandThreadsFail = Fail;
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
  TVxProgressRelay* progress = OnProgress ? &relay : nullptr;
  std::vector<std::exception_ptr> errors(static_cast<size_t>(used));
  std::vector<TVxBand> here;
  here.reserve(static_cast<size_t>(used));
  std::atomic<int> running{used};
  // Every band counts itself out, even when it throws, so the wait below always ends.
  auto run = [&](const TVxBand& band, bool onCaller) {
    try {
      Work(band, TVxBandProgress(progress, onCaller));
    } catch (...) {
      errors[static_cast<size_t>(band.index - firstBand)] = std::current_exception();
    }
    if (running.fetch_sub(1) == 1) {
      relay.Finish();
    }
  };
  TBandThreads threads(used - 1);
  for (int k = firstBand + 1; k < BandsCount; ++k) {
    TVxBand band = bandOf(k);
    if (!threads.Start([&run, band] { run(band, false); })) {
      here.push_back(band);
    }
  }
  run(bandOf(firstBand), true);
  for (const TVxBand& band : here) {
    run(band, true);
  }
  if (progress) {
    relay.ForwardUntil([&] { return running.load() == 0; });
  }
  threads.JoinAll();
  for (const std::exception_ptr& e : errors) {
    if (e) {
      std::rethrow_exception(e);
    }
  }
}

}  // namespace vx
