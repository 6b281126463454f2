// Kernels, contributor lists, row tables and the band threads of the resampler.
#include "imaging/operations/resample/ResampleCore.h"

#include "imaging/operations/ImageProcProgress.h"

#include <atomic>
#include <cmath>
#include <numbers>
#include <system_error>

#include "imaging/buffer/Numeric.h"

namespace vx {

TResampleRows::TResampleRows(const TVxBaseBitmap& Bitmap) : fBitmap(Bitmap) {
  const auto* b = dynamic_cast<const TVxBitmap*>(&Bitmap);
  if (!b || b->Location() == vxFile) {
    return;
  }
  fRows.resize(static_cast<size_t>(b->Height()));
  for (int y = 0; y < b->Height(); ++y) {
    fRows[static_cast<size_t>(y)] = b->GetScanLine(y);
  }
}

bool IsKernelFilter(TResampleFilter Filter) {
  return Filter >= rfTriangle && Filter <= rfLinear;
}

namespace {

double Sinc(double x) {
  if (x == 0.0) {
    return 1.0;
  }
  double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

}  // namespace

double KernelValue(TResampleFilter Filter, double x) {
  double a = std::fabs(x);
  switch (Filter) {
    case rfTriangle:
      return a < 1.0 ? 1.0 - a : 0.0;
    case rfHermite:
      return a < 1.0 ? (2.0 * a - 3.0) * a * a + 1.0 : 0.0;
    case rfBell:
      if (a < 0.5) {
        return 0.75 - a * a;
      }
      if (a < 1.5) {
        return 0.5 * (a - 1.5) * (a - 1.5);
      }
      return 0.0;
    case rfBSpline:
      if (a < 1.0) {
        return a * a * a / 2.0 - a * a + 2.0 / 3.0;
      }
      if (a < 2.0) {
        double t = 2.0 - a;
        return t * t * t / 6.0;
      }
      return 0.0;
    case rfLanczos3:
      return a < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
    case rfMitchell:
      if (a < 1.0) {
        return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
      }
      if (a < 2.0) {
        return (-7.0 / 3.0 * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
      }
      return 0.0;
    case rfNearest:
      return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
    case rfLinear:
      return x >= -1.0 && x < 1.0 ? 1.0 - a : 0.0;
    default:
      return 0.0;
  }
}

double KernelSupport(TResampleFilter Filter) {
  switch (Filter) {
    case rfBell:
      return 1.5;
    case rfBSpline:
    case rfMitchell:
      return 2.0;
    case rfLanczos3:
      return 3.0;
    default:
      return 1.0;
  }
}

void TDivider::Set(int Divisor, int Max) {
  d = Divisor;
  // floor(n * m / 2^40) equals n div d for 0 <= n < Max * d as long as Max * d * d < 2^40.
  fast = d > 0 && static_cast<double>(Max) * d * d < 1099511627776.0;
  m = fast ? (uint64_t{1} << 40) / static_cast<uint64_t>(d) + 1 : 0;
}

void BuildContributors(TContribTable& Table, int Src, int Dst, TResampleFilter Filter) {
  double s = (Src == 1 || Dst == 1) ? static_cast<double>(Dst) / Src
                                    : static_cast<double>(Dst - 1) / static_cast<double>(Src - 1);
  double support = KernelSupport(Filter);
  bool shrink = s < 1.0;
  double width = shrink ? support / s : support;
  Table.first.assign(static_cast<size_t>(Dst) + 1, 0);
  Table.weightSum.assign(static_cast<size_t>(Dst), 0);
  Table.items.clear();
  Table.items.reserve(static_cast<size_t>(Dst) * static_cast<size_t>(Trunc(2.0 * width + 1.0)));
  for (int i = 0; i < Dst; ++i) {
    double centre = i / s;
    int64_t lo = static_cast<int64_t>(std::floor(centre - width));
    int64_t hi = static_cast<int64_t>(std::ceil(centre + width));
    int sum = 0;
    size_t start = Table.items.size();
    for (int64_t j = lo; j <= hi; ++j) {
      double w = shrink ? KernelValue(Filter, (centre - static_cast<double>(j)) * s) * 256.0 * s
                        : KernelValue(Filter, centre - static_cast<double>(j)) * 256.0;
      int weight = static_cast<int>(Round(w));
      if (weight == 0) {
        continue;
      }
      int64_t n = j < 0 ? -j : (j >= Src ? 2 * int64_t{Src} - 1 - j : j);
      n = n < 0 ? 0 : (n >= Src ? Src - 1 : n);
      Table.items.push_back({static_cast<int>(n), weight});
      sum += weight;
    }
    if (Table.items.size() == start) {
      // Every weight rounded away: black would be wrong, the nearest sample is right.
      int64_t n = Round(centre);
      n = n < 0 ? 0 : (n >= Src ? Src - 1 : n);
      Table.items.push_back({static_cast<int>(n), 256});
      sum = 256;
    }
    Table.weightSum[static_cast<size_t>(i)] = sum;
    Table.first[static_cast<size_t>(i) + 1] = static_cast<int>(Table.items.size());
  }
}

namespace {

std::atomic<bool> gBandThreadsFail{false};

}  // namespace

void SetBandThreadsFail(bool Fail) {
  gBandThreadsFail = Fail;
}

TVxThreadPool::~TVxThreadPool() {
  for (auto& slot : fThreads) {
    if (slot->thread.joinable()) {
      slot->thread.join();
    }
  }
}

bool TVxThreadPool::Add(std::function<void()> Work) {
  if (gBandThreadsFail) {
    return false;
  }
  auto slot = std::make_unique<TSlot>();
  TSlot* raw = slot.get();
  try {
    fThreads.push_back(std::move(slot));
  } catch (const std::bad_alloc&) {
    return false;
  }
  try {
    raw->thread = std::thread([raw, work = std::move(Work)] {
      try {
        work();
      } catch (...) {
        raw->error = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    fThreads.pop_back();
    return false;
  }
  return true;
}

void TVxThreadPool::Join() {
  std::exception_ptr first;
  for (auto& slot : fThreads) {
    if (slot->thread.joinable()) {
      slot->thread.join();
    }
    if (slot->error && !first) {
      first = slot->error;
    }
  }
  fThreads.clear();
  if (first) {
    std::rethrow_exception(first);
  }
}

void RunInBands(int Rows, int ThreadsCount, const std::function<void(int, int, int)>& Band,
                TVxProgressRelay* Relay) {
  if (Rows <= 0) {
    return;
  }
  if (ThreadsCount < 1) {
    ThreadsCount = 1;
  }
  if (ThreadsCount == 1) {
    Band(0, 0, Rows);
    if (Relay) {
      Relay->Finish();
      Relay->ForwardUntil([] { return true; });
    }
    return;
  }
  int b = Rows / ThreadsCount;
  std::atomic<int> running{0};
  for (int k = 0; k < ThreadsCount; ++k) {
    if ((k == ThreadsCount - 1 ? Rows - k * b : b) > 0) {
      ++running;
    }
  }
  // Every band counts itself out, even when it throws, so the wait below always ends.
  auto counted = [&](int k, int first, int count) {
    struct Out {
      std::atomic<int>& running;
      TVxProgressRelay* relay;
      ~Out() {
        if (running.fetch_sub(1) == 1 && relay) {
          relay->Finish();
        }
      }
    } out{running, Relay};
    Band(k, first, count);
  };
  TVxThreadPool pool;
  std::exception_ptr inline_error;
  for (int k = 0; k < ThreadsCount; ++k) {
    int first = k * b;
    int count = k == ThreadsCount - 1 ? Rows - first : b;
    if (count <= 0) {
      continue;
    }
    if (!pool.Add([&counted, k, first, count] { counted(k, first, count); })) {
      try {
        counted(k, first, count);
      } catch (...) {
        if (!inline_error) {
          inline_error = std::current_exception();
        }
      }
    }
  }
  if (Relay) {
    Relay->ForwardUntil([&] { return running.load() == 0; });
  }
  pool.Join();
  if (inline_error) {
    std::rethrow_exception(inline_error);
  }
}

}  // namespace vx
