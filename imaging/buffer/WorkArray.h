// Typed scratch arrays of the image operations, sized and counted like pixel memory.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "imaging/buffer/Numeric.h"
#include "platform/PixelAllocator.h"

namespace vx {

// Count cells that start as zero bytes. The size is worked out in checked 64-bit arithmetic against the
// per-image byte limit and the block is counted with the pixel memory, so an array no machine could
// hold is refused (Allocate says false) before anything is touched, instead of ending the process the
// way a failing std::vector would. Cells are not bounds-checked.
template <typename T>
class TVxWorkArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "cells are plain bytes that start as zero");

 public:
  TVxWorkArray() = default;
  ~TVxWorkArray() { Free(); }
  TVxWorkArray(const TVxWorkArray&) = delete;
  TVxWorkArray& operator=(const TVxWorkArray&) = delete;
  TVxWorkArray(TVxWorkArray&& Other) noexcept { Swap(Other); }
  TVxWorkArray& operator=(TVxWorkArray&& Other) noexcept {
    Free();
    Swap(Other);
    return *this;
  }

  // Gives back the old block and takes Count zeroed cells; Count 0 leaves the array empty. False, and
  // the array empty, for a negative count or one that cannot be had.
  bool Allocate(int64_t Count) {
    Free();
    if (Count <= 0) {
      return Count == 0;
    }
    uint64_t bytes = 0;
    if (!ImageBytes(Count, static_cast<int64_t>(sizeof(T)), bytes)) {
      return false;
    }
    void* p = platform::AllocatePixelMemory(bytes, platform::PixelMemoryKind::ZeroFilled,
                                            platform::PixelMemoryUse::WorkBuffer);
    if (!p) {
      return false;
    }
    fData = static_cast<T*>(p);
    fCount = Count;
    fBytes = bytes;
    return true;
  }

  void Free() {
    platform::FreePixelMemory(fData, fBytes);
    fData = nullptr;
    fCount = 0;
    fBytes = 0;
  }

  int64_t size() const { return fCount; }
  bool empty() const { return fCount == 0; }
  T* data() { return fData; }
  const T* data() const { return fData; }
  T* begin() { return fData; }
  T* end() { return fData + fCount; }
  const T* begin() const { return fData; }
  const T* end() const { return fData + fCount; }
  T& operator[](int64_t i) { return fData[i]; }
  const T& operator[](int64_t i) const { return fData[i]; }

 private:
  void Swap(TVxWorkArray& Other) noexcept {
    std::swap(fData, Other.fData);
    std::swap(fCount, Other.fCount);
    std::swap(fBytes, Other.fBytes);
  }

  T* fData = nullptr;
  int64_t fCount = 0;
  uint64_t fBytes = 0;
};

}  // namespace vx
