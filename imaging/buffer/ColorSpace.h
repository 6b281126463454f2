// Conversions between RGB and CMYK, CIELab, HSL, grey and the row layouts the readers and writers meet.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/buffer/ColorSpaceTypes.h"
#include "imaging/buffer/PixelTypes.h"

namespace vx {

class TVxICC;

// Makes the process-wide CMYK and sRGB profiles and their two transforms on the first call (once, even
// when several threads ask at the same time); true when CMYK may go through the profiles. A failed
// attempt is not repeated.
bool LoadDefaultCMYKProfile();

// The two process-wide profiles, or null when LoadDefaultCMYKProfile failed.
const TVxICC* DefaultCMYKProfile();
const TVxICC* DefaultSRGBProfile();

// Inflates the built-in CMYK profile; empty when the packed bytes are damaged.
std::vector<uint8_t> InflateBuiltInCMYKProfile();

// CMYK is stored inverted (255 = no ink). Through the profiles when UseCMYKProfile is on and they
// load, by formulas otherwise.
TRGB CMYKToRGB(TCMYK Value);
TCMYK RGBToCMYK(TRGB Value);

// Converts Count pixels. With Weights, each destination channel d moves towards the converted value v
// by floor((v - d) * w / 2^18): 2^18 replaces the pixel, 0 leaves it.
void CMYKRowToBGR(const TCMYK* Source, TRGB* Dest, int64_t Count, const int32_t* Weights = nullptr);

// CIE formulas with the sRGB primaries and the D65 white point; l is L* x 2.55 truncated, a and b
// truncated.
TCIELab RGBToLab(TRGB Value);
TRGB LabToRGB(TCIELab Value);

// Hue, saturation and lightness in 0..1 from channels / 255; hue from the largest channel, red first.
void RGBToHSL(TRGB Value, double& H, double& S, double& L);
// H is wrapped by one into 0..1 and S and L clamped; channels are rounded and clamped.
TRGB HSLToRGB(double H, double S, double L);

// The global settings' hook, or DefaultConvertColor when none is set.
void ConvertColor(const void* InputScanline, TVxColorSpace InputColorSpace, void* OutputScanline,
                  TVxColorSpace OutputColorSpace, int ImageWidth, TIOParamsVals* IOParams);

// The three profiles of a parameter object. The format code that defines TIOParamsVals installs a
// getter so the row converter can reach them without depending on that code; OutputICCProfile is
// created on demand (the sRGB profile) by the getter.
struct TVxParamsProfiles {
  TVxICC* InputICCProfile = nullptr;
  TVxICC* DefaultICCProfile = nullptr;
  TVxICC* OutputICCProfile = nullptr;
};
using TVxParamsProfilesGetter = bool (*)(TIOParamsVals* IOParams, TVxParamsProfiles& Profiles);
void SetParamsProfilesGetter(TVxParamsProfilesGetter Getter);

// Packed colours: a TRGB as r in bits 16-23, g in 8-15, b in 0-7; a TCMYK as c, m, y, k from the
// lowest byte up.
inline uint32_t TRGBToPacked(TRGB c) {
  return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}
inline uint32_t TCMYKToPacked(TCMYK c) {
  return uint32_t{c.c} | (uint32_t{c.m} << 8) | (uint32_t{c.y} << 16) | (uint32_t{c.k} << 24);
}
inline uint32_t PackRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16) | (uint32_t{a} << 24);
}
inline uint32_t PackBGRA(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  return uint32_t{b} | (uint32_t{g} << 8) | (uint32_t{r} << 16) | (uint32_t{a} << 24);
}

// 1-bit expansion: the 24 bytes (eight BGR pixels, most significant bit first, set = white) of one
// byte value, from a table built once.
const uint8_t* OneBitToBGR(uint8_t Value);
// Expands Width pixels of a 1-bit row into BGR.
void OneBitRowToBGR(const uint8_t* Source, TRGB* Dest, int64_t Width);

}  // namespace vx
