// Tint: the colour-difference plane turned by an angle, brightness kept.
#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/OperationRows.h"
#include "imaging/operations/colour/ColourAdjust.h"

namespace vx {

namespace {

// The cosine and sine of the tint angle, each scaled by 256 so that Rotate can divide the product
// back down.
struct TTintRotation {
  float cs;
  float sn;
};

TTintRotation MakeRotation(int Amount) {
  // The angle goes from degrees to radians using pi to five places, in float. Amount 0 gives cs
  // 256 and sn 0; Amount 90 gives cs about 0 and sn 256.
  const float angle = static_cast<float>(Amount * 3.14159 / 180.0);
  return TTintRotation{static_cast<float>(std::cos(angle) * 256.0f),
                       static_cast<float>(std::sin(angle) * 256.0f)};
}

TRGB Rotate(TRGB p, TTintRotation rot) {
  const int R = p.r;
  const int G = p.g;
  const int B = p.b;
  // Y is luma with weights 0.30, 0.59 and 0.11. u is B - Y and v is R - Y, each rounded, and this
  // pair of colour differences is what gets rotated. A grey such as (100, 100, 100) has u = v = 0
  // and stays grey at any angle.
  const int64_t Y = Round((30 * R + 59 * G + 11 * B) / 100.0);
  const int64_t u = Round((89 * B - 30 * R - 59 * G) / 100.0);
  const int64_t v = Round((70 * R - 59 * G - 11 * B) / 100.0);
  const double cs = rot.cs;
  const double sn = rot.sn;
  // This is the standard 2-D rotation of (u, v), divided by 256 to remove the scale. At Amount 0,
  // v2 = v and u2 = u.
  const int64_t v2 = Round((sn * static_cast<double>(u) + cs * static_cast<double>(v)) / 256.0);
  const int64_t u2 = Round((cs * static_cast<double>(u) - sn * static_cast<double>(v)) / 256.0);
  TRGB out;
  // Red is rebuilt as Y + v2, blue as Y + u2, and green as Y - 0.51 v2 - 0.19 u2, which undoes the
  // luma weights. At Amount 0 this returns the input up to rounding. Rotated differences can leave
  // 0..255, hence the clamps.
  out.r = ClampByte(Y + v2);
  out.g = ClampByte(Y + Round((-51 * v2 - 19 * u2) / 100.0));
  out.b = ClampByte(Y + u2);
  return out;
}

}  // namespace

// The rotation is rebuilt on every call, so this single-pixel path does no per-image setup.
TRGB TintPixel(TRGB Pixel, int Amount) {
  return Rotate(Pixel, MakeRotation(Amount));
}

bool AdjustTintBitmap(TVxBitmap& Bitmap, int Amount, void* Sender, const TVxProgressEvent& OnProgress) {
  if (Bitmap.PixelFormat() != vx24RGB) {
    return false;
  }
  const TTintRotation rot = MakeRotation(Amount);
  const int W = Bitmap.Width();
  const int H = Bitmap.Height();
  // A small direct-mapped cache of recent colours, as photos repeat them a lot.
  constexpr uint32_t kCacheBits = 16;
  // One cache per band.
  const int bands = BandsForImage(Bitmap, W, H);
  const size_t slots = size_t{1} << kCacheBits;
  // Keys use only 24 bits, so they can never equal 0xFFFFFFFF, and every slot therefore starts as
  // a certain miss.
  std::vector<uint32_t> keys(slots * static_cast<size_t>(bands), 0xFFFFFFFFu);
  std::vector<TRGB> values(slots * static_cast<size_t>(bands));
  ForEachRowInBands(
      bands, 0, H - 1,
      [&](int r, int band) {
        uint32_t* bandKeys = keys.data() + slots * static_cast<size_t>(band);
        TRGB* bandValues = values.data() + slots * static_cast<size_t>(band);
        auto* px = reinterpret_cast<TRGB*>(Bitmap.GetScanLine(r));
        for (int x = 0; x < W; ++x) {
          // The key packs r, g and b into 24 bits, and the same multiplicative hash keeps its top
          // 16 bits as the slot index.
          const uint32_t key = (uint32_t{px[x].r} << 16) | (uint32_t{px[x].g} << 8) | px[x].b;
          const uint32_t slot = (key * 2654435761u) >> (32 - kCacheBits);
          if (bandKeys[slot] != key) {
            bandKeys[slot] = key;
            // The slot is overwritten on a miss, so a colliding colour evicts the older one and is
            // recomputed later if needed.
            bandValues[slot] = Rotate(px[x], rot);
          }
          px[x] = bandValues[slot];
        }
      },
      [&](int r) { return static_cast<int>(Trunc(static_cast<double>(r) / H * 100.0)); }, Sender, OnProgress);
  return true;
}

}  // namespace vx
