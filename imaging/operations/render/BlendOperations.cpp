// The 44 blend operations: integer arithmetic per channel, HSL and YCbCr where the operation mixes channels.
#include "imaging/operations/render/BlendOperations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"

namespace vx {

namespace {

inline int Clamp255(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// One channel of the operations that treat the three channels alike; s source, d destination.
inline int Channel(TVxRenderOperation op, int s, int d) {
  switch (op) {
    case vxlNormal:
      return s;
    case vxlAdd:
      return Clamp255(s + d);
    case vxlSub:
      return std::abs(d - s);
    case vxlDiv:
      // A zero source counts as 1, so the division never fails.
      return Clamp255(d / std::max(s, 1));
    case vxlMul:
      // Shift by 8 rather than divide by 255: 255 * 255 gives 254, so white times white is not
      // quite white.
      return (s * d) >> 8;
    case vxlOR:
      return d | s;
    case vxlAND:
      return d & s;
    case vxlXOR:
      return d ^ s;
    case vxlMAX:
      return std::max(s, d);
    case vxlMIN:
      return std::min(s, d);
    case vxlAverage:
      return (s + d) >> 1;
    case vxlScreen:
      return static_cast<int>(Trunc(255.0 - (255 - d) * (255 - s) / 255.0));
    case vxlNegation:
      return 255 - std::abs(255 - s - d);
    case vxlExclusion:
      // Example s = d = 128: 256 - 128 = 128; the % 256 wraps instead of clamping.
      return (d + s - ((s * d) >> 7)) % 256;
    case vxlOverlay:
      // Overlay picks its branch on the destination, HardLight below on the source; the formulas
      // are otherwise the same.
      return d < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
    case vxlHardLight:
      return s < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7);
    case vxlSoftLight: {
      double a = s / 255.0;
      double b = d / 255.0;
      double r = a >= 0.5 ? std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a) : b * b * (1 - 2 * a) + 2 * a * b;
      return ClampByte(Trunc(r * 255.0));
    }
    case vxlXFader: {
      int m = (s * d) >> 8;
      int q = ((255 - d) * (255 - s)) >> 8;
      return m + (((255 - q - m) * d) >> 8);
    }
    // Each dodge and burn case tests its divisor for zero first and returns the limit for it.
    case vxlColorEdge:
      return s == 255 ? 255 : std::min(255, (d << 8) / (255 - s));
    case vxlColorBurn:
      return s == 0 ? 0 : std::max(0, 255 - ((255 - d) << 8) / s);
    case vxlInverseColorDodge:
      return d == 255 ? 255 : std::min(255, (s << 8) / (255 - d));
    case vxlInverseColorBurn:
      return d == 0 ? 0 : std::max(0, 255 - ((255 - s) << 8) / d);
    case vxlSoftDodge:
      if (s + d < 256) {
        return s == 255 ? 255 : std::min(255, (d << 7) / (255 - s));
      }
      // Reached only when s + d >= 256, so d is at least 1 here; the same holds for s in SoftBurn.
      return std::max(0, 255 - ((255 - s) << 7) / d);
    case vxlSoftBurn:
      if (s + d < 256) {
        return d == 255 ? 255 : std::min(255, (s << 7) / (255 - d));
      }
      return std::max(0, 255 - ((255 - d) << 7) / s);
    case vxlReflect:
      return s == 255 ? 255 : std::min(255, d * d / (255 - s));
    case vxlGlow:
      return d == 255 ? 255 : std::min(255, s * s / (255 - d));
    case vxlFreeze:
      return s == 0 ? 0 : std::max(0, 255 - (255 - d) * (255 - d) / s);
    case vxlEat:
      return d == 0 ? 0 : std::max(0, 255 - (255 - s) * (255 - s) / d);
    case vxlSubtractive:
      // Example s = 200, d = 100: 300 - 256 = 44; sums below 256 give 0.
      return Clamp255(s + d - 256);
    case vxlInterpolation: {
      const int* t = InterpolationTable();
      // Table values run 0..128, so two of them can reach 256, hence the cap.
      return std::min(255, t[s] + t[d]);
    }
    case vxlStamp:
      return Clamp255(d + 2 * s - 256);
    // Operations without a case here keep the destination value.
    default:
      return d;
  }
}

int Grey(TRGB c) {
  const TVxGlobalSettings& g = GetGlobalSettings();
  // Integer coefficients in hundredths, as in ConvertToGrayBitmap.
  int v = (c.r * g.RedToGrayCoef() + c.g * g.GreenToGrayCoef() + c.b * g.BlueToGrayCoef()) / 100;
  return Clamp255(v);
}

uint8_t Dubois(double v) {
  return ClampByte(Round(v));
}

// JPEG/JFIF full range; every component truncated and clamped on the way there and back.
void ToYCbCr(TRGB c, int& y, int& cb, int& cr) {
  y = ClampByte(Trunc(0.299 * c.r + 0.587 * c.g + 0.114 * c.b));
  cb = ClampByte(Trunc(128.0 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b));
  cr = ClampByte(Trunc(128.0 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b));
}

TRGB FromYCbCr(int y, int cb, int cr) {
  TRGB out;
  out.r = ClampByte(Trunc(y + 1.402 * (cr - 128)));
  out.g = ClampByte(Trunc(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)));
  out.b = ClampByte(Trunc(y + 1.772 * (cb - 128)));
  return out;
}

}  // namespace

const int* InterpolationTable() {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    for (int i = 0; i < 256; ++i) {
      // Cosine ease from 0 at i = 0 to 128 at i = 255; the static table is built once, on the
      // first call.
      t[i] = static_cast<int>(Round(64.0 - 64.0 * std::cos(std::numbers::pi * i / 255.0)));
    }
    return t;
  }();
  return table.data();
}

// row matters only to the two alternate-row operations.
void ApplyRenderOperation(TRGB src, TRGB& dst, TVxRenderOperation op, int row) {
  switch (op) {
    case vxlRed:
      dst.r = src.r;
      return;
    case vxlGreen:
      dst.g = src.g;
      return;
    case vxlBlue:
      dst.b = src.b;
      return;
    case vxlHue:
    case vxlSaturation:
    case vxlColor:
    case vxlLuminosity: {
      double sh, ss, sl, dh, ds, dl;
      // Each HSL operation takes one or two of hue, saturation and lightness from the source and
      // the rest from the destination.
      RGBToHSL(src, sh, ss, sl);
      RGBToHSL(dst, dh, ds, dl);
      if (op == vxlHue) {
        dst = HSLToRGB(sh, ds, dl);
      } else if (op == vxlSaturation) {
        dst = HSLToRGB(dh, ss, dl);
      } else if (op == vxlColor) {
        dst = HSLToRGB(sh, ss, dl);
      } else {
        dst = HSLToRGB(dh, ds, sl);
      }
      return;
    }
    case vxlStereoBW: {
      uint8_t gd = static_cast<uint8_t>(Grey(dst));
      uint8_t gs = static_cast<uint8_t>(Grey(src));
      // Source grey fills the first two members of the brace list, destination grey the third.
      dst = TRGB{gs, gs, gd};
      return;
    }
    case vxlStereoColor:
      dst.g = src.g;
      dst.b = src.b;
      return;
    case vxlStereoColorDubois: {
      // d keeps the original destination, because dst.r and dst.g are written before the later
      // lines read it.
      TRGB d = dst;
      dst.r = Dubois(0.4561 * d.r + 0.500484 * d.g + 0.176381 * d.b - 0.0434706 * src.r - 0.0879388 * src.g -
                     0.00155529 * src.b);
      dst.g = Dubois(-0.0400822 * d.r - 0.0378246 * d.g - 0.0157589 * d.b + 0.378476 * src.r +
                     0.73364 * src.g - 0.0184503 * src.b);
      dst.b = Dubois(-0.0152161 * d.r - 0.0205971 * d.g - 0.00546856 * d.b - 0.0721527 * src.r -
                     0.112961 * src.g + 1.2264 * src.b);
      return;
    }
    case vxlStereoEven:
      // Even rows take the whole source pixel and odd rows keep the destination; StereoOdd is the
      // reverse.
      if ((row & 1) == 0) {
        dst = src;
      }
      return;
    case vxlStereoOdd:
      if ((row & 1) != 0) {
        dst = src;
      }
      return;
    case vxlLuminosity2: {
      int sy, scb, scr, dy, dcb, dcr;
      ToYCbCr(src, sy, scb, scr);
      ToYCbCr(dst, dy, dcb, dcr);
      // Luma from the source, both chroma components from the destination.
      dst = FromYCbCr(sy, dcb, dcr);
      return;
    }
    default:
      // Values outside the operation range leave dst unchanged; the rest go channel by channel
      // through Channel.
      if (op < vxlNormal || op >= kRenderOperationCount) {
        return;
      }
      dst.r = static_cast<uint8_t>(Channel(op, src.r, dst.r));
      dst.g = static_cast<uint8_t>(Channel(op, src.g, dst.g));
      dst.b = static_cast<uint8_t>(Channel(op, src.b, dst.b));
      return;
  }
}

}  // namespace vx
