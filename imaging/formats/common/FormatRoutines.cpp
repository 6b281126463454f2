// Two-colour test, palette search, 1-bit rows, masks, swaps and quiet allocations.
#include "imaging/formats/common/FormatRoutines.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/common/Hash1.h"

namespace vx {

namespace {

// Weights the three channels by the global coefficients and divides by 100; for example,
// coefficients 30, 59 and 11 on grey 100,100,100 give 10000 / 100 = 100. The clamp holds the
// result to a byte whatever the coefficients add up to.
uint8_t Grey(TRGB c) {
  const TVxGlobalSettings& g = GetGlobalSettings();
  int64_t sum = int64_t{g.RedToGrayCoef()} * c.r + int64_t{g.GreenToGrayCoef()} * c.g +
                int64_t{g.BlueToGrayCoef()} * c.b;
  return ClampByte(Round(static_cast<double>(sum) / 100.0));
}

// Packs the channels into 24 bits, so each distinct colour gives a distinct non-negative key; for
// example, r 1, g 2, b 3 gives 0x010203.
int32_t ColourKey(TRGB c) {
  return (int32_t{c.r} << 16) | (int32_t{c.g} << 8) | int32_t{c.b};
}

}  // namespace

std::unique_ptr<TVxBitmap> CopyInPixelFormat(TVxBitmap& Bitmap, TVxPixelFormat Format) {
  auto copy = std::make_unique<TVxBitmap>();
  copy->Assign(Bitmap);
  // An empty copy counts as a failure, the same as a refused conversion.
  if (copy->IsEmpty() || !copy->SetPixelFormat(Format)) {
    return nullptr;
  }
  return copy;
}

std::unique_ptr<TVxBitmap> TwoColorTo1Bit(TVxBitmap& Bitmap, TRGB& Color0, TRGB& Color1) {
  const int width = Bitmap.Width();
  const int height = Bitmap.Height();
  if (Bitmap.IsEmpty() || width <= 0 || height <= 0) {
    return nullptr;
  }
  auto result = std::make_unique<TVxBitmap>();
  if (!result->Allocate(width, height, vx1g)) {
    return nullptr;
  }
  // 13 bits give 8192 buckets.
  THash1 hash(13);
  const bool direct = Bitmap.PixelFormat() == vx24RGB;
  // The colour count is tested only between rows, so the row in which a third colour appears is
  // finished before the loop stops.
  for (int y = 0; y < height && hash.nkeys <= 2; ++y) {
    const uint8_t* src = direct ? Bitmap.GetScanLine(y) : nullptr;
    uint8_t* dst = result->GetScanLine(y);
    std::memset(dst, 0, static_cast<size_t>(result->Rowlen()));
    for (int x = 0; x < width; ++x) {
      TRGB c = direct ? reinterpret_cast<const TRGB*>(src)[x] : Bitmap.Pixels(x, y);
      if (hash.Insert(ColourKey(c))) {
        (hash.nkeys == 1 ? Color0 : Color1) = c;
      }
      // The row was zeroed just above, so only the bits of pixels that are not Color0 need
      // setting.
      if (!SameRGB(c, Color0)) {
        dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
  if (hash.nkeys != 2) {
    return nullptr;
  }
  // Bit 0 must be the darker colour. Inverting flips every bit, padding included, and the swap
  // keeps Color0 and Color1 matched to the bits.
  if (Grey(Color1) < Grey(Color0)) {
    Invert1BitImage(*result);
    std::swap(Color0, Color1);
  }
  return result;
}

int NearestPaletteIndex(const TRGB* Palette, int Count, TRGB Color) {
  int best = 0;
  // 1000 is above the largest possible sum of 3 * 255 = 765, so with Count above 0 the first entry
  // always sets best.
  int bestDistance = 1000;
  for (int i = 0; i < Count; ++i) {
    const TRGB& e = Palette[i];
    int d = std::abs(e.r - Color.r) + std::abs(e.g - Color.g) + std::abs(e.b - Color.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

void Invert1BitImage(TVxBitmap& Bitmap) {
  if (Bitmap.PixelFormat() != vx1g) {
    return;
  }
  const int64_t rowLen = Bitmap.Rowlen();
  for (int y = 0; y < Bitmap.Height(); ++y) {
    uint8_t* row = Bitmap.GetScanLine(y);
    for (int64_t i = 0; i < rowLen; ++i) {
      row[i] = static_cast<uint8_t>(~row[i]);
    }
  }
}

int BitMaskWidth(uint32_t Mask) {
  if (Mask == 0) {
    return 0;
  }
  // Shifts out the trailing zeros and counts the ones that follow; 0x0FF0 gives 0xFF and so 8, and
  // 0x0D (binary 1101) gives 1.
  return std::countr_one(Mask >> std::countr_zero(Mask));
}

void SwapWords(void* Words, int64_t Count) {
  uint8_t* p = static_cast<uint8_t*>(Words);
  for (int64_t i = 0; i < Count; ++i, p += 2) {
    std::swap(p[0], p[1]);
  }
}

std::unique_ptr<uint8_t[]> TryGetMem(uint64_t Size) {
  // Sizes too large to be an array length are refused along with 0.
  if (Size == 0 || Size > static_cast<uint64_t>(PTRDIFF_MAX)) {
    return nullptr;
  }
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(Size)]);
}

std::unique_ptr<char[]> DuplicateCString(const char* Text) {
  if (!Text) {
    return nullptr;
  }
  // The + 1 copies the terminator too.
  size_t n = std::strlen(Text) + 1;
  auto copy = std::make_unique<char[]>(n);
  std::memcpy(copy.get(), Text, n);
  return copy;
}

}  // namespace vx
