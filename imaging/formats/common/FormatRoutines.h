// Small routines the format readers and writers share: two-colour test, palette search, 1-bit rows,
// bit masks, byte swaps and allocations that may fail quietly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/buffer/PixelTypes.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// A vx1g copy of an image that holds exactly two colours, bit 0 the darker one (by the global grey
// coefficients), with Color0 / Color1 the colours of bits 0 and 1. Null for one colour, three or more, an
// empty image, or when the 1-bit image cannot be had; Color0 and Color1 then hold the first and the latest
// new colour seen. Stops reading after the row in which a third colour shows up.
std::unique_ptr<TVxBitmap> TwoColorTo1Bit(TVxBitmap& Bitmap, TRGB& Color0, TRGB& Color1);

// A copy of Bitmap converted to Format, for writers whose rows must be in one layout; null when the copy
// or the conversion cannot be had.
std::unique_ptr<TVxBitmap> CopyInPixelFormat(TVxBitmap& Bitmap, TVxPixelFormat Format);

// The first entry with the smallest sum of channel differences; 0 for an empty palette.
int NearestPaletteIndex(const TRGB* Palette, int Count, TRGB Color);

inline bool SameRGB(TRGB A, TRGB B) {
  return A.b == B.b && A.g == B.g && A.r == B.r;
}

// Complements every byte of every row of a vx1g image (padding included).
void Invert1BitImage(TVxBitmap& Bitmap);

// Non-zero when bit X (most significant first) of the row is set.
inline uint8_t Get1BitPixel(const uint8_t* Row, int64_t X) {
  return static_cast<uint8_t>(Row[X >> 3] & (0x80 >> (X & 7)));
}

// Consecutive set bits from the lowest set bit; 0 for a zero mask.
int BitMaskWidth(uint32_t Mask);

inline uint16_t SwapWord(uint16_t Value) {
  return static_cast<uint16_t>((Value >> 8) | (Value << 8));
}
inline uint32_t SwapDWord(uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}
// Reverses the two bytes of each of Count 16-bit words in place (no alignment needed).
void SwapWords(void* Words, int64_t Count);

// Null when the memory cannot be had (or Size is 0), instead of an exception.
std::unique_ptr<uint8_t[]> TryGetMem(uint64_t Size);

// A copy of a zero-terminated text with its terminator; null for null.
std::unique_ptr<char[]> DuplicateCString(const char* Text);

}  // namespace vx
