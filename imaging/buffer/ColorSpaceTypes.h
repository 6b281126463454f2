// Row layouts of colour conversions and the type of the process-wide row converter.
#pragma once

namespace vx {

// Pixel layouts of a converted row. The fixed underlying type matches the declaration the global
// settings make for the hook type.
enum TVxColorSpace : int {
  vxcmsRGB,       // 3 bytes R, G, B
  vxcmsBGR,       // 3 bytes B, G, R
  vxcmsCMYK,      // 4 bytes C, M, Y, K stored inverted (255 = no ink)
  vxcmsCMYK6,     // 6 bytes: C, M, Y, K ink values, 2 more bytes ignored
  vxcmsCIELab,    // 3 bytes L, a, b (a and b signed)
  vxcmsGray8,     // 1 byte
  vxcmsRGB48,     // 3 x 16-bit R, G, B, little-endian
  vxcmsRGB48_SE,  // 3 x 16-bit R, G, B, big-endian
  vxcmsYCBCR      // 3 bytes Y, Cb, Cr
};

// The image parameters of the file being read or written; defined by the format code.
class TIOParamsVals;

// Converts one row of ImageWidth pixels; IOParams may be null.
using TVxConvertColorFunction = void (*)(const void* InputScanline, TVxColorSpace InputColorSpace,
                                         void* OutputScanline, TVxColorSpace OutputColorSpace, int ImageWidth,
                                         TIOParamsVals* IOParams);

// The built-in row converter, the default value of the global settings' ConvertColorFunction.
void DefaultConvertColor(const void* InputScanline, TVxColorSpace InputColorSpace, void* OutputScanline,
                         TVxColorSpace OutputColorSpace, int ImageWidth, TIOParamsVals* IOParams);

}  // namespace vx
