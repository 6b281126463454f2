// Scratch raster: its block comes from the pixel allocator like an image buffer's.
#include "imaging/buffer/WorkBitmap.h"

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/PixelFormat.h"
#include "platform/PixelAllocator.h"

namespace vx {

namespace {

// Typed cells up to 8 bytes must be aligned for them.
constexpr uint64_t kAlign = 16;

}  // namespace

TVxWorkBitmap::TVxWorkBitmap(int BmpWidth, int BmpHeight, int BmpBitCount) {
  AllocateBits(BmpWidth, BmpHeight, BmpBitCount);
}

TVxWorkBitmap::~TVxWorkBitmap() {
  FreeBits();
}

bool TVxWorkBitmap::AllocateBits(int BmpWidth, int BmpHeight, int BmpBitCount) {
  if (fBits && BmpWidth == fWidth && BmpHeight == fHeight && BmpBitCount == fBitCount) {
    return true;
  }
  FreeBits();
  if (BmpWidth <= 0 || BmpHeight <= 0 || BmpBitCount <= 0) {
    return BmpWidth <= 0 || BmpHeight <= 0;
  }
  int64_t rowLen = CalcRowLen(BmpWidth, BmpBitCount, 32);
  uint64_t size = 0;
  if (!ImagePixelsAllowed(BmpWidth, BmpHeight) || !ImageBytes(rowLen, BmpHeight, size)) {
    return false;
  }
  uint64_t request = size + kAlign;
  // Never cleared: a kept block handed back by the allocator would otherwise be wiped on the calling
  // thread, which costs a banded pass more than its own work.
  void* block = platform::AllocatePixelMemory(request, platform::PixelMemoryKind::Heap,
                                              platform::PixelMemoryUse::WorkBuffer);
  if (!block) {
    return false;
  }
  fBlock = block;
  fBlockSize = request;
  auto addr = reinterpret_cast<uintptr_t>(block);
  fBits = static_cast<uint8_t*>(block) + ((kAlign - addr % kAlign) % kAlign);
  fWidth = BmpWidth;
  fHeight = BmpHeight;
  fBitCount = BmpBitCount;
  fRowLen = rowLen;
  return true;
}

void TVxWorkBitmap::FreeBits() {
  platform::FreePixelMemory(fBlock, fBlockSize);
  fBlock = nullptr;
  fBlockSize = 0;
  fBits = nullptr;
  fWidth = fHeight = fBitCount = 0;
  fRowLen = 0;
}

void TVxWorkBitmap::SetBit(int row, int col, int value) const {
  uint8_t* p = GetScanline(row) + (col >> 3);
  auto mask = static_cast<uint8_t>(0x80 >> (col & 7));
  if (value != 0) {
    *p |= mask;
  } else {
    *p &= static_cast<uint8_t>(~mask);
  }
}

}  // namespace vx
