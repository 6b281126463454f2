// Dithering to one bit and the per-format row reading it shares with the format conversion.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/buffer/PixelTypes.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// The 8 x 8 ordered-dither matrix, indexed [x mod 8][y mod 8].
extern const uint8_t kBayer8[8][8];

// The global grey coefficients, read once per conversion.
struct TGreyCoefs {
  int rc;
  int gc;
  int bc;
  int Grey(int r, int g, int b) const { return (rc * r + gc * g + bc * b) / 100; }
  int Grey(TRGB c) const { return Grey(c.r, c.g, c.b); }
};
TGreyCoefs CurrentGreyCoefs();

// A 256-entry copy of a palette, black beyond its length, so any index byte can be looked up.
std::vector<TRGB> FullPalette(const TVxBitmap& Bitmap);

// Width pixels of a row as 8-bit colours: vx1g 0 or 255, vx8p the palette colour, grey formats the
// level in all channels (16-bit: high byte, float: Trunc (f x 255)), RGB formats their channels (48-bit:
// high bytes), CMYK and CIELab through the colour conversions.
void RowToRGB(TVxPixelFormat Format, const uint8_t* Row, int Width, const std::vector<TRGB>& Palette,
              TRGB* Out);

// Source (any format but vx1g) into Dest, allocated vx1g at Source's size. With WhiteAsFull, pixels
// whose three channels are all 251 or more count as fully set under ordered dithering (the platform
// bitmap's own conversion).
void DitherTo1g(const TVxBitmap& Source, TVxBitmap& Dest, TVxDitherMethod Method, bool WhiteAsFull = false);

}  // namespace vx
