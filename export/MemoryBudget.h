// Admission of photos into memory: a save thread holds a share of one process-wide budget while its
// photo is decoded and processed, so that many threads never hold more photos than the machine has
// room for.
#pragma once

#include <functional>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vx {

class TMemoryBudget {
 public:
  explicit TMemoryBudget(uint64_t Capacity) : fCapacity(Capacity) {}

  // Half of the physical memory (which is already capped by the cgroup limit): the rest is for the
  // program, the view's photos and the system.
  static TMemoryBudget& Process();

  // Waits until Bytes fit beside what others hold, or until nothing is held (a photo larger than the
  // whole budget then runs alone), and takes them; false, holding nothing, when Cancelled became true
  // first.
  bool Acquire(uint64_t Bytes, const std::function<bool()>& Cancelled);
  void Release(uint64_t Bytes);

  uint64_t Capacity() const;
  uint64_t Held() const;
  // The most ever held at once since the last reset.
  uint64_t PeakHeld() const;

  // Test hooks: another capacity (nullopt: back to the machine's) and the peak back to 0.
  void SetCapacityForTests(std::optional<uint64_t> Capacity);
  void ResetPeakForTests();

 private:
  mutable std::mutex fLock;
  std::condition_variable fFreed;
  uint64_t fCapacity;
  uint64_t fDefaultCapacity = 0;
  bool fHasDefault = false;
  uint64_t fHeld = 0;
  uint64_t fPeak = 0;
};

// What one photo of Width x Height needs while it is saved: the decoded photo, the resampled copy,
// the scratch bitmaps of its watermarks (ScratchLayers photo-sized 32-bit layers) and the converted
// copy a writer may make.
uint64_t PhotoWorkingSetBytes(int64_t Width, int64_t Height, int ScratchLayers);

// A guard that gives back what it took.
class TMemoryReservation {
 public:
  TMemoryReservation() = default;
  TMemoryReservation(TMemoryBudget& Budget, uint64_t Bytes) : fBudget(&Budget), fBytes(Bytes) {}
  ~TMemoryReservation() { Reset(); }
  TMemoryReservation(const TMemoryReservation&) = delete;
  TMemoryReservation& operator=(const TMemoryReservation&) = delete;
  // Takes over Bytes already acquired from Budget.
  void Hold(TMemoryBudget& Budget, uint64_t Bytes) {
    Reset();
    fBudget = &Budget;
    fBytes = Bytes;
  }
  void Reset() {
    if (fBudget != nullptr) {
      fBudget->Release(fBytes);
      fBudget = nullptr;
    }
  }

 private:
  TMemoryBudget* fBudget = nullptr;
  uint64_t fBytes = 0;
};

}  // namespace vx
