// The blocks of a GIF file as the reader and writer see them.
#pragma once

#include <cstdint>

namespace vx::gif {

inline constexpr int kHeaderSize = 13;
inline constexpr uint8_t kExtension = 0x21;
inline constexpr uint8_t kImageDescriptor = 0x2C;
inline constexpr uint8_t kTrailer = 0x3B;
inline constexpr uint8_t kGraphicControl = 0xF9;
inline constexpr uint8_t kComment = 0xFE;

inline constexpr int kMaxCodeBits = 12;
inline constexpr int kTableSize = 1 << kMaxCodeBits;  // 4,096 codes
inline constexpr int kHashSize = 5003;
inline constexpr int kSubBlockSize = 254;

// Interlaced rows: four passes, each from its first row in its step.
inline constexpr int kPassStart[4] = {0, 4, 2, 1};
inline constexpr int kPassStep[4] = {8, 8, 4, 2};

// The row after Row in the file's order, or Height when the frame is done.
inline int NextRow(int Row, int Height, bool Interlaced, int& Pass) {
  if (!Interlaced) {
    return Row + 1;
  }
  Row += kPassStep[Pass];
  while (Row >= Height) {
    if (++Pass > 3) {
      return Height;
    }
    Row = kPassStart[Pass];
  }
  return Row;
}

}  // namespace vx::gif
