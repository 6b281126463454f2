// Source rows of every pixel format read as colours for the renderers.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/operations/render/RenderInternal.h"

namespace vx::render_detail {

// Reads everything Fetch needs from Source once, so a fetcher can be built for each band and then
// read rows without asking the image again. Black and white are kept both as doubles (for vx32f)
// and truncated to integers (for vx8g and vx16g).
TRowFetcher::TRowFetcher(const TVxBitmap& Source, bool Stretch)
    : fFormat(Source.PixelFormat()),
      fBlack(Source.BlackValue()),
      fWhite(Source.WhiteValue()),
      fIntBlack(Trunc(Source.BlackValue())),
      fIntWhite(Trunc(Source.WhiteValue())) {
  // White not above black would turn every pixel white: plain grey then, as the format conversion does.
  fStretch = Stretch && fWhite > fBlack && (fFormat == vx8g || fFormat == vx16g || fFormat == vx32f);
  // Palette entries past the palette's length stay black, so an index beyond it draws black.
  std::fill(std::begin(fPalette), std::end(fPalette), TRGB{0, 0, 0});
  if (fFormat == vx8p) {
    // An 8-bit index reaches only the first 256 entries. An empty palette makes the image
    // undrawable, and callers then skip it.
    int n = std::min(Source.PaletteLength(), 256);
    fDrawable = n > 0;
    for (int i = 0; i < n; ++i) {
      fPalette[i] = Source.GetPalette(i);
    }
  }
  if (fFormat == vxnull) {
    fDrawable = false;
  }
}

namespace {

inline uint8_t Grey3(uint8_t v, TRGB* out) {
  *out = TRGB{v, v, v};
  return v;
}

}  // namespace

// Columns hold pixel indices, not byte offsets, so each format scales them by its own pixel size.
// Count entries of Out are written in every case; unknown formats give black.
void TRowFetcher::Fetch(const uint8_t* Row, const int* Columns, int Count, TRGB* Out) {
  // Only read when fStretch is set, and the constructor sets it only when white is above black, so
  // this is never zero where it is divided by.
  double range = fWhite - fBlack;
  switch (fFormat) {
    case vx24RGB: {
      const TRGB* p = reinterpret_cast<const TRGB*>(Row);
      for (int i = 0; i < Count; ++i) {
        Out[i] = p[Columns[i]];
      }
      break;
    }
    case vx32RGB: {
      for (int i = 0; i < Count; ++i) {
        std::memcpy(&Out[i], Row + static_cast<int64_t>(Columns[i]) * 4, 3);
      }
      break;
    }
    // Keeps the high byte of each 16-bit channel: 4660 >> 8 = 18.
    case vx48RGB: {
      for (int i = 0; i < Count; ++i) {
        TRGB48 v;
        std::memcpy(&v, Row + static_cast<int64_t>(Columns[i]) * 6, 6);
        Out[i] = TRGB{static_cast<uint8_t>(v.b >> 8), static_cast<uint8_t>(v.g >> 8),
                      static_cast<uint8_t>(v.r >> 8)};
      }
      break;
    }
    // Bits are packed most significant first: column 10 is in byte 1, bit 7 - 2 = 5. A set bit
    // draws white.
    case vx1g:
      for (int i = 0; i < Count; ++i) {
        int x = Columns[i];
        Grey3((Row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0, &Out[i]);
      }
      break;
    case vx8p:
      for (int i = 0; i < Count; ++i) {
        Out[i] = fPalette[Row[Columns[i]]];
      }
      break;
    case vx8g:
      for (int i = 0; i < Count; ++i) {
        int64_t c = Row[Columns[i]];
        if (fStretch) {
          // Clamped to black .. white, then spread over 0 .. 255: black 20, white 220, c 120 gives
          // (120 - 20) / 200 * 255 = 127.5, truncated to 127.
          c = ClampByte(Trunc((std::min(std::max(c, fIntBlack), fIntWhite) - fIntBlack) / range * 255.0));
        }
        Grey3(static_cast<uint8_t>(c), &Out[i]);
      }
      break;
    case vx16g:
      for (int i = 0; i < Count; ++i) {
        uint16_t v;
        std::memcpy(&v, Row + static_cast<int64_t>(Columns[i]) * 2, 2);
        int64_t c = v;
        c = fStretch
                ? ClampByte(Trunc((std::min(std::max(c, fIntBlack), fIntWhite) - fIntBlack) / range * 255.0))
                : c >> 8;
        Grey3(static_cast<uint8_t>(c), &Out[i]);
      }
      break;
    case vx32f:
      for (int i = 0; i < Count; ++i) {
        float v;
        std::memcpy(&v, Row + static_cast<int64_t>(Columns[i]) * 4, 4);
        double c = v;
        uint8_t b = fStretch
                        ? ClampByte(Trunc((std::min(std::max(c, fBlack), fWhite) - fBlack) / range * 255.0))
                        : ClampByte(Trunc(c * 255.0));
        Grey3(b, &Out[i]);
      }
      break;
    case vxCMYK:
      // fCMYK is scratch kept between calls, which is why each band builds its own fetcher. The
      // pixels are gathered first and then converted as one row.
      fCMYK.resize(static_cast<size_t>(Count));
      for (int i = 0; i < Count; ++i) {
        std::memcpy(&fCMYK[i], Row + static_cast<int64_t>(Columns[i]) * 4, 4);
      }
      CMYKRowToBGR(fCMYK.data(), Out, Count);
      break;
    case vxCIELab:
      for (int i = 0; i < Count; ++i) {
        TCIELab v;
        std::memcpy(&v, Row + static_cast<int64_t>(Columns[i]) * 3, 3);
        Out[i] = LabToRGB(v);
      }
      break;
    default:
      std::fill(Out, Out + Count, TRGB{0, 0, 0});
      break;
  }
}

}  // namespace vx::render_detail
