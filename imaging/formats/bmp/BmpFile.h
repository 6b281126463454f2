// The blocks of a BMP file as the reader and writer see them.
#pragma once

#include <cstdint>
#include <vector>

namespace vx::bmp {

inline constexpr uint16_t kSignature = 0x4D42;  // "BM"
inline constexpr int kFileHeaderSize = 14;
inline constexpr int kCoreHeaderSize = 12;  // OS/2 1.x
inline constexpr int kInfoHeaderSize = 40;  // Windows 3
inline constexpr int kOS2V2HeaderSize = 64;
// Only this much of a longer info header is read; the rest is skipped.
inline constexpr int kInfoHeaderRead = 64;
// Headers this long keep their bit-field masks inside, at byte 40.
inline constexpr int kMasksInHeaderSize = 52;

inline constexpr uint32_t kRGB = 0;
inline constexpr uint32_t kRLE8 = 1;
inline constexpr uint32_t kRLE4 = 2;
inline constexpr uint32_t kBitFields = 3;

// Bytes of one stored row: padded to a multiple of four.
inline int64_t RowBytes(int64_t Width, int BitCount) {
  return ((Width * BitCount + 31) / 32) * 4;
}

}  // namespace vx::bmp

namespace vx {
// One row of palette indices (one per byte) as RLE8 or (Nibbles) RLE4 records, ending with the
// end-of-line escape, appended to Out.
void EncodeBMPRowRLE(const uint8_t* Row, int Width, bool Nibbles, std::vector<uint8_t>& Out);
}  // namespace vx
