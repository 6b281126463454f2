// The process-wide photo memory budget.
#include "export/MemoryBudget.h"

#include <algorithm>
#include <chrono>

#include "platform/SystemInfo.h"

namespace vx {

TMemoryBudget& TMemoryBudget::Process() {
  // A machine whose memory cannot be read is taken to have 4 GiB rather than none, which would run
  // every photo alone.
  static TMemoryBudget budget([] {
    const uint64_t total = platform::TotalPhysicalMemory();
    return (total != 0 ? total : (uint64_t{4} << 30)) / 2;
  }());
  return budget;
}

bool TMemoryBudget::Acquire(uint64_t Bytes, const std::function<bool()>& Cancelled) {
  std::unique_lock<std::mutex> guard(fLock);
  // The cancel flag belongs to someone who does not know this wait: look at it now and then.
  while (fHeld != 0 && fHeld + Bytes > fCapacity) {
    if (Cancelled()) {
      return false;
    }
    fFreed.wait_for(guard, std::chrono::milliseconds(20));
  }
  if (Cancelled()) {
    return false;
  }
  fHeld += Bytes;
  fPeak = std::max(fPeak, fHeld);
  return true;
}

void TMemoryBudget::Release(uint64_t Bytes) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    fHeld -= std::min(fHeld, Bytes);
  }
  fFreed.notify_all();
}

uint64_t TMemoryBudget::Capacity() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fCapacity;
}

uint64_t TMemoryBudget::Held() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fHeld;
}

uint64_t TMemoryBudget::PeakHeld() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fPeak;
}

void TMemoryBudget::SetCapacityForTests(std::optional<uint64_t> Capacity) {
  {
    std::lock_guard<std::mutex> guard(fLock);
    if (!fHasDefault) {
      fDefaultCapacity = fCapacity;
      fHasDefault = true;
    }
    fCapacity = Capacity.value_or(fDefaultCapacity);
  }
  fFreed.notify_all();
}

void TMemoryBudget::ResetPeakForTests() {
  std::lock_guard<std::mutex> guard(fLock);
  fPeak = fHeld;
}

uint64_t PhotoWorkingSetBytes(int64_t Width, int64_t Height, int ScratchLayers) {
  const uint64_t pixels = static_cast<uint64_t>(std::max<int64_t>(Width, 0)) *
                          static_cast<uint64_t>(std::max<int64_t>(Height, 0));
  // Photo and resampled copy at 3 bytes, a converted copy at up to 4, each scratch layer at 4.
  return pixels * (3 + 3 + 4 + 4 * static_cast<uint64_t>(std::max(ScratchLayers, 0)));
}

}  // namespace vx
