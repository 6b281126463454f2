// The band runner: how rows are shared, where bands and progress run, and how failures come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "imaging/operations/BandRunner.h"
#include "tests/support/CpuBound.h"

namespace {

using namespace vx;

struct ThreadsFailGuard {
  ThreadsFailGuard() { SetBandThreadsFailForTests(true); }
  ~ThreadsFailGuard() { SetBandThreadsFailForTests(false); }
};

TEST(BandRunner, RowsAreSharedOutOnceWithTheRestInTheLastBand) {
  for (auto [rows, bands, want] :
       {std::make_tuple(10, 4, std::vector<int>{2, 2, 2, 4}),
        std::make_tuple(3, 4, std::vector<int>{0, 0, 0, 3}), std::make_tuple(7, 1, std::vector<int>{7}),
        std::make_tuple(8, 0, std::vector<int>{8})}) {
    std::mutex m;
    std::vector<int> counts(static_cast<size_t>(std::max(bands, 1)), 0);
    std::vector<int> covered(static_cast<size_t>(rows), 0);
    int calls = 0;
    RunInBands(rows, bands, [&](const TVxBand& band, const TVxBandProgress&) {
      std::lock_guard<std::mutex> lock(m);
      ++calls;
      counts[static_cast<size_t>(band.index)] = band.count;
      for (int r = band.first; r < band.first + band.count; ++r) {
        ++covered[static_cast<size_t>(r)];
      }
    });
    EXPECT_EQ(counts, want) << rows << " rows in " << bands;
    EXPECT_EQ(covered, std::vector<int>(static_cast<size_t>(rows), 1)) << rows << " rows in " << bands;
    EXPECT_EQ(calls, static_cast<int>(std::count_if(want.begin(), want.end(), [](int n) { return n > 0; })));
  }
  int calls = 0;
  RunInBands(0, 4, [&](const TVxBand&, const TVxBandProgress&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(BandRunner, BandZeroAndEveryBandWithoutAThreadRunOnTheCallingThread) {
  const std::thread::id self = std::this_thread::get_id();
  for (bool threadsFail : {false, true}) {
    std::mutex m;
    std::set<int> here;
    std::set<int> all;
    {
      std::unique_ptr<ThreadsFailGuard> guard(threadsFail ? new ThreadsFailGuard : nullptr);
      RunInBands(40, 4, [&](const TVxBand& band, const TVxBandProgress&) {
        std::lock_guard<std::mutex> lock(m);
        all.insert(band.index);
        if (std::this_thread::get_id() == self) {
          here.insert(band.index);
        }
      });
    }
    EXPECT_EQ(all, (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(here, threadsFail ? all : std::set<int>{0}) << "threads fail: " << threadsFail;
  }
}

// The handler may wait for the GUI thread, which may be the thread waiting for the bands: it is only ever
// called on the calling thread, in order, and the last value stored arrives.
TEST(BandRunner, ProgressStoredOnWorkersReachesOnlyTheCallingThread) {
  std::thread::id caller = std::this_thread::get_id();
  std::vector<int> seen;
  bool onCaller = true;
  RunInBands(
      4, 4,
      [](const TVxBand& band, const TVxBandProgress& progress) {
        EXPECT_TRUE(progress.Wanted());
        for (int i = 1; i <= 20; ++i) {
          if (band.index == 3) {
            progress.Report(i * 5);
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      },
      [&](void* sender, int per) {
        EXPECT_EQ(sender, static_cast<void*>(&caller));
        onCaller = onCaller && std::this_thread::get_id() == caller;
        seen.push_back(per);
      },
      &caller);
  EXPECT_TRUE(onCaller);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Band 0 reports straight away, each value once.
  seen.clear();
  RunInBands(
      3, 1,
      [](const TVxBand&, const TVxBandProgress& progress) {
        for (int per : {10, 10, 40, 70, 70, 100}) {
          progress.Report(per);
        }
      },
      [&](void*, int per) { seen.push_back(per); });
  EXPECT_EQ(seen, (std::vector<int>{10, 40, 70, 100}));
  RunInBands(3, 2, [](const TVxBand&, const TVxBandProgress& progress) { EXPECT_FALSE(progress.Wanted()); });
}

// A failure comes back only after every band has ended (bands share the caller's data); a progress
// handler that throws on the calling thread must not leave running threads behind.
TEST(BandRunner, AFailureIsHandedOnAfterEveryBandEnded) {
  struct Case {
    int failing;  // -1: none of the bands, the progress handler fails
    bool threadsFail;
  };
  for (Case c : {Case{1, false}, Case{0, false}, Case{2, true}, Case{-1, false}}) {
    std::atomic<int> ended{0};
    auto work = [&](const TVxBand& band, const TVxBandProgress& progress) {
      std::this_thread::sleep_for(std::chrono::milliseconds(band.index == 0 ? 0 : 5));
      ++ended;
      progress.Report(band.index);
      if (band.index == c.failing || band.index == c.failing + 1) {
        throw std::runtime_error("band " + std::to_string(band.index));
      }
    };
    auto failingHandler = [](void*, int) { throw std::runtime_error("handler"); };
    std::unique_ptr<ThreadsFailGuard> guard(c.threadsFail ? new ThreadsFailGuard : nullptr);
    try {
      RunInBands(8, 4, work, c.failing < 0 ? TVxProgressEvent(failingHandler) : TVxProgressEvent());
      ADD_FAILURE() << "no exception, failing band " << c.failing;
    } catch (const std::runtime_error& e) {
      // The lowest failing band speaks.
      EXPECT_EQ(std::string(e.what()), c.failing < 0 ? "handler" : "band " + std::to_string(c.failing));
    }
    EXPECT_EQ(ended.load(), 4) << "failing band " << c.failing;
  }
}

// Balanced bands: every row once, one index never on two threads at once, band 0's first piece kept for
// the calling thread, and a band held up on its core has the rest of its rows taken by the others (band 1's
// first piece waits until another index has run one of band 1's pieces: without that hand-over it would wait
// out its guard and the check fails).
TEST(BandRunner, BalancedBandsCoverEveryRowOnceAndHandAHeldUpBandsPiecesToOthers) {
  for (auto [rows, bands, pieceRows] : {std::make_tuple(100, 4, 5), std::make_tuple(7, 3, 2),
                                        std::make_tuple(3, 8, 4), std::make_tuple(50, 1, 7)}) {
    const int piece = pieceRows;
    std::mutex m;
    std::vector<int> covered(static_cast<size_t>(rows), 0);
    std::vector<std::thread::id> owner(static_cast<size_t>(bands));
    std::vector<int> busy(static_cast<size_t>(bands), 0);
    bool overlapped = false;
    RunInBalancedBands(rows, bands, pieceRows, [&](const TVxBand& band, const TVxBandProgress&) {
      {
        std::lock_guard<std::mutex> lock(m);
        overlapped = overlapped || busy[static_cast<size_t>(band.index)]++ > 0;
        EXPECT_LE(band.count, piece);
        for (int r = band.first; r < band.first + band.count; ++r) {
          ++covered[static_cast<size_t>(r)];
        }
      }
      std::this_thread::yield();
      std::lock_guard<std::mutex> lock(m);
      --busy[static_cast<size_t>(band.index)];
    });
    EXPECT_EQ(covered, std::vector<int>(static_cast<size_t>(rows), 1)) << rows << " rows in " << bands;
    EXPECT_FALSE(overlapped) << rows << " rows in " << bands;
  }

  // 4 bands of 40 rows in pieces of 4: band 1 owns rows 40 .. 79.
  std::atomic<bool> takenByOthers{false};
  std::atomic<int> heldPieces{0};
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> zeroElsewhere{false};
  std::atomic<bool> firstPieceKept{false};
  RunInBalancedBands(160, 4, 4, [&](const TVxBand& band, const TVxBandProgress&) {
    const bool bandOnesRows = band.first >= 40 && band.first < 80;
    if (band.index == 0 && std::this_thread::get_id() != caller) {
      zeroElsewhere = true;
    }
    if (band.first == 0) {
      firstPieceKept = band.index == 0;
    }
    if (band.index == 1 && bandOnesRows && heldPieces++ == 0) {
      vxtest::CpuBound guard(std::chrono::seconds(10));
      vxtest::PollUntil([&] { return takenByOthers.load(); }, guard);
    } else if (band.index != 1 && bandOnesRows) {
      takenByOthers = true;
    }
  });
  EXPECT_TRUE(takenByOthers);
  EXPECT_FALSE(zeroElsewhere);
  // However quick the others, band 0 (the calling thread) runs its own first piece.
  EXPECT_TRUE(firstPieceKept);
}

}  // namespace
