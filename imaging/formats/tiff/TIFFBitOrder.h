// FillOrder 2 stores the bits of every byte least significant first; this turns such a byte around.
#pragma once

#include <cstdint>

namespace vx {

inline uint8_t TIFFReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace vx
