// Pixel-format conversion of image buffers: the setter and the matrix of the eleven formats.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "imaging/buffer/BandRunner.h"
#include "imaging/buffer/BitmapDither.h"
#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/ColorSpaceQuantizer.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

// Whether Source is first turned into vx24RGB and the conversion done from there.
bool NeedsThrough24(TVxPixelFormat from, TVxPixelFormat to, TVxDitherMethod method) {
  // Grey sources reach every target directly except vxCMYK and vxCIELab. vxCMYK and vxCIELab reach
  // only vx24RGB and vx32RGB directly, and vx32RGB reaches only vx24RGB. These are the only source
  // cases that the direct matrix in ConvertPixels handles.
  switch (from) {
    case vx1g:
    case vx8p:
    case vx8g:
    case vx16g:
    case vx32f:
      return to == vxCMYK || to == vxCIELab;
    case vxCMYK:
    case vxCIELab:
      return to != vx24RGB && to != vx32RGB;
    case vx48RGB:
      // vx48RGB goes through vx24RGB to vx1g only under vxThreshold; for any other dither method
      // the vx1g branch of ConvertPixels takes the vx48RGB rows as they are.
      return to == vx8p || to == vxCMYK || to == vxCIELab || (to == vx1g && method == vxThreshold);
    case vx32RGB:
      return to != vx24RGB;
    default:
      return false;
  }
}

// 16-bit samples are little-endian, low byte first. x counts samples, not pixels, so the three
// channels of vx48RGB pixel x sit at samples 3x, 3x+1 and 3x+2.
inline uint16_t Get16(const uint8_t* row, int x) {
  return static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
}
inline void Put16(uint8_t* row, int x, unsigned v) {
  row[2 * x] = static_cast<uint8_t>(v);
  row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
}
// The float is moved with memcpy because a row byte offset of 4x gives no float alignment or
// aliasing guarantee.
inline float GetF(const uint8_t* row, int x) {
  float f;
  std::memcpy(&f, row + 4 * x, 4);
  return f;
}
inline void PutF(uint8_t* row, int x, float f) {
  std::memcpy(row + 4 * x, &f, 4);
}
inline void Put48(uint8_t* row, int x, unsigned r, unsigned g, unsigned b) {
  Put16(row, 3 * x, r);
  Put16(row, 3 * x + 1, g);
  Put16(row, 3 * x + 2, b);
}
// Copies the three bytes of the TRGB as they lie in memory. Put32 writes the same colour as
// explicit blue, green and red bytes and always sets the fourth byte to 255.
inline void Put24(uint8_t* row, int x, TRGB c) {
  std::memcpy(row + 3 * x, &c, 3);
}
inline void Put32(uint8_t* row, int x, TRGB c) {
  uint8_t* p = row + 4 * x;
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
  p[3] = 255;
}
// Only the low byte of v is kept, so callers pass levels from 0 to 255.
inline TRGB GreyRGB(unsigned v) {
  auto b = static_cast<uint8_t>(v);
  return {b, b, b};
}
inline uint8_t TruncByte(double v) {
  return ClampByte(Trunc(v));
}
// Truncates toward zero and then clamps: 70000.7 gives 65535, and -3.2 gives 0.
inline uint16_t TruncWord(double v) {
  int64_t t = Trunc(v);
  return static_cast<uint16_t>(t < 0 ? 0 : (t > 65535 ? 65535 : t));
}
inline float Clamp01(float f) {
  // Trunc of an out-of-range float would be undefined; NaN counts as black.
  if (!(f > 0.0f)) {
    return 0.0f;
  }
  return f > 1.0f ? 1.0f : f;
}

// The grey level stretch of vx8g and vx16g to vx24RGB, from the destination's black and white values.
struct TLevelStretch {
  // lo and hi are black and white truncated to integers. Apply clamps to them and then maps
  // linearly. With black 100 and white 200, v=150 gives 50/100*255=127.5, which truncates to 127.
  // v=50 clamps to 100 and gives 0.
  bool on = false;
  double black = 0;
  double white = 0;
  int64_t lo = 0;
  int64_t hi = 0;
  uint8_t Apply(int64_t v) const {
    v = std::clamp(v, lo, hi);
    return TruncByte((static_cast<double>(v) - black) / (white - black) * 255.0);
  }
};

// Keeps file-stored rows from being read back for writing and written back after reading.
class TAccessScope {
 public:
  // The previous access mode is restored in the destructor, so every return path, early ones
  // included, puts it back.
  TAccessScope(TVxBitmap& b, TVxDataAccess a) : b_(b), old_(b.Access()) { b.SetAccess(a); }
  ~TAccessScope() { b_.SetAccess(old_); }
  TAccessScope(const TAccessScope&) = delete;
  TAccessScope& operator=(const TAccessScope&) = delete;

 private:
  TVxBitmap& b_;
  TVxDataAccess old_;
};

// One destination pixel from an 8-bit colour (sources vx8p and vx24RGB).
inline void PutFromRGB(TVxPixelFormat to, uint8_t* dst, int x, TRGB c, const TGreyCoefs& coefs) {
  // vx8p is not built here, because the quantiser fills it. vx8g uses the current grey
  // coefficients, while vx16g and vx32f use fixed weights. The vx16g weights sum to 257000, so
  // white gives 255*257000/1000=65535. The vx32f weights sum to 1, so white gives 1.0.
  switch (to) {
    case vx8g:
      dst[x] = ClampByte(int64_t{coefs.Grey(c)});
      break;
    case vx16g:
      Put16(dst, x, static_cast<unsigned>((54484 * c.r + 183241 * c.g + 19275 * c.b) / 1000));
      break;
    case vx24RGB:
      Put24(dst, x, c);
      break;
    case vx32f:
      PutF(dst, x, static_cast<float>((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0));
      break;
    case vxCMYK: {
      TCMYK k = RGBToCMYK(c);
      std::memcpy(dst + 4 * x, &k, 4);
      break;
    }
    case vx48RGB:
      // Multiplying by 257 repeats the byte in both halves of the word, so 255 becomes 65535 and
      // 128 becomes 32896.
      Put48(dst, x, c.r * 257u, c.g * 257u, c.b * 257u);
      break;
    case vxCIELab: {
      TCIELab l = RGBToLab(c);
      std::memcpy(dst + 3 * x, &l, 3);
      break;
    }
    case vx32RGB:
      Put32(dst, x, c);
      break;
    default:
      break;
  }
}

// One destination pixel from a grey value given at three precisions (sources vx1g, vx8g, vx16g, vx32f
// each fix their own exact form of every target).
struct TGreyPixel {
  uint8_t v8;    // vx8g, vx8p, vx24RGB, vx32RGB
  uint16_t v16;  // vx16g, vx48RGB
  float f;       // vx32f
};

inline void PutFromGrey(TVxPixelFormat to, uint8_t* dst, int x, const TGreyPixel& p) {
  switch (to) {
    case vx8p:
    case vx8g:
      dst[x] = p.v8;
      break;
    case vx16g:
      Put16(dst, x, p.v16);
      break;
    case vx24RGB:
      Put24(dst, x, GreyRGB(p.v8));
      break;
    case vx32f:
      PutF(dst, x, p.f);
      break;
    case vx48RGB:
      Put48(dst, x, p.v16, p.v16, p.v16);
      break;
    case vx32RGB:
      Put32(dst, x, GreyRGB(p.v8));
      break;
    default:
      break;
  }
}

// A set bit is full white at every precision.
inline TGreyPixel GreyOf1g(bool set) {
  return set ? TGreyPixel{255, 65535, 1.0f} : TGreyPixel{0, 0, 0.0f};
}
inline TGreyPixel GreyOf8g(uint8_t v) {
  // 128 gives v16=32896 and f=128/255.
  return {v, static_cast<uint16_t>(v * 257u), static_cast<float>(v / 255.0)};
}
inline TGreyPixel GreyOf16g(uint16_t v) {
  // The 8-bit form is the high byte, so 0x80FF gives 128.
  return {static_cast<uint8_t>(v >> 8), v, static_cast<float>(v / 65535.0)};
}
inline TGreyPixel GreyOf32f(float f) {
  // v8 and v16 come from the clamped value. 0.5 gives 127 (127.5 truncated) and 32767.
  float c = Clamp01(f);
  return {TruncByte(c * 255.0), TruncWord(c * 65535.0), f};
}

// Each index maps to the grey of the same level, so a grey value written as an index keeps its
// look.
void SetGreyPalette(TVxBitmap& b) {
  for (int i = 0; i < 256; ++i) {
    b.SetPalette(i, GreyRGB(static_cast<unsigned>(i)));
  }
}

// The matrix, for pairs that need no intermediate vx24RGB image. False when a work buffer is refused.
bool ConvertPixels(TVxBitmap& Source, TVxBitmap& Dest) {
  const TVxPixelFormat from = Source.PixelFormat();
  const TVxPixelFormat to = Dest.PixelFormat();
  const int width = Source.Width();
  const int height = Source.Height();
  const TGreyCoefs coefs = CurrentGreyCoefs();

  // Every vx1g target goes through the dither routine with the destination's default method,
  // whatever the source format.
  if (to == vx1g) {
    TAccessScope readOnly(Source, vxdRead);
    TAccessScope writeOnly(Dest, vxdWrite);
    DitherTo1g(Source, Dest, Dest.DefaultDitherMethod());
    return true;
  }

  // Palettes and the quantiser come before any row is written, so a refusal changes nothing.
  std::vector<TRGB> palette;
  std::unique_ptr<TVxQuantizer> quantizer;
  std::array<TRGB, 256> colorMap{};
  TLevelStretch stretch;
  try {
    // If an allocation fails here, the function returns false before the destination palette or
    // any row is touched.
    palette = FullPalette(Source);
    if (from == vx24RGB && to == vx8p) {
      // The quantiser builds its colour map with as many entries as the destination's PaletteUsed.
      // Each row later asks it for an index per pixel.
      quantizer = std::make_unique<TVxQuantizer>(Source, Dest.PaletteUsed(), std::span<TRGB>(colorMap));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (to == vx8p) {
    // The vx1g source writes indices 0 and 1 (see the vx1g row case), so only the first two
    // entries are set.
    if (from == vx1g) {
      Dest.SetPalette(0, TRGB{0, 0, 0});
      Dest.SetPalette(1, TRGB{255, 255, 255});
    } else if (from == vx24RGB) {
      for (int i = 0; i < 256; ++i) {
        Dest.SetPalette(i, colorMap[static_cast<size_t>(i)]);
      }
    } else {
      SetGreyPalette(Dest);
    }
  }
  // The level stretch applies only to vx8g or vx16g going to vx24RGB.
  if (to == vx24RGB && (from == vx8g || from == vx16g)) {
    double black = Dest.BlackValue();
    double white = Dest.WhiteValue();
    if (white - black != 0) {
      // White not above black would turn the image over or divide by nothing: plain grey then.
      stretch.on = white > black;
      stretch.black = black;
      stretch.white = white;
      stretch.lo = Trunc(black);
      stretch.hi = Trunc(white);
      // Once the stretch is taken, the destination's black and white values are reset to 0. That
      // also happens when white is below black and no stretch runs.
      Dest.SetBlackValue(0);
      Dest.SetWhiteValue(0);
    }
  }

  TAccessScope readOnly(Source, vxdRead);
  TAccessScope writeOnly(Dest, vxdWrite);
  // Each band gets its own scratch row, indexed by band.index. No two bands therefore share a
  // buffer of converted colours.
  const int bands = BandsForImages(Source, Dest, width, height);
  // One row of colours per band, had before any band starts.
  std::vector<std::vector<TRGB>> scratch;
  try {
    scratch.resize(static_cast<size_t>(bands));
    for (std::vector<TRGB>& rgbRow : scratch) {
      rgbRow.resize(static_cast<size_t>(width));
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  auto convertRow = [&](int y, TRGB* rgb) {
    const uint8_t* src = Source.GetScanLine(y);
    uint8_t* dst = Dest.GetScanLine(y);
    if (!src || !dst) {
      return;
    }
    switch (from) {
      case vx1g:
        for (int x = 0; x < width; ++x) {
          // Bits run from the most significant bit. x=10 reads byte 1 with mask 0x80>>2=0x20.
          bool set = (src[x >> 3] & (0x80 >> (x & 7))) != 0;
          PutFromGrey(to, dst, x,
                      to == vx8p ? TGreyPixel{static_cast<uint8_t>(set ? 1 : 0), 0, 0} : GreyOf1g(set));
        }
        break;
      case vx8g:
        for (int x = 0; x < width; ++x) {
          if (stretch.on) {
            Put24(dst, x, GreyRGB(stretch.Apply(src[x])));
          } else {
            PutFromGrey(to, dst, x, GreyOf8g(src[x]));
          }
        }
        break;
      case vx16g:
        for (int x = 0; x < width; ++x) {
          uint16_t v = Get16(src, x);
          if (stretch.on) {
            Put24(dst, x, GreyRGB(stretch.Apply(v)));
          } else {
            PutFromGrey(to, dst, x, GreyOf16g(v));
          }
        }
        break;
      case vx32f:
        for (int x = 0; x < width; ++x) {
          PutFromGrey(to, dst, x, GreyOf32f(GetF(src, x)));
        }
        break;
      case vx8p:
      case vx24RGB:
        // RowToRGB turns palette indices or 24-bit pixels into colours. The quantiser, present
        // only for vx24RGB to vx8p, then picks indices.
        RowToRGB(from, src, width, palette, rgb);
        if (quantizer) {
          for (int x = 0; x < width; ++x) {
            dst[x] = static_cast<uint8_t>(quantizer->GetRGBIndex(rgb[x]));
          }
        } else {
          for (int x = 0; x < width; ++x) {
            PutFromRGB(to, dst, x, rgb[x], coefs);
          }
        }
        break;
      case vx48RGB:
        for (int x = 0; x < width; ++x) {
          unsigned r = Get16(src, 3 * x);
          unsigned g = Get16(src, 3 * x + 1);
          unsigned b = Get16(src, 3 * x + 2);
          // The high byte of each 16-bit channel gives the 8-bit colour used for vx8g, vx24RGB and
          // vx32RGB.
          TRGB high{static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(r >> 8)};
          switch (to) {
            case vx8g:
              dst[x] = ClampByte(int64_t{coefs.Grey(high)});
              break;
            case vx16g:
              // The weights sum to 1000, so white 65535 stays 65535.
              Put16(dst, x, (212 * r + 713 * g + 75 * b) / 1000);
              break;
            case vx24RGB:
              Put24(dst, x, high);
              break;
            case vx32RGB:
              Put32(dst, x, high);
              break;
            case vx32f:
              PutF(dst, x, static_cast<float>(((0.2126 * r + 0.7152 * g + 0.0722 * b) / 256.0) / 255.0));
              break;
            default:
              break;
          }
        }
        break;
      case vxCMYK:
      case vxCIELab:
      case vx32RGB:
        // Only vx24RGB and vx32RGB are reached from these directly.
        RowToRGB(from, src, width, palette, rgb);
        for (int x = 0; x < width; ++x) {
          if (to == vx24RGB) {
            Put24(dst, x, rgb[x]);
          } else {
            Put32(dst, x, rgb[x]);
          }
        }
        break;
      case vxnull:
        break;
    }
  };
  RunInBands(height, bands, [&](const TVxBand& band, const TVxBandProgress&) {
    TRGB* rgb = scratch[static_cast<size_t>(band.index)].data();
    // Each band covers rows band.first through band.first+count-1.
    for (int y = band.first; y < band.first + band.count; ++y) {
      convertRow(y, rgb);
    }
  });
  return true;
}

}  // namespace

bool TVxBitmap::CopyAndConvertFormat(TVxBitmap& Source) {
  // Both images must already be allocated at equal sizes. A platform-bitmap destination or a
  // self-copy is refused with false.
  if (&Source == this || s.fLocation == vxTBitmap || Source.Width() != Width() ||
      Source.Height() != Height() || Source.IsEmpty() || IsEmpty()) {
    return false;
  }
  TVxPixelFormat from = Source.PixelFormat();
  TVxPixelFormat to = PixelFormat();
  if (from != to) {
    if (NeedsThrough24(from, to, s.fDefaultDitherMethod)) {
      // A failed intermediate image leaves Source as it was; nothing then runs over its old rows.
      if (!Source.SetPixelFormat(vx24RGB) || Source.PixelFormat() != vx24RGB) {
        return false;
      }
    }
    if (!ConvertPixels(Source, *this)) {
      return false;
    }
  }
  // The alpha pixels are copied only when this image already has a non-empty alpha channel of the
  // same size. Otherwise the alpha channel is left as it is.
  if (Source.HasAlphaChannel() && !s.fIsAlpha) {
    TVxBitmap* srcAlpha = Source.AlphaChannel();
    TVxBitmap* alpha = AlphaChannel();
    if (alpha && !alpha->IsEmpty() && srcAlpha->Width() == alpha->Width() &&
        srcAlpha->Height() == alpha->Height()) {
      int64_t n = std::min(alpha->Rowlen(), srcAlpha->Rowlen());
      for (int y = 0; y < alpha->Height(); ++y) {
        const uint8_t* a = srcAlpha->GetScanLine(y);
        uint8_t* d = alpha->GetScanLine(y);
        if (a && d) {
          std::memcpy(d, a, static_cast<size_t>(n));
        }
      }
      alpha->SetFull(srcAlpha->Full());
    }
  }
  CopyPaletteToBitmap();
  return true;
}

bool TVxBitmap::SetPixelFormat(TVxPixelFormat Value) {
  // Values outside the enumeration are refused. A platform bitmap that holds pixels converts by
  // its own route.
  if (Value < vxnull || Value >= kPixelFormatCount) {
    return false;
  }
  if (Value == PixelFormat()) {
    return true;
  }
  if (s.fLocation == vxTBitmap && s.fBitmap) {
    return SetPlatformPixelFormat(Value);
  }
  if (Value == vxnull || IsEmpty()) {
    // Nothing to convert: the format applies to what is allocated next.
    FreeImage(Value == vxnull);
    s.fPixelFormat = Value;
    return true;
  }
  int width = s.fWidth;
  int height = s.fHeight;
  TVxLocation location = s.fLocation;
  TVxBitmap temp;
  fFullReallocate = true;
  // SwitchTo moves the current image into temp, and the lines below give this image back its
  // storage settings so that Allocate builds the new format alike.
  SwitchTo(temp);
  s.fLocation = location;
  s.fIsAlpha = temp.s.fIsAlpha;
  s.fBitAlignment = temp.s.fBitAlignment;
  s.fMemoryAllocator = temp.s.fMemoryAllocator;
  s.fDefaultDitherMethod = temp.s.fDefaultDitherMethod;
  // The alpha channel does not change with the format: it is handed back rather than copied.
  std::unique_ptr<TVxBitmap> alpha = std::move(temp.s.fAlphaChannel);
  // On failure the alpha channel is handed back to temp first, so it returns with the image.
  // fIsAlpha is read from temp before the switch back and written afterwards, so this image ends
  // with the value it had on entry.
  if (!Allocate(width, height, Value) || !CopyAndConvertFormat(temp)) {
    FreeImage(true);
    bool isAlpha = temp.s.fIsAlpha;
    temp.s.fAlphaChannel = std::move(alpha);
    temp.SwitchTo(*this);
    s.fIsAlpha = isAlpha;
    return false;
  }
  s.fAlphaChannel = std::move(alpha);
  return true;
}

}  // namespace vx
