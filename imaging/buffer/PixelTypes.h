// Pixel records shared by the image code, laid out byte for byte as they sit in a row.
#pragma once

#include <cstdint>
#include <vector>

namespace vx {

// 24-bit colour: blue, green, red.
struct TRGB {
  uint8_t b;
  uint8_t g;
  uint8_t r;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};

// 32-bit colour with alpha: blue, green, red, alpha.
struct TRGBA {
  uint8_t b;
  uint8_t g;
  uint8_t r;
  uint8_t a;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};

// 48-bit colour: red first, unlike TRGB.
struct TRGB48 {
  uint16_t r;
  uint16_t g;
  uint16_t b;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};

// Stored inverted: 255 is no ink.
struct TCMYK {
  uint8_t c;
  uint8_t m;
  uint8_t y;
  uint8_t k;
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};

// l 0..255 for L* 0..100; a and b signed.
struct TCIELab {
  uint8_t l;
  int8_t a;
  int8_t b;
  friend bool operator==(const TCIELab&, const TCIELab&) = default;
};

// Natural layout already has no padding; rows are read through these types.
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6);
static_assert(sizeof(TCMYK) == 4 && sizeof(TCIELab) == 3);

// Palette of an indexed image: blue-green-red triples.
using TVxRGBPalette = std::vector<TRGB>;

// A colour as the settings and the GUI pass it: 0x00BBGGRR, or a system colour with the top byte 0xFF.
using TColor = int32_t;

}  // namespace vx
