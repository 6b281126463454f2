// Packed device-independent bitmaps (the clipboard's image layout) written from and read into image buffers.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// A movable, shareable block of memory as the clipboard takes it over; an empty handle is the null one.
class TVxGlobalHandle {
 public:
  TVxGlobalHandle() = default;
  ~TVxGlobalHandle();
  TVxGlobalHandle(TVxGlobalHandle&& other) noexcept;
  TVxGlobalHandle& operator=(TVxGlobalHandle&& other) noexcept;
  TVxGlobalHandle(const TVxGlobalHandle&) = delete;
  TVxGlobalHandle& operator=(const TVxGlobalHandle&) = delete;

  // Zero-filled; an empty handle when the memory cannot be had.
  static TVxGlobalHandle Allocate(uint64_t Bytes);

  explicit operator bool() const { return data_ != nullptr; }
  uint64_t Size() const { return size_; }
  // Lock gives the block's address (null for an empty handle); every Lock is paired with an Unlock.
  uint8_t* Lock();
  void Unlock();
  int LockCount() const { return locks_; }
  std::span<const uint8_t> Bytes() const { return {data_, static_cast<size_t>(size_)}; }

 private:
  void Release();
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  int locks_ = 0;
};

inline constexpr int kDibHeaderSize = 40;

// A packed DIB of the rectangle x1 <= x < x2, y1 <= y < y2 of Bitmap (x2 = 0 is the width, y2 = 0 the
// height), clipped to the image: 1, 8 or 24 bits, other formats written as vx24RGB. Resolution in dots per
// inch. Empty when the rectangle is empty or the block cannot be had.
TVxGlobalHandle _CopyBitmaptoDIBEx(TVxBitmap& Bitmap, int x1, int y1, int x2, int y2, int dpiX, int dpiY);

// The layout of one stored DIB row, shared with the BMP file reader: bits per pixel, a colour table of 256
// entries (those a file did not give are black; null reads every index as black) and the red, green and
// blue masks of 16- and 32-bit pixels.
struct TDIBRowLayout {
  int BitCount = 24;
  const TRGB* Table = nullptr;
  uint32_t Masks[3] = {0x7C00, 0x03E0, 0x001F};
};

// Decodes Width pixels of one stored row into Dst: blue, green, red for 4, 8, 16, 24 and 32 bits, or
// with Indices one palette index per byte for 4 and 8 bits; 1-bit rows are copied as they are. Src holds
// the row's bytes ((Width x BitCount + 7) / 8); other depths leave Dst alone.
void DecodeDIBRow(const TDIBRowLayout& Layout, const uint8_t* Src, int Width, bool Indices, uint8_t* Dst);

// Reads a packed DIB into Bitmap (vx1g for 1 bit, vx24RGB for anything else) and returns the DIB's bit
// count. Every size is checked against the bytes given: a DIB that does not fit them, or is compressed in a
// way that cannot be read as plain rows, gives 0 and leaves Bitmap as it was.
int CopyDIBToBitmap(TVxGlobalHandle& dib, TVxBitmap& Bitmap);
int CopyDIBToBitmap(std::span<const uint8_t> dib, TVxBitmap& Bitmap);
// The header (with its colour table and masks) and the pixels held apart.
int CopyDIBToBitmap(std::span<const uint8_t> header, std::span<const uint8_t> pixels, TVxBitmap& Bitmap);

}  // namespace vx
