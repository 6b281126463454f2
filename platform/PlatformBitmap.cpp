// Platform bitmap storage over the pixel allocator.
#include "platform/PlatformBitmap.h"

#include <utility>

#include "platform/PixelAllocator.h"

namespace vx::platform {

PlatformBitmap::~PlatformBitmap() {
  Release();
}

uint8_t* PlatformBitmap::ScanLine(int row) const {
  if (!bits_ || row < 0 || row >= height_) {
    return nullptr;
  }
  // Bottom-up storage puts row 0 last: with height 10, row 0 is stored at index 9 and row 9 at
  // index 0.
  int64_t index = topDown_ ? row : height_ - 1 - row;
  return bits_ + index * stride_;
}

void PlatformBitmap::Release() {
  // Frees with the size recorded at allocation, as FreePixelMemory requires; a null bits_ is
  // ignored there.
  FreePixelMemory(bits_, bytes_);
  bits_ = nullptr;
  bytes_ = 0;
}

bool PlatformBitmap::Reallocate() {
  Release();
  // Bumped whatever the outcome, so holders re-read even when the new geometry is empty or the
  // memory is refused.
  ++generation_;
  // Bits per row are rounded up to 32-bit words: width 3 at 24 bpp is 72 bits, (72+31)>>5 = 3
  // words, a stride of 12 bytes.
  stride_ = width_ > 0 ? ((int64_t{width_} * bitsPerPixel_ + 31) >> 5) * 4 : 0;
  if (width_ <= 0 || height_ <= 0) {
    return true;
  }
  uint64_t bytes = 0;
  // A stride times height that overflows 64 bits, or a refused request, leaves the bitmap empty
  // with stride 0.
  if (__builtin_mul_overflow(static_cast<uint64_t>(stride_), static_cast<uint64_t>(height_), &bytes) ||
      !(bits_ = static_cast<uint8_t*>(
            AllocatePixelMemory(bytes, PixelMemoryKind::ZeroFilled, PixelMemoryUse::PlatformBitmap)))) {
    width_ = height_ = 0;
    stride_ = 0;
    return false;
  }
  bytes_ = bytes;
  return true;
}

bool PlatformBitmap::SetBitsPerPixel(int bitsPerPixel) {
  if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) {
    return false;
  }
  if (bitsPerPixel == bitsPerPixel_) {
    return true;
  }
  bitsPerPixel_ = bitsPerPixel;
  return Reallocate();
}

bool PlatformBitmap::SetSize(int width, int height) {
  if (width < 0 || height < 0) {
    width = height = 0;
  }
  // Only an unchanged size with memory held, or an empty size, skips the work; otherwise the
  // pixels are reallocated and cleared.
  if (width == width_ && height == height_ && (bits_ || width == 0 || height == 0)) {
    return true;
  }
  width_ = width;
  height_ = height;
  return Reallocate();
}

void PlatformBitmap::SetTopDown(bool topDown) {
  if (topDown != topDown_) {
    topDown_ = topDown;
    ++generation_;
  }
}

void PlatformBitmap::SetColorTable(std::vector<ColorTableEntry> table) {
  colorTable_ = std::move(table);
  ++generation_;
}

}  // namespace vx::platform
