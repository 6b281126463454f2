// Bit runs of 1-bit rows and the red-blue byte swaps the readers and writers use on 24-bit rows.
#pragma once

#include <cstdint>

namespace vx {

// Copies Count bits starting at bit SrcBit of a 1-bit row (most significant bit first) into Dest from
// bit DstBit, leaving Dest's other bits as they were. Never reads past SrcRowLen bytes of Src: bits that
// would lie there are not copied. Nothing happens for Count < 1 or a negative bit position.
void CopyBitRun(uint8_t* Dest, const uint8_t* Src, int64_t DstBit, int64_t SrcRowLen, int64_t Count,
                int64_t SrcBit);

// Clears the bits past Width in the last byte of a 1-bit row (most significant bit first). Rows of a
// buffer hold whatever their memory held there; a file gets zeros, so one picture gives one file.
inline void ClearPaddingBits(uint8_t* Row, int64_t Width) {
  if (Width > 0 && (Width & 7) != 0) {
    Row[(Width - 1) >> 3] &= static_cast<uint8_t>(0xFF00 >> (Width & 7));
  }
}

inline void SwapBytes(uint8_t& a, uint8_t& b) {
  uint8_t t = a;
  a = b;
  b = t;
}

// Copies N 3-byte pixels exchanging their first and third bytes (red-green-blue to blue-green-red).
void CopyRowSwapRB(uint8_t* Dest, const uint8_t* Src, int64_t N);

// Exchanges the first and third bytes of N 3-byte pixels in place.
void SwapRBInRow(uint8_t* Row, int64_t N);

}  // namespace vx
