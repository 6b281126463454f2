// Image buffer alpha removal (with merging over a background) and the exchange with masks.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Mask.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/SystemColors.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// Only a 24-bit image with 8-bit or 1-bit alpha is blended over the background; in every other
// case the alpha is just dropped.
void TVxBitmap::RemoveAlphaChannel(bool Merge, TColor BackgroundColor) {
  if (s.fIsAlpha || !s.fAlphaChannel) {
    return;
  }
  TVxBitmap* alpha = s.fAlphaChannel.get();
  TVxPixelFormat alphaFormat = alpha->PixelFormat();
  if (Merge && PixelFormat() == vx24RGB && (alphaFormat == vx8g || alphaFormat == vx1g)) {
    TRGB bg = ColorToTRGB(BackgroundColor);
    // The background is ordered blue, green, red to match the byte order of the pixels.
    const int bgc[3] = {bg.b, bg.g, bg.r};
    int width = std::min(Width(), alpha->Width());
    int height = std::min(Height(), alpha->Height());
    for (int y = 0; y < height; ++y) {
      const uint8_t* a = alpha->GetScanLine(y);
      uint8_t* p = GetScanLine(y);
      if (!a || !p) {
        continue;
      }
      for (int x = 0; x < width; ++x, p += 3) {
        // For 1-bit alpha, a set bit counts as 255 and a clear bit as 0.
        int av = alphaFormat == vx1g ? ((a[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0) : a[x];
        for (int c = 0; c < 3; ++c) {
          // FloorDiv rounds down for pixels darker than the background: p = 0, bg = 255, av = 128
          // gives 255 + floor(-127.5) = 127.
          p[c] = static_cast<uint8_t>(bgc[c] + FloorDiv((p[c] - bgc[c]) * av, 256));
        }
      }
    }
  }
  s.fAlphaChannel.reset();
}

// A null source fills this image with 255. A mask of any depth other than 1 or 8 leaves this image
// unchanged.
void TVxBitmap::CopyFromTVxMask(TVxMask* Source) {
  if (!Source) {
    Fill(255);
    return;
  }
  int depth = Source->BitsPerPixel();
  if (depth != 1 && depth != 8) {
    return;
  }
  if (!Allocate(Source->Width(), Source->Height(), depth == 1 ? vx1g : vx8g)) {
    return;
  }
  int64_t n = std::min(Rowlen(), Source->Rowlen());
  int height = Height();
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = Source->GetScanLine(y);
    uint8_t* dst = GetScanLine(y);
    if (src && dst) {
      std::memcpy(dst, src, static_cast<size_t>(n));
    }
  }
  s.fFull = Source->Full();
}

void TVxBitmap::CopyToTVxMask(TVxMask& Dest) {
  TVxPixelFormat f = PixelFormat();
  if ((f != vx1g && f != vx8g && f != vx24RGB) || IsEmpty()) {
    return;
  }
  int width = Width();
  int height = Height();
  // A 24-bit image becomes an 8-bit mask; 1-bit stays 1-bit.
  Dest.AllocateBits(width, height, f == vx1g ? 1 : 8);
  if (f == vx24RGB) {
    const TVxGlobalSettings& g = GetGlobalSettings();
    int rc = g.RedToGrayCoef();
    int gc = g.GreenToGrayCoef();
    int bc = g.BlueToGrayCoef();
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = GetScanLine(y);
      uint8_t* dst = Dest.GetScanLine(y);
      for (int x = 0; src && x < width; ++x, src += 3) {
        // Red is src[2] and blue is src[0]. The weighted sum is divided by 100, then by 4 through
        // the shift. Coefficients summing to 400 map white to 400 * 255 / 100 = 1020, and 1020 >>
        // 2 = 255. ClampByte keeps the result within 0..255.
        dst[x] = ClampByte(static_cast<int64_t>(((rc * src[2] + gc * src[1] + bc * src[0]) / 100) >> 2));
      }
    }
    return;
  }
  // Grey rows are copied as bytes, up to the shorter of the two row lengths.
  int64_t n = std::min(Rowlen(), Dest.Rowlen());
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = GetScanLine(y);
    if (src) {
      std::memcpy(Dest.GetScanLine(y), src, static_cast<size_t>(n));
    }
  }
  Dest.SetFull(Full());
}

}  // namespace vx
