// Pixel formats, storage kinds and the row-length rule of image buffers.
#pragma once

#include <cstdint>

namespace vx {

// Ordinals are stored in files: keep the order.
enum TVxPixelFormat {
  vxnull,    // no pixels
  vx1g,      // 1 bit, most significant bit first, 1 is white
  vx8p,      // palette index
  vx8g,      // 8-bit grey
  vx16g,     // 16-bit grey, little-endian
  vx24RGB,   // TRGB: blue, green, red
  vx32f,     // float grey 0..1
  vxCMYK,    // TCMYK, stored inverted
  vx48RGB,   // TRGB48: red, green, blue words
  vxCIELab,  // TCIELab
  vx32RGB,   // TRGBA: blue, green, red, alpha
};

inline constexpr int kPixelFormatCount = 11;

inline constexpr int kPixelFormatBitCount[kPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int kPixelFormatChannels[kPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

constexpr int PixelFormatBitCount(TVxPixelFormat f) {
  return f >= 0 && f < kPixelFormatCount ? kPixelFormatBitCount[f] : 0;
}
constexpr int PixelFormatChannels(TVxPixelFormat f) {
  return f >= 0 && f < kPixelFormatCount ? kPixelFormatChannels[f] : 0;
}

// Where the pixels of a buffer live.
enum TVxLocation { vxMemory, vxFile, vxTBitmap };

// Where row 0 lies in a memory block.
enum TVxBitmapOrigin { vxboBOTTOMLEFT, vxboTOPLEFT };

// Set of vxdRead and vxdWrite: whether mapped file rows are read in and written back.
enum TVxDataAccess : unsigned { vxdNone = 0, vxdRead = 1, vxdWrite = 2, vxdReadWrite = 3 };

constexpr TVxDataAccess operator|(TVxDataAccess a, TVxDataAccess b) {
  return static_cast<TVxDataAccess>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool HasAccess(TVxDataAccess set, TVxDataAccess item) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(item)) != 0;
}

// Which allocator a memory block comes from.
enum TVxMemoryAllocator { vxmaVCL, vxmaSystem, vxmaAuto };

// Dithering used when converting to one bit.
enum TVxDitherMethod { vxOrdered, vxThreshold };

// Bytes per row: rows padded to BitAlignment bits; 0 for nonsensical arguments.
constexpr int64_t CalcRowLen(int64_t width, int64_t bitCount, int64_t bitAlignment) {
  if (width <= 0 || bitCount <= 0 || bitAlignment < 8) {
    return 0;
  }
  if (bitAlignment == 32) {
    return ((width * bitCount + 31) >> 5) * 4;
  }
  return ((width * bitCount + bitAlignment - 1) / bitAlignment) * (bitAlignment / 8);
}

}  // namespace vx
