// Ordered and threshold dithering to one bit, and reading any row as 8-bit colours.
#include "imaging/buffer/BitmapDither.h"

#include <algorithm>
#include <cstring>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"

namespace vx {

// Each value from 0 to 63 appears once. Since a bit is set where the entry is below the level,
// level 0 never sets a pixel, level 32 sets half of every 8 x 8 block, and only 64 sets them all.
const uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// The settings are read at each call. Grey divides by 100, so the coefficients act as percentages.
TGreyCoefs CurrentGreyCoefs() {
  const TVxGlobalSettings& g = GetGlobalSettings();
  return {g.RedToGrayCoef(), g.GreenToGrayCoef(), g.BlueToGrayCoef()};
}

// A null palette buffer leaves all 256 entries black, and a palette longer than 256 is cut off at
// 256.
std::vector<TRGB> FullPalette(const TVxBitmap& Bitmap) {
  std::vector<TRGB> pal(256, TRGB{0, 0, 0});
  const TRGB* src = Bitmap.PaletteBuffer();
  int n = std::min(Bitmap.PaletteLength(), 256);
  if (src) {
    std::copy_n(src, n, pal.begin());
  }
  return pal;
}

namespace {

inline uint8_t FloatToByte(float f) {
  // Trunc of f x 255 is clamped, so 0.5 gives 127, 1.0 gives 255 and a negative value gives 0.
  return ClampByte(Trunc(static_cast<double>(f) * 255.0));
}

}  // namespace

void RowToRGB(TVxPixelFormat Format, const uint8_t* Row, int Width, const std::vector<TRGB>& Palette,
              TRGB* Out) {
  switch (Format) {
    case vx1g:
      for (int x = 0; x < Width; ++x) {
        // Bits are read most significant first, so pixel 0 is bit 0x80 of byte 0.
        uint8_t v = (Row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
        Out[x] = {v, v, v};
      }
      break;
    case vx8p:
      for (int x = 0; x < Width; ++x) {
        // Any byte can index here only because the palette has 256 entries, as FullPalette
        // provides.
        Out[x] = Palette[Row[x]];
      }
      break;
    case vx8g:
      for (int x = 0; x < Width; ++x) {
        uint8_t v = Row[x];
        Out[x] = {v, v, v};
      }
      break;
    case vx16g:
      for (int x = 0; x < Width; ++x) {
        // The 16-bit sample's high byte is taken from byte 2x + 1, so a level of 0x1234, stored as
        // bytes 34 12, reads as 0x12.
        uint8_t v = Row[2 * x + 1];
        Out[x] = {v, v, v};
      }
      break;
    case vx24RGB:
      std::memcpy(Out, Row, static_cast<size_t>(Width) * 3);
      break;
    case vx32f:
      for (int x = 0; x < Width; ++x) {
        float f;
        std::memcpy(&f, Row + 4 * x, 4);
        uint8_t v = FloatToByte(f);
        Out[x] = {v, v, v};
      }
      break;
    case vxCMYK:
      CMYKRowToBGR(reinterpret_cast<const TCMYK*>(Row), Out, Width);
      break;
    case vx48RGB:
      for (int x = 0; x < Width; ++x) {
        const uint8_t* p = Row + 6 * x;
        // The odd bytes are the high bytes of the three 16-bit channels, taken in the same channel
        // order.
        Out[x] = {p[5], p[3], p[1]};
      }
      break;
    case vxCIELab:
      for (int x = 0; x < Width; ++x) {
        const uint8_t* p = Row + 3 * x;
        Out[x] = LabToRGB(TCIELab{p[0], static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2])});
      }
      break;
    case vx32RGB:
      for (int x = 0; x < Width; ++x) {
        const uint8_t* p = Row + 4 * x;
        // Only the first three bytes of each 4-byte pixel are read.
        Out[x] = {p[0], p[1], p[2]};
      }
      break;
    case vxnull:
      // A format not listed in the switch leaves Out untouched.
      std::fill_n(Out, Width, TRGB{0, 0, 0});
      break;
  }
}

namespace {

// Average grey of the image: per-row channel means, averaged over the rows.
int ThresholdOf(const TVxBitmap& Source, const std::vector<TRGB>& Palette, std::vector<TRGB>& rgb,
                const TGreyCoefs& coefs) {
  // The divisions by width and height are by nonzero values only because DitherTo1g checked both
  // as positive first. The sums are 64-bit. Each row's mean is truncated before the rows are
  // averaged: a row of red values 10, 11, 11 counts as 10.
  int width = Source.Width();
  int height = Source.Height();
  TVxPixelFormat format = Source.PixelFormat();
  int64_t sumR = 0;
  int64_t sumG = 0;
  int64_t sumB = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = Source.GetScanLine(y);
    if (!row) {
      // If any row cannot be read, the mean grey of mid-level 128 is used instead.
      return coefs.Grey(128, 128, 128);
    }
    RowToRGB(format, row, width, Palette, rgb.data());
    int64_t r = 0;
    int64_t g = 0;
    int64_t b = 0;
    for (int x = 0; x < width; ++x) {
      r += rgb[x].r;
      g += rgb[x].g;
      b += rgb[x].b;
    }
    sumR += r / width;
    sumG += g / width;
    sumB += b / width;
  }
  return coefs.Grey(static_cast<int>(sumR / height), static_cast<int>(sumG / height),
                    static_cast<int>(sumB / height));
}

}  // namespace

void DitherTo1g(const TVxBitmap& Source, TVxBitmap& Dest, TVxDitherMethod Method, bool WhiteAsFull) {
  int width = Source.Width();
  int height = Source.Height();
  if (width <= 0 || height <= 0 || Dest.Width() != width || Dest.Height() != height) {
    return;
  }
  TVxPixelFormat format = Source.PixelFormat();
  TGreyCoefs coefs = CurrentGreyCoefs();
  std::vector<TRGB> palette = FullPalette(Source);
  std::vector<TRGB> rgb(static_cast<size_t>(width));
  std::vector<uint8_t> level(static_cast<size_t>(width));
  // The threshold is worked out once, over the whole image, before any row is written.
  int threshold = Method == vxThreshold ? ThresholdOf(Source, palette, rgb, coefs) : 0;
  // A 1-bit row of width 10 takes 2 bytes.
  int64_t bytes = (int64_t{width} + 7) / 8;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = Source.GetScanLine(y);
    if (!src) {
      continue;
    }
    if (Method == vxOrdered) {
      // Level 0..63, or 64 for a pixel that must always be set.
      switch (format) {
        case vx8g:
          for (int x = 0; x < width; ++x) {
            // The shift by 2 maps 0 to 255 onto 0 to 63. A level of 255 thus becomes 63, which
            // leaves the one matrix cell holding 63 unset; these grey formats never reach 64.
            level[x] = static_cast<uint8_t>(src[x] >> 2);
          }
          break;
        case vx16g:
          for (int x = 0; x < width; ++x) {
            level[x] = static_cast<uint8_t>(src[2 * x + 1] >> 2);
          }
          break;
        case vx32f:
          for (int x = 0; x < width; ++x) {
            float f;
            std::memcpy(&f, src + 4 * x, 4);
            level[x] = static_cast<uint8_t>(FloatToByte(f) >> 2);
          }
          break;
        default:
          RowToRGB(format, src, width, palette, rgb.data());
          for (int x = 0; x < width; ++x) {
            const TRGB& c = rgb[x];
            // Only this branch can give level 64, so WhiteAsFull has effect only for formats read
            // through RowToRGB.
            bool white = WhiteAsFull && c.r >= 251 && c.g >= 251 && c.b >= 251;
            // Clamping keeps the grey within 0 to 255 when the coefficients add up to more than
            // 100.
            level[x] = white ? 64 : static_cast<uint8_t>(ClampByte(int64_t{coefs.Grey(c)}) >> 2);
          }
          break;
      }
    } else {
      RowToRGB(format, src, width, palette, rgb.data());
    }
    uint8_t* dst = Dest.GetScanLine(y);
    if (!dst) {
      continue;
    }
    // The row is cleared first so that only set bits need to be ORed in; the unused bits at the
    // end of the last byte stay 0.
    std::memset(dst, 0, static_cast<size_t>(bytes));
    for (int x = 0; x < width; ++x) {
      bool set;
      if (Method == vxOrdered) {
        set = kBayer8[x & 7][y & 7] < level[x];
      } else {
        // A pixel at or above the image's mean grey is set, so an image of a single grey sets
        // every pixel.
        set = coefs.Grey(rgb[x]) >= threshold;
      }
      if (set) {
        dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
}

}  // namespace vx
