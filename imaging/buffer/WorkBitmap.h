// Scratch raster of typed cells for the image operations: rows bottom-up, no pixel format.
#pragma once

#include <cstdint>

#include "imaging/buffer/PixelTypes.h"

namespace vx {

// Rows are stored bottom-up in one block that is not cleared. Cells are not bounds-checked.
class TVxWorkBitmap {
 public:
  TVxWorkBitmap() = default;
  TVxWorkBitmap(int BmpWidth, int BmpHeight, int BmpBitCount);
  ~TVxWorkBitmap();
  TVxWorkBitmap(const TVxWorkBitmap&) = delete;
  TVxWorkBitmap& operator=(const TVxWorkBitmap&) = delete;

  // Keeps the block when the geometry is unchanged. False (and every field 0, Bits null) when the block
  // cannot be had or the size passes the image limits; nothing is allocated for a non-positive size.
  bool AllocateBits(int BmpWidth, int BmpHeight, int BmpBitCount);
  void FreeBits();

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int BitCount() const { return fBitCount; }
  int64_t Rowlen() const { return fRowLen; }
  uint8_t* Bits() const { return fBits; }

  uint8_t* GetScanline(int row) const { return fBits + fRowLen * (fHeight - row - 1); }
  uint8_t* GetPByte(int row, int col) const { return GetScanline(row) + col; }
  uint16_t* GetPWord(int row, int col) const { return reinterpret_cast<uint16_t*>(GetScanline(row)) + col; }
  TRGB* GetPRGB(int row, int col) const { return reinterpret_cast<TRGB*>(GetScanline(row)) + col; }
  float* GetPSingle(int row, int col) const { return reinterpret_cast<float*>(GetScanline(row)) + col; }
  int32_t* GetPInteger(int row, int col) const { return reinterpret_cast<int32_t*>(GetScanline(row)) + col; }
  double* GetPDouble(int row, int col) const { return reinterpret_cast<double*>(GetScanline(row)) + col; }
  // 1-bit buffers: most significant bit first.
  void SetBit(int row, int col, int value) const;

 private:
  int fWidth = 0;
  int fHeight = 0;
  int fBitCount = 0;
  int64_t fRowLen = 0;
  uint8_t* fBits = nullptr;
  void* fBlock = nullptr;
  uint64_t fBlockSize = 0;
};

}  // namespace vx
