// YUV-compressed packed DIBs: the four-character codes and their row layouts.
#pragma once

#include <cstdint>
#include <span>

#include "imaging/buffer/TVxBitmap.h"

namespace vx {

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

bool IsYUVCompression(uint32_t FourCC);

// Bytes the pixels of a Width x Height image take in that layout; false on overflow or an unknown code.
bool YUVImageBytes(uint32_t FourCC, int Width, int Height, uint64_t& Bytes);

// Decodes into Bitmap, already allocated vx24RGB at Width x Height; Pixels holds at least
// YUVImageBytes. HeightPositive is the sign of the DIB's height (it decides the row order).
void DecodeYUV(uint32_t FourCC, std::span<const uint8_t> Pixels, bool HeightPositive, TVxBitmap& Bitmap);

// ITU-R BT.601 limited range to 8-bit RGB, rounded and clamped.
TRGB YUVToRGB(int Y, int U, int V);

}  // namespace vx
