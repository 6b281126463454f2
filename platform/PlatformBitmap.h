// The platform bitmap: a device-independent raster with a colour table that the GUI wraps for display.
#pragma once

#include <cstdint>
#include <vector>

namespace vx::platform {

struct ColorTableEntry {
  uint8_t Blue = 0;
  uint8_t Green = 0;
  uint8_t Red = 0;
  uint8_t Reserved = 0;
  friend bool operator==(const ColorTableEntry&, const ColorTableEntry&) = default;
};

// 1, 8, 24 or 32 bits per pixel; rows padded to four bytes; stored bottom-up unless TopDown is set.
// Pixels are zero-filled when (re)allocated and not kept across a change of size or format.
// Every change of geometry or colour table bumps Generation, so a holder can tell it must re-read.
class PlatformBitmap {
 public:
  PlatformBitmap() = default;
  ~PlatformBitmap();
  PlatformBitmap(const PlatformBitmap&) = delete;
  PlatformBitmap& operator=(const PlatformBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bitsPerPixel_; }
  bool TopDown() const { return topDown_; }
  int64_t Stride() const { return stride_; }
  uint64_t Generation() const { return generation_; }

  // Row 0 is the top row whatever the storage order; null when empty.
  uint8_t* ScanLine(int row) const;
  // First byte of the block (the bottom row unless TopDown).
  uint8_t* Bits() const { return bits_; }

  // False (and an empty bitmap) when the memory is refused or the arguments make no sense.
  bool SetBitsPerPixel(int bitsPerPixel);
  bool SetSize(int width, int height);
  void SetTopDown(bool topDown);

  const std::vector<ColorTableEntry>& ColorTable() const { return colorTable_; }
  void SetColorTable(std::vector<ColorTableEntry> table);
  // Halftone is 4; kept for the GUI's scaled drawing.
  int StretchMode() const { return stretchMode_; }
  void SetStretchMode(int mode) { stretchMode_ = mode; }

 private:
  bool Reallocate();
  void Release();

  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 24;
  bool topDown_ = false;
  int64_t stride_ = 0;
  uint8_t* bits_ = nullptr;
  uint64_t bytes_ = 0;
  uint64_t generation_ = 0;
  int stretchMode_ = 0;
  std::vector<ColorTableEntry> colorTable_;
};

}  // namespace vx::platform
