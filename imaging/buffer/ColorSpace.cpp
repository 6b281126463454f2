// Single-pixel and row conversions of CMYK, CIELab and HSL, and the process-wide CMYK profiles.
#include "imaging/buffer/ColorSpace.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "imaging/buffer/ColorSpaceCMYKProfileData.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"

namespace vx {

namespace {

// The two process-wide profiles; Usable is set only once both kept transforms exist.
struct TDefaultProfiles {
  TVxICC CMYK;
  TVxICC SRGB;
  bool Usable = false;
};

std::once_flag gProfilesOnce;

// A function-local static, so it is constructed on first use.
TDefaultProfiles& Profiles() {
  static TDefaultProfiles profiles;
  return profiles;
}

void MakeDefaultProfiles() {
  TDefaultProfiles& p = Profiles();
  std::vector<uint8_t> raw = InflateBuiltInCMYKProfile();
  if (raw.empty()) {
    return;
  }
  p.CMYK.LoadFromBuffer(raw.data(), raw.size());
  if (!p.CMYK.IsValid()) {
    return;
  }
  p.SRGB.Assign_sRGBProfile();
  const uint8_t cmyk[4] = {255, 255, 255, 255};
  const uint8_t bgr[3] = {255, 255, 255};
  uint8_t out[4] = {};
  // CMYK photos of 24 MP and more are read through the first: a precalculated grid, not the whole
  // pipeline per pixel. Writing CMYK keeps the whole pipeline: on a grid the inks strayed by up to 8
  // levels, where the black generation of the profile turns sharply.
  p.CMYK.Transform(p.SRGB, vxcmsCMYK, vxcmsBGR, 0, kVxICCPrecalculated, cmyk, out, 1);
  p.SRGB.Transform(p.CMYK, vxcmsBGR, vxcmsCMYK, 0, 0, bgr, out, 1);
  // Usable needs a valid CMYK profile and both kept transforms; any failure leaves it false for
  // the life of the process, since the maker runs only once.
  p.Usable = p.CMYK.IsValid() && p.CMYK.IsTransforming() && p.SRGB.IsTransforming();
}

// The setting is checked first, so with UseCMYKProfile off the profiles are never built.
bool UseProfiles() {
  return GetGlobalSettings().UseCMYKProfile() && LoadDefaultCMYKProfile();
}

// Inverted storage makes each channel the product of one ink and black: c = 0 (full cyan) with m =
// y = k = 255 gives red 0 and green and blue 255.
TRGB CMYKFormula(TCMYK v) {
  return TRGB{static_cast<uint8_t>(v.y * v.k / 255), static_cast<uint8_t>(v.m * v.k / 255),
              static_cast<uint8_t>(v.c * v.k / 255)};
}

// x ^ y through logarithms, as the formulas ask for non-integer exponents.
double PowLog(double x, double y) {
  // A base of zero or less gives 0 instead of a log error.
  return x <= 0.0 ? 0.0 : std::exp(y * std::log(x));
}

double LinearFromSRGB(uint8_t v) {
  double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : PowLog((c + 0.055) / 1.055, 2.4);
}

double LabF(double t) {
  return t > 0.008856 ? PowLog(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0;
}

double LabInverse(double f) {
  double cube = f * f * f;
  // 0.13793103448 is 16/116, the offset LabF adds on its linear part.
  return cube > 0.008856 ? cube : (f - 0.13793103448) / 7.787;
}

uint8_t SRGBFromLinear(double c) {
  c = c <= 0.0031308 ? 12.92 * c : 1.055 * PowLog(c, 1.0 / 2.4) - 0.055;
  return ClampByte(Round(c * 255.0));
}

// Truncates towards zero, then clamps: 130.7 gives 127, -3.9 gives -3.
int8_t SignedByte(double v) {
  return static_cast<int8_t>(std::clamp<int64_t>(Trunc(v), -128, 127));
}

// t is wrapped into 0..1 once, then the four pieces of the hue curve pick the channel value.
double HueChannel(double p, double q, double t) {
  if (t < 0.0) {
    t += 1.0;
  } else if (t > 1.0) {
    t -= 1.0;
  }
  if (6.0 * t < 1.0) {
    return p + (q - p) * 6.0 * t;
  }
  if (2.0 * t < 1.0) {
    return q;
  }
  if (3.0 * t < 2.0) {
    return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
  }
  return p;
}

// w is a fraction of 2^18 (262144): d = 100, v = 200, w = 131072 gives 150; flooring rounds down,
// so d = 200, v = 100, w = 1 gives 199.
uint8_t Blend(uint8_t d, uint8_t v, int32_t w) {
  return ClampByte(int64_t{d} + FloorDiv<int64_t>((int64_t{v} - d) * w, int64_t{1} << 18));
}

}  // namespace

std::vector<uint8_t> InflateBuiltInCMYKProfile() {
  // Inflates straight into a buffer of the expected size; an error or a short result gives an
  // empty vector.
  std::vector<uint8_t> raw(BuiltInCMYKProfileSize());
  uLongf len = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &len, BuiltInCMYKProfilePacked(),
                 static_cast<uLong>(BuiltInCMYKProfilePackedSize())) != Z_OK ||
      len != raw.size()) {
    return {};
  }
  return raw;
}

bool LoadDefaultCMYKProfile() {
  std::call_once(gProfilesOnce, MakeDefaultProfiles);
  return Profiles().Usable;
}

const TVxICC* DefaultCMYKProfile() {
  return LoadDefaultCMYKProfile() ? &Profiles().CMYK : nullptr;
}

const TVxICC* DefaultSRGBProfile() {
  return LoadDefaultCMYKProfile() ? &Profiles().SRGB : nullptr;
}

TRGB CMYKToRGB(TCMYK Value) {
  TRGB out{};
  if (UseProfiles() && Profiles().CMYK.TransformShared(vxcmsCMYK, vxcmsBGR, &Value, &out, 1)) {
    return out;
  }
  return CMYKFormula(Value);
}

TCMYK RGBToCMYK(TRGB Value) {
  TCMYK out{};
  if (UseProfiles() && Profiles().SRGB.TransformShared(vxcmsBGR, vxcmsCMYK, &Value, &out, 1)) {
    return out;
  }
  // On the formula path, k is the largest channel and each ink is channel * 255 / k: red 255, 0, 0
  // gives c 255, m 0, y 0, k 255, which CMYKFormula turns back into red.
  int k = std::max({Value.r, Value.g, Value.b});
  if (k == 0) {
    // Black has no channel to scale by, so the inks stay at 255 (none) and k goes to 0.
    return TCMYK{255, 255, 255, 0};
  }
  return TCMYK{static_cast<uint8_t>(Value.r * 255 / k), static_cast<uint8_t>(Value.g * 255 / k),
               static_cast<uint8_t>(Value.b * 255 / k), static_cast<uint8_t>(k)};
}

void CMYKRowToBGR(const TCMYK* Source, TRGB* Dest, int64_t Count, const int32_t* Weights) {
  if (Count <= 0) {
    return;
  }
  bool profiles = UseProfiles();
  // Without weights, the whole row goes through the profile in one call, or through the formula
  // pixel by pixel.
  if (Weights == nullptr) {
    if (profiles && Profiles().CMYK.TransformShared(vxcmsCMYK, vxcmsBGR, Source, Dest, Count)) {
      return;
    }
    for (int64_t i = 0; i < Count; ++i) {
      Dest[i] = CMYKFormula(Source[i]);
    }
    return;
  }
  constexpr int64_t kSlice = 1024;
  // With weights, slices of 1024 pixels are converted into this stack buffer and then blended into
  // Dest; each slice falls back to the formula on its own.
  std::array<TRGB, kSlice> converted;
  for (int64_t x = 0; x < Count; x += kSlice) {
    int64_t n = std::min(kSlice, Count - x);
    if (!profiles || !Profiles().CMYK.TransformShared(vxcmsCMYK, vxcmsBGR, Source + x, converted.data(), n)) {
      for (int64_t i = 0; i < n; ++i) {
        converted[i] = CMYKFormula(Source[x + i]);
      }
    }
    for (int64_t i = 0; i < n; ++i) {
      TRGB& d = Dest[x + i];
      const TRGB& v = converted[i];
      int32_t w = Weights[x + i];
      d = TRGB{Blend(d.b, v.b, w), Blend(d.g, v.g, w), Blend(d.r, v.r, w)};
    }
  }
}

TCIELab RGBToLab(TRGB Value) {
  double r = LinearFromSRGB(Value.r);
  double g = LinearFromSRGB(Value.g);
  double b = LinearFromSRGB(Value.b);
  // X and Z are divided by the D65 white so that white gives 1 in all three: 255, 255, 255 yields
  // L* 100, stored as 255.
  double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  double fx = LabF(x);
  double fy = LabF(y);
  double fz = LabF(z);
  // Below 0.008856 the linear form 903.3 * y replaces the cube root.
  double l = y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * y;
  TCIELab out;
  out.l = static_cast<uint8_t>(std::clamp<int64_t>(Trunc(l * 2.55), 0, 255));
  out.a = SignedByte(500.0 * (fx - fy));
  out.b = SignedByte(200.0 * (fy - fz));
  return out;
}

TRGB LabToRGB(TCIELab Value) {
  // 100 / 255 undoes the 2.55 scale of l.
  double l = Value.l * 0.39215686275;
  double fy = (l + 16.0) / 116.0;
  double fx = fy + Value.a / 500.0;
  double fz = fy - Value.b / 200.0;
  double x = LabInverse(fx) * 0.95047;
  double y = LabInverse(fy);
  double z = LabInverse(fz) * 1.08883;
  double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  double b = 0.0557 * x - 0.204 * y + 1.057 * z;
  return TRGB{SRGBFromLinear(b), SRGBFromLinear(g), SRGBFromLinear(r)};
}

void RGBToHSL(TRGB Value, double& H, double& S, double& L) {
  double r = Value.r / 255.0;
  double g = Value.g / 255.0;
  double b = Value.b / 255.0;
  double mx = std::max({r, g, b});
  double mn = std::min({r, g, b});
  L = (mx + mn) / 2.0;
  // Greys have no hue, so saturation and hue are 0.
  if (mx == mn) {
    S = 0.0;
    H = 0.0;
    return;
  }
  double d = mx - mn;
  S = L < 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
  // Ties go to red, then green; pure blue gives (r - g) / d + 4 = 4, so the hue is 4 / 6 = 0.667.
  if (mx == r) {
    H = (g - b) / d;
  } else if (mx == g) {
    H = (b - r) / d + 2.0;
  } else {
    H = (r - g) / d + 4.0;
  }
  H /= 6.0;
  if (H < 0.0) {
    H += 1.0;
  }
}

TRGB HSLToRGB(double H, double S, double L) {
  if (H < 0.0) {
    H += 1.0;
  } else if (H > 1.0) {
    H -= 1.0;
  }
  S = std::clamp(S, 0.0, 1.0);
  L = std::clamp(L, 0.0, 1.0);
  double r = L;
  double g = L;
  double b = L;
  // With S = 0 every channel is L.
  if (S != 0.0) {
    double q = L <= 0.5 ? L * (1.0 + S) : L + S - L * S;
    double p = 2.0 * L - q;
    r = HueChannel(p, q, H + 1.0 / 3.0);
    g = HueChannel(p, q, H);
    b = HueChannel(p, q, H - 1.0 / 3.0);
  }
  return TRGB{ClampByte(Round(b * 255.0)), ClampByte(Round(g * 255.0)), ClampByte(Round(r * 255.0))};
}

void ConvertColor(const void* InputScanline, TVxColorSpace InputColorSpace, void* OutputScanline,
                  TVxColorSpace OutputColorSpace, int ImageWidth, TIOParamsVals* IOParams) {
  TVxConvertColorFunction hook = GetGlobalSettings().ConvertColorFunction();
  if (hook == nullptr) {
    hook = &DefaultConvertColor;
  }
  hook(InputScanline, InputColorSpace, OutputScanline, OutputColorSpace, ImageWidth, IOParams);
}

const uint8_t* OneBitToBGR(uint8_t Value) {
  // A static local, built on the first call; the language serialises concurrent first calls. For
  // example, 0xA0 makes pixels 0 and 2 white.
  static const std::array<std::array<uint8_t, 24>, 256> table = [] {
    std::array<std::array<uint8_t, 24>, 256> t{};
    for (int v = 0; v < 256; ++v) {
      for (int bit = 0; bit < 8; ++bit) {
        uint8_t level = (v & (0x80 >> bit)) != 0 ? 255 : 0;
        t[v][bit * 3] = t[v][bit * 3 + 1] = t[v][bit * 3 + 2] = level;
      }
    }
    return t;
  }();
  return table[Value].data();
}

void OneBitRowToBGR(const uint8_t* Source, TRGB* Dest, int64_t Width) {
  if (Width <= 0) {
    return;
  }
  auto* out = reinterpret_cast<uint8_t*>(Dest);
  // Whole bytes are copied first, then the high bits of the last byte: width 10 copies 24 bytes
  // from Source[0] and 6 from Source[1].
  int64_t whole = Width / 8;
  for (int64_t i = 0; i < whole; ++i) {
    std::copy_n(OneBitToBGR(Source[i]), 24, out + i * 24);
  }
  int64_t rest = Width % 8;
  if (rest > 0) {
    std::copy_n(OneBitToBGR(Source[whole]), rest * 3, out + whole * 24);
  }
}

}  // namespace vx
