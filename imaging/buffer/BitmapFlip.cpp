// Mirroring of an image and its alpha channel.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/BitRows.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

void FlipBitmap(TVxBitmap& Bitmap, TFlipDir Dir) {
  if (Bitmap.IsEmpty()) {
    return;
  }
  int width = Bitmap.Width();
  int height = Bitmap.Height();
  TVxPixelFormat format = Bitmap.PixelFormat();
  TVxBitmap mirrored;
  mirrored.SetMinFileSize(Bitmap.MinFileSize());
  if (!mirrored.Allocate(width, height, format)) {
    return;
  }
  bool full = Bitmap.Full();
  if (Dir == fdVertical) {
    auto n = static_cast<size_t>(std::min(Bitmap.Rowlen(), mirrored.Rowlen()));
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = Bitmap.GetScanLine(height - 1 - y);
      uint8_t* dst = mirrored.GetScanLine(y);
      if (src && dst) {
        std::memcpy(dst, src, n);
      }
    }
  } else if (format == vx1g) {
    // Bytes reversed with their bits reversed put pixel x at 8 x bytes - 1 - x; the run then slides left
    // so that the image starts at bit 0 again.
    auto bytes = static_cast<size_t>((width + 7) / 8);
    int64_t shift = (8 - width % 8) % 8;
    std::vector<uint8_t> reversed(bytes);
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = Bitmap.GetScanLine(y);
      if (!src) {
        continue;
      }
      for (size_t i = 0; i < bytes; ++i) {
        reversed[i] = ReversedBits(src[bytes - 1 - i]);
      }
      if (uint8_t* dst = mirrored.GetScanLine(y)) {
        CopyBitRun(dst, reversed.data(), 0, static_cast<int64_t>(bytes), width, shift);
      }
    }
  } else {
    // Whole pixels in reverse order, whatever their size.
    auto bpp = static_cast<size_t>(Bitmap.BitCount() / 8);
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = Bitmap.GetScanLine(y);
      uint8_t* dst = mirrored.GetScanLine(y);
      if (!src || !dst) {
        continue;
      }
      for (int x = 0; x < width; ++x) {
        std::memcpy(dst + static_cast<size_t>(x) * bpp, src + static_cast<size_t>(width - 1 - x) * bpp, bpp);
      }
    }
  }
  Bitmap.CopyPaletteTo(mirrored);
  Bitmap.AssignImage(mirrored);
  // Mirrored values are the same values: a full image stays full.
  Bitmap.SetFull(full);
  if (Bitmap.HasAlphaChannel()) {
    FlipBitmap(*Bitmap.AlphaChannel(), Dir);
  }
}

}  // namespace vx
