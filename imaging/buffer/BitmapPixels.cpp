// Image buffer pixel accessors: one pixel of each format, any pixel as a colour, and alpha values.
#include <cstring>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

// Rows of every storage kind are only byte-aligned for our purposes: go through memcpy.
template <typename T>
T LoadAt(const uint8_t* row, int x) {
  // Offsets are x times sizeof(T), so for uint16_t x = 10 reads bytes 20 and 21 of the row; there
  // is no range check, so x and y must lie inside the image.
  T v;
  std::memcpy(&v, row + static_cast<int64_t>(x) * sizeof(T), sizeof(T));
  return v;
}

template <typename T>
void StoreAt(uint8_t* row, int x, const T& v) {
  std::memcpy(row + static_cast<int64_t>(x) * sizeof(T), &v, sizeof(T));
}

}  // namespace

// 1-bit pixels are packed most significant bit first: x = 10 is byte 10 >> 3 = 1, mask 0x80 >> (10
// & 7) = 0x20.
bool TVxBitmap::Pixels_vx1g(int x, int y) const {
  return (GetScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// Setting a bit never changes fFull; only clearing one ends it, because the flag can survive only
// while every written value is the maximum.
void TVxBitmap::SetPixels_vx1g(int x, int y, bool Value) {
  uint8_t* p = GetScanLine(y) + (x >> 3);
  auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
  if (Value) {
    *p |= bit;
  } else {
    *p &= static_cast<uint8_t>(~bit);
    s.fFull = false;
  }
}

uint8_t TVxBitmap::Pixels_vx8(int x, int y) const {
  return GetScanLine(y)[x];
}

// 255 is the only value that leaves the buffer marked full.
void TVxBitmap::SetPixels_vx8(int x, int y, uint8_t Value) {
  GetScanLine(y)[x] = Value;
  if (Value != 255) {
    s.fFull = false;
  }
}

uint16_t TVxBitmap::Pixels_vx16g(int x, int y) const {
  return LoadAt<uint16_t>(GetScanLine(y), x);
}

// 65535 is the only value that leaves the buffer marked full.
void TVxBitmap::SetPixels_vx16g(int x, int y, uint16_t Value) {
  StoreAt(GetScanLine(y), x, Value);
  if (Value != 65535) {
    s.fFull = false;
  }
}

float TVxBitmap::Pixels_vx32f(int x, int y) const {
  return LoadAt<float>(GetScanLine(y), x);
}

// Any value below 1.0 clears fullness, while values of 1.0 or more keep it.
void TVxBitmap::SetPixels_vx32f(int x, int y, float Value) {
  StoreAt(GetScanLine(y), x, Value);
  if (Value < 1.0f) {
    s.fFull = false;
  }
}

TCMYK TVxBitmap::Pixels_vxCMYK(int x, int y) const {
  return LoadAt<TCMYK>(GetScanLine(y), x);
}

// CMYK and Lab writes leave fFull as it is.
void TVxBitmap::SetPixels_vxCMYK(int x, int y, TCMYK Value) {
  StoreAt(GetScanLine(y), x, Value);
}

TCIELab TVxBitmap::Pixels_vxCIELab(int x, int y) const {
  return LoadAt<TCIELab>(GetScanLine(y), x);
}

void TVxBitmap::SetPixels_vxCIELab(int x, int y, TCIELab Value) {
  StoreAt(GetScanLine(y), x, Value);
}

TRGB TVxBitmap::Pixels_vx24RGB(int x, int y) const {
  return LoadAt<TRGB>(GetScanLine(y), x);
}

void TVxBitmap::SetPixels_vx24RGB(int x, int y, TRGB Value) {
  StoreAt(GetScanLine(y), x, Value);
  if (Value.r != 255 || Value.g != 255 || Value.b != 255) {
    s.fFull = false;
  }
}

TRGBA TVxBitmap::Pixels_vx32RGB(int x, int y) const {
  return LoadAt<TRGBA>(GetScanLine(y), x);
}

// Only the three colour channels decide fullness; the fourth byte of TRGBA is not checked.
void TVxBitmap::SetPixels_vx32RGB(int x, int y, TRGBA Value) {
  StoreAt(GetScanLine(y), x, Value);
  if (Value.r != 255 || Value.g != 255 || Value.b != 255) {
    s.fFull = false;
  }
}

TRGB48 TVxBitmap::Pixels_vx48RGB(int x, int y) const {
  return LoadAt<TRGB48>(GetScanLine(y), x);
}

void TVxBitmap::SetPixels_vx48RGB(int x, int y, TRGB48 Value) {
  StoreAt(GetScanLine(y), x, Value);
  if (Value.r != 65535 || Value.g != 65535 || Value.b != 65535) {
    s.fFull = false;
  }
}

// These return raw pointers into the row with the element size written out (3, 4 and 6 bytes), so
// writes through them bypass the fFull bookkeeping.
TRGB* TVxBitmap::PPixels_vx24RGB(int x, int y) const {
  return reinterpret_cast<TRGB*>(GetScanLine(y) + static_cast<int64_t>(x) * 3);
}

TRGBA* TVxBitmap::PPixels_vx32RGB(int x, int y) const {
  return reinterpret_cast<TRGBA*>(GetScanLine(y) + static_cast<int64_t>(x) * 4);
}

TRGB48* TVxBitmap::PPixels_vx48RGB(int x, int y) const {
  return reinterpret_cast<TRGB48*>(GetScanLine(y) + static_cast<int64_t>(x) * 6);
}

// Converts any format to 8-bit RGB; a vxnull image or an unlisted format reads as black.
TRGB TVxBitmap::Pixels(int x, int y) const {
  switch (PixelFormat()) {
    case vxnull:
      return TRGB{0, 0, 0};
    case vx1g: {
      uint8_t v = Pixels_vx1g(x, y) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case vx8p:
      return GetPalette(Pixels_vx8(x, y));
    case vx8g: {
      uint8_t v = Pixels_vx8(x, y);
      return TRGB{v, v, v};
    }
    case vx16g: {
      // 16-bit grey keeps its high byte: 0x12FF becomes 0x12.
      auto v = static_cast<uint8_t>(Pixels_vx16g(x, y) >> 8);
      return TRGB{v, v, v};
    }
    case vx24RGB:
      return Pixels_vx24RGB(x, y);
    case vx32f: {
      // Clamped first: a float outside 0..1 must not overflow the byte.
      uint8_t v = ClampByte(static_cast<double>(Pixels_vx32f(x, y)) * 255.0);
      return TRGB{v, v, v};
    }
    case vxCMYK:
      return CMYKToRGB(Pixels_vxCMYK(x, y));
    // Each 16-bit channel keeps its high byte, so 0xABCD becomes 0xAB.
    case vx48RGB: {
      TRGB48 p = Pixels_vx48RGB(x, y);
      return TRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8),
                  static_cast<uint8_t>(p.r >> 8)};
    }
    case vxCIELab:
      return LabToRGB(Pixels_vxCIELab(x, y));
    case vx32RGB: {
      TRGBA p = Pixels_vx32RGB(x, y);
      return TRGB{p.b, p.g, p.r};
    }
  }
  return TRGB{0, 0, 0};
}

// An image that is itself an alpha channel stores its alpha as its own 8-bit pixels.
uint8_t TVxBitmap::Alpha(int x, int y) {
  if (s.fIsAlpha) {
    return Pixels_vx8(x, y);
  }
  TVxBitmap* alpha = AlphaChannel();
  // An alpha channel that could not be had reads as opaque.
  if (!alpha || alpha->IsEmpty()) {
    return 255;
  }
  // A 1-bit alpha channel (made from a 1-bit mask) is opaque where its bit is set.
  if (alpha->PixelFormat() == vx1g) {
    return alpha->Pixels_vx1g(x, y) ? 255 : 0;
  }
  return alpha->Pixels_vx8(x, y);
}

// A missing or empty alpha channel makes this a no-op, and the image's fFull is left alone as
// well.
void TVxBitmap::SetAlpha(int x, int y, uint8_t Value) {
  if (s.fIsAlpha) {
    SetPixels_vx8(x, y, Value);
    return;
  }
  TVxBitmap* alpha = AlphaChannel();
  if (!alpha || alpha->IsEmpty()) {
    return;
  }
  // On a 1-bit channel any nonzero value sets the bit, so 128 reads back as 255; that channel's
  // fFull survives only when 255 is written.
  if (alpha->PixelFormat() == vx1g) {
    alpha->SetPixels_vx1g(x, y, Value != 0);
    alpha->s.fFull = alpha->s.fFull && Value == 255;
  } else {
    alpha->SetPixels_vx8(x, y, Value);
  }
  // The image stops counting as full as soon as any pixel becomes less than opaque.
  if (Value != 255) {
    s.fFull = false;
  }
}

}  // namespace vx
