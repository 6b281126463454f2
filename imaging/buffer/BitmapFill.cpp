// Image buffer filling and whole-image tests: Fill, FillRect, SyncFull, IsAllBlack, IsGrayScale.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/SystemColors.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

// One pixel of a byte-sized format holding a fill value: a level for grey formats, a TColor for colour.
struct TFillPixel {
  // bytes holds the encoded pixel (at most 6 are used), size is its stride in a row, and full says
  // whether the value is that format's full level.
  uint8_t bytes[8] = {};
  int size = 0;
  bool full = false;
};

TFillPixel EncodeFillPixel(TVxPixelFormat f, int64_t V, double FloatValue) {
  TFillPixel p;
  // The low 32 bits of V are read as a TColor for the colour formats.
  TRGB c = ColorToTRGB(static_cast<TColor>(static_cast<uint32_t>(V)));
  bool white = c.r == 255 && c.g == 255 && c.b == 255;
  switch (f) {
    case vx16g: {
      // vx16g takes the low 16 bits of V, and only exactly 65535 counts as full.
      auto w = static_cast<uint16_t>(V);
      std::memcpy(p.bytes, &w, 2);
      p.size = 2;
      p.full = V == 65535;
      break;
    }
    case vx24RGB:
      std::memcpy(p.bytes, &c, 3);
      p.size = 3;
      p.full = white;
      break;
    case vx32f: {
      // Clamped first: a double beyond the float range does not convert.
      double limited = std::isnan(FloatValue) ? FloatValue
                                              : std::clamp(FloatValue, -static_cast<double>(FLT_MAX),
                                                           static_cast<double>(FLT_MAX));
      auto single = static_cast<float>(limited);
      std::memcpy(p.bytes, &single, 4);
      p.size = 4;
      // Full only when the double is exactly 1.0.
      p.full = FloatValue == 1.0;
      break;
    }
    case vxCMYK: {
      TCMYK k = RGBToCMYK(c);
      std::memcpy(p.bytes, &k, 4);
      p.size = 4;
      p.full = white;
      break;
    }
    case vx48RGB: {
      // Multiplying by 257 spreads 8 bits over 16: 255 becomes 65535 and 128 becomes 32896.
      TRGB48 w{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
               static_cast<uint16_t>(c.b * 257)};
      std::memcpy(p.bytes, &w, 6);
      p.size = 6;
      p.full = white;
      break;
    }
    case vxCIELab: {
      TCIELab l = RGBToLab(c);
      std::memcpy(p.bytes, &l, 3);
      p.size = 3;
      p.full = white;
      break;
    }
    case vx32RGB:
      // Only blue, green and red: the fourth byte keeps what it held.
      std::memcpy(p.bytes, &c, 3);
      // The stride is 4 while callers copy only 3 bytes.
      p.size = 4;
      p.full = white;
      break;
    default:
      break;
  }
  return p;
}

void SetBitRange(uint8_t* row, int x1, int x2, bool Value) {
  // The range x1 to x2 is inclusive, with bits most significant first. Aligned whole bytes inside
  // the range are written at once: for 3 to 17, bits 3 to 7 go one at a time, byte 1 is written
  // whole, and bits 16 and 17 go singly.
  for (int x = x1; x <= x2;) {
    uint8_t& b = row[x >> 3];
    if ((x & 7) == 0 && x + 7 <= x2) {
      b = Value ? 0xFF : 0x00;
      x += 8;
      continue;
    }
    auto bit = static_cast<uint8_t>(0x80 >> (x & 7));
    b = Value ? static_cast<uint8_t>(b | bit) : static_cast<uint8_t>(b & ~bit);
    ++x;
  }
}

// Meaningful bytes of a row: Ceil (Width x BitCount / 8).
int64_t PixelBytes(const TVxBitmap& b) {
  // Width 10 at 1 bit gives 2 bytes; width 5 at 24 bits gives 15.
  return (static_cast<int64_t>(b.Width()) * b.BitCount() + 7) / 8;
}

}  // namespace

void TVxBitmap::Fill(double Value) {
  TVxPixelFormat f = PixelFormat();
  if (f == vxnull || IsEmpty()) {
    return;
  }
  // Every format but vx32f uses this truncated V; vx32f also receives Value itself.
  int64_t V = Trunc(Value);
  int height = Height();
  int width = Width();
  int64_t rowLen = Rowlen();
  TVxDataAccess saved = fAccess;
  // File rows need not be read first, except where a byte of each pixel is kept.
  fAccess = f == vx32RGB ? vxdReadWrite : vxdWrite;
  if (f == vx1g || f == vx8p || f == vx8g) {
    // vx1g sets every bit for any nonzero value; the 8-bit formats take the low byte of V.
    uint8_t byte = f == vx1g ? (V != 0 ? 255 : 0) : static_cast<uint8_t>(V);
    for (int y = 0; y < height; ++y) {
      if (uint8_t* row = GetScanLine(y)) {
        // The whole of rowLen is written, padding included.
        std::memset(row, byte, static_cast<size_t>(rowLen));
      }
    }
    s.fFull = f == vx1g ? V != 0 : V == 255;
  } else {
    TFillPixel p = EncodeFillPixel(f, V, Value);
    if (f == vx32RGB) {
      for (int y = 0; y < height; ++y) {
        uint8_t* row = GetScanLine(y);
        for (int x = 0; row && x < width; ++x) {
          // Three of each pixel's four bytes are written.
          std::memcpy(row + static_cast<int64_t>(x) * 4, p.bytes, 3);
        }
      }
    } else {
      // One row's pattern is built once and then copied into every row.
      std::vector<uint8_t> pattern(static_cast<size_t>(width) * static_cast<size_t>(p.size));
      for (int x = 0; x < width; ++x) {
        std::memcpy(pattern.data() + static_cast<size_t>(x) * static_cast<size_t>(p.size), p.bytes,
                    static_cast<size_t>(p.size));
      }
      for (int y = 0; y < height; ++y) {
        if (uint8_t* row = GetScanLine(y)) {
          std::memcpy(row, pattern.data(), pattern.size());
        }
      }
    }
    s.fFull = p.full;
  }
  fAccess = saved;
}

void TVxBitmap::FillRect(int x1, int y1, int x2, int y2, double Value) {
  TVxPixelFormat f = PixelFormat();
  if (f == vxnull || IsEmpty()) {
    return;
  }
  // The rectangle is inclusive and clipped to the image: -5 to 1000 on width 100 becomes 0 to 99.
  // A rectangle wholly outside ends up with x2 < x1 or y2 < y1.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Width() - 1);
  y2 = std::min(y2, Height() - 1);
  if (x2 < x1 || y2 < y1) {
    return;
  }
  int64_t V = Trunc(Value);
  if (f == vx1g) {
    for (int y = y1; y <= y2; ++y) {
      SetBitRange(GetScanLine(y), x1, x2, V != 0);
    }
    return;
  }
  if (f == vx8p || f == vx8g) {
    for (int y = y1; y <= y2; ++y) {
      std::memset(GetScanLine(y) + x1, static_cast<uint8_t>(V), static_cast<size_t>(x2 - x1 + 1));
    }
    // A partial fill can change whether an alpha plane is all 255, so the flag is found again by
    // rescanning, where Fill sets it directly.
    if (s.fIsAlpha) {
      SyncFull();
    }
    return;
  }
  // The float format takes the truncated value here, unlike Fill.
  TFillPixel p = EncodeFillPixel(f, V, static_cast<double>(V));
  // vx32RGB copies 3 bytes at a 4-byte stride, leaving the fourth byte as it was.
  auto copy = static_cast<size_t>(f == vx32RGB ? 3 : p.size);
  for (int y = y1; y <= y2; ++y) {
    uint8_t* row = GetScanLine(y) + static_cast<int64_t>(x1) * p.size;
    for (int x = x1; x <= x2; ++x, row += p.size) {
      std::memcpy(row, p.bytes, copy);
    }
  }
}

void TVxBitmap::SyncFull() {
  if (IsEmpty()) {
    s.fFull = false;
    return;
  }
  int64_t n = PixelBytes(*this);
  int height = Height();
  TVxDataAccess saved = fAccess;
  // Rows are read with read access, and the previous mode is put back afterwards.
  fAccess = vxdRead;
  bool full = true;
  for (int y = 0; y < height && full; ++y) {
    const uint8_t* row = GetScanLine(y);
    // A row that cannot be read makes the image count as not full. For a 1-bit image, the unused
    // bits of the last byte must be 255 as well.
    full = row && std::all_of(row, row + n, [](uint8_t b) { return b == 255; });
  }
  fAccess = saved;
  s.fFull = full;
}

bool TVxBitmap::IsAllBlack() const {
  int64_t n = PixelBytes(*this);
  int height = Height();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = GetScanLine(y);
    // An image of height 0 counts as all black; a row that cannot be read does not.
    if (!row || !std::all_of(row, row + n, [](uint8_t b) { return b == 0; })) {
      return false;
    }
  }
  return true;
}

bool TVxBitmap::IsGrayScale() const {
  TVxPixelFormat f = PixelFormat();
  int width = Width();
  int height = Height();
  switch (f) {
    case vx8p: {
      const TRGB* pal = PaletteBuffer();
      // Only the palette is tested, not which indices the pixels use; an empty palette counts as
      // grey.
      return std::all_of(pal, pal + PaletteLength(), [](const TRGB& c) { return c.r == c.g && c.g == c.b; });
    }
    case vx24RGB:
    case vx32RGB: {
      int step = f == vx24RGB ? 3 : 4;
      for (int y = 0; y < height; ++y) {
        const uint8_t* p = GetScanLine(y);
        for (int x = 0; p && x < width; ++x, p += step) {
          if (p[0] != p[1] || p[1] != p[2]) {
            return false;
          }
        }
      }
      return true;
    }
    case vx48RGB:
      for (int y = 0; y < height; ++y) {
        const uint8_t* p = GetScanLine(y);
        for (int x = 0; p && x < width; ++x, p += 6) {
          TRGB48 c;
          std::memcpy(&c, p, sizeof c);
          if (c.r != c.g || c.g != c.b) {
            return false;
          }
        }
      }
      return true;
    // Grey formats, and any formats not listed above (CMYK and CIELab among them), return true
    // without reading pixels.
    default:
      return true;
  }
}

}  // namespace vx
