// Bit runs of 1-bit rows and red-blue byte swaps.
#include "imaging/buffer/BitRows.h"

#include <algorithm>

namespace vx {

namespace {

// Bit 0 is the most significant bit of byte 0; for example, bit 10 is in byte 1 under mask 0x80 >>
// 2 = 0x20.
inline bool GetBit(const uint8_t* row, int64_t bit) {
  return (row[bit >> 3] & (0x80 >> (bit & 7))) != 0;
}

inline void PutBit(uint8_t* row, int64_t bit, bool v) {
  uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
  if (v) {
    row[bit >> 3] |= mask;
  } else {
    row[bit >> 3] &= static_cast<uint8_t>(~mask);
  }
}

}  // namespace

void CopyBitRun(uint8_t* Dest, const uint8_t* Src, int64_t DstBit, int64_t SrcRowLen, int64_t Count,
                int64_t SrcBit) {
  if (Count < 1 || DstBit < 0 || SrcBit < 0 || SrcRowLen <= 0 || !Dest || !Src) {
    return;
  }
  // Count is cut to the bits left in the source row, so SrcRowLen = 2 and SrcBit = 10 leave at
  // most 6 bits to copy.
  int64_t available = SrcRowLen * 8 - SrcBit;
  Count = std::min(Count, available);
  int64_t d = DstBit;
  int64_t s = SrcBit;
  int64_t n = Count;
  // Bits go one at a time until the destination reaches a byte boundary, so the next loop can
  // store whole Dest bytes.
  while (n > 0 && (d & 7) != 0) {
    PutBit(Dest, d++, GetBit(Src, s++));
    --n;
  }
  // Whole destination bytes: eight source bits at a time, straddling two source bytes when unaligned.
  while (n >= 8) {
    // With shift 3, the top five result bits are bits 3..7 of Src[i] and the low three are the top
    // three bits of Src[i+1]. The cast to uint8_t drops the bits shifted above eight.
    int shift = static_cast<int>(s & 7);
    int64_t i = s >> 3;
    unsigned v = static_cast<unsigned>(Src[i]) << shift;
    if (shift != 0) {
      v |= static_cast<unsigned>(Src[i + 1]) >> (8 - shift);
    }
    Dest[d >> 3] = static_cast<uint8_t>(v);
    d += 8;
    s += 8;
    n -= 8;
  }
  // Fewer than eight bits are left here; they are copied one at a time, so the Dest bits after
  // them keep their values.
  while (n > 0) {
    PutBit(Dest, d++, GetBit(Src, s++));
    --n;
  }
}

void CopyRowSwapRB(uint8_t* Dest, const uint8_t* Src, int64_t N) {
  for (int64_t i = 0; i < N; ++i) {
    // Read first: Dest may be Src.
    uint8_t r = Src[0];
    uint8_t g = Src[1];
    uint8_t b = Src[2];
    Dest[0] = b;
    Dest[1] = g;
    Dest[2] = r;
    Dest += 3;
    Src += 3;
  }
}

void SwapRBInRow(uint8_t* Row, int64_t N) {
  for (int64_t i = 0; i < N; ++i) {
    SwapBytes(Row[0], Row[2]);
    Row += 3;
  }
}

}  // namespace vx
