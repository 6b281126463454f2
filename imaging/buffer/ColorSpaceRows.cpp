// The built-in row converter between the layouts of TVxColorSpace.
#include <algorithm>
#include <array>
#include <atomic>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"

namespace vx {

namespace {

// Process-wide getter that yields a file's profiles from its parameters. It is atomic so a setter
// on one thread and a row conversion on another do not race, and null turns the profile step off.
std::atomic<TVxParamsProfilesGetter> gParamsProfiles{nullptr};

// Step 1 and 2 of the row hook: through the file's own profile, when colour management is on.
bool ConvertThroughParamsProfile(const void* in, TVxColorSpace inFormat, void* out, TVxColorSpace outFormat,
                                 int width, TIOParamsVals* params) {
  // The getter is loaded once so the null test and the call below use the same pointer even if it
  // is replaced in between.
  TVxParamsProfilesGetter getter = gParamsProfiles.load();
  // Returning false sends the caller on to the built-in formulas. This happens with no parameters,
  // no getter, or colour management switched off.
  if (params == nullptr || getter == nullptr || !GetGlobalSettings().EnableCMS()) {
    return false;
  }
  TVxParamsProfiles profiles;
  if (!getter(params, profiles)) {
    return false;
  }
  // The input profile is kept when it is valid, or when there is no valid default to fall back to.
  // Otherwise the default takes its place: a null input with a valid default uses the default.
  TVxICC* source = profiles.InputICCProfile;
  bool noDefault = profiles.DefaultICCProfile == nullptr || !profiles.DefaultICCProfile->IsValid();
  if (source == nullptr || !(source->IsValid() || noDefault)) {
    source = profiles.DefaultICCProfile;
  }
  TVxICC* dest = profiles.OutputICCProfile;
  // Every condition must hold: a valid source not yet applied, a valid destination, and a source
  // that accepts inFormat. Otherwise the built-in formulas are used; if they hold, the Transform
  // result decides.
  if (source == nullptr || !source->IsValid() || source->IsApplied() || dest == nullptr || !dest->IsValid() ||
      !source->CheckTransform(inFormat)) {
    return false;
  }
  return source->Transform(*dest, inFormat, outFormat, 0, 0, in, out, width);
}

// The weights apply to R (byte 2), G and B, then the sum is divided by 100. With the default
// coefficients 21, 71 and 8, R=100, G=50, B=200 gives (2100+3550+1600)/100 = 72.
uint8_t Gray(const uint8_t* bgr, int rc, int gc, int bc) {
  return ClampByte(int64_t{(bgr[2] * rc + bgr[1] * gc + bgr[0] * bc) / 100});
}

// Trunc drops the fraction before ClampByte narrows the value to a byte.
uint8_t YCbCrChannel(double v) {
  return ClampByte(Trunc(v));
}

}  // namespace

// Later row conversions on any thread see the new getter; null disables the params-profile step.
void SetParamsProfilesGetter(TVxParamsProfilesGetter Getter) {
  gParamsProfiles.store(Getter);
}

void DefaultConvertColor(const void* InputScanline, TVxColorSpace InputColorSpace, void* OutputScanline,
                         TVxColorSpace OutputColorSpace, int ImageWidth, TIOParamsVals* IOParams) {
  // A non-positive width or a null row writes nothing.
  if (ImageWidth <= 0 || InputScanline == nullptr || OutputScanline == nullptr) {
    return;
  }
  // When the file's profiles convert the row, none of the formulas below run.
  if (ConvertThroughParamsProfile(InputScanline, InputColorSpace, OutputScanline, OutputColorSpace,
                                  ImageWidth, IOParams)) {
    return;
  }
  const auto* in = static_cast<const uint8_t*>(InputScanline);
  auto* out = static_cast<uint8_t*>(OutputScanline);
  // The count is 64-bit so offsets such as 6 * (x + i) cannot overflow int on wide rows.
  const int64_t n = ImageWidth;
  // Only conversions to BGR, or from BGR further down, are produced; any other pair leaves the
  // output untouched.
  if (OutputColorSpace == vxcmsBGR) {
    switch (InputColorSpace) {
      case vxcmsRGB:
        // Every pixel is read whole before it is written, so a row may be converted in place.
        for (int64_t i = 0; i < n; ++i) {
          const uint8_t r = in[3 * i];
          const uint8_t b = in[3 * i + 2];
          out[3 * i] = b;
          out[3 * i + 1] = in[3 * i + 1];
          out[3 * i + 2] = r;
        }
        return;
      case vxcmsBGR:
        std::copy(in, in + 3 * n, out);
        return;
      case vxcmsCMYK:
        // CMYK input is already in the stored, inverted form the row conversion takes.
        CMYKRowToBGR(reinterpret_cast<const TCMYK*>(in), reinterpret_cast<TRGB*>(out), n);
        return;
      case vxcmsCMYK6: {
        // Ink values become the stored (inverted) form and go through the row conversion in slices.
        constexpr int64_t kSlice = 512;
        std::array<TCMYK, kSlice> stored;
        // Slices of at most 512 pixels fit the stack buffer: 1300 pixels go as 512, 512 and 276,
        // and each slice writes at output pixel x.
        for (int64_t x = 0; x < n; x += kSlice) {
          int64_t count = std::min(kSlice, n - x);
          for (int64_t i = 0; i < count; ++i) {
            const uint8_t* p = in + 6 * (x + i);
            // Ink 0 becomes 255, the stored value for no ink. Bytes 4 and 5 of each input pixel
            // are not read.
            stored[i] = TCMYK{static_cast<uint8_t>(255 - p[0]), static_cast<uint8_t>(255 - p[1]),
                              static_cast<uint8_t>(255 - p[2]), static_cast<uint8_t>(255 - p[3])};
          }
          CMYKRowToBGR(stored.data(), reinterpret_cast<TRGB*>(out) + x, count);
        }
        return;
      }
      case vxcmsCIELab:
        for (int64_t i = 0; i < n; ++i) {
          // a and b bytes are reinterpreted as signed, so 200 becomes -56.
          TCIELab lab{in[3 * i], static_cast<int8_t>(in[3 * i + 1]), static_cast<int8_t>(in[3 * i + 2])};
          reinterpret_cast<TRGB*>(out)[i] = LabToRGB(lab);
        }
        return;
      case vxcmsGray8:
        for (int64_t i = 0; i < n; ++i) {
          out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = in[i];
        }
        return;
      case vxcmsRGB48:
      case vxcmsRGB48_SE: {
        // Words R, G, B: the high byte is the second of each little-endian word, the first when swapped.
        const int hi = InputColorSpace == vxcmsRGB48 ? 1 : 0;
        for (int64_t i = 0; i < n; ++i) {
          const uint8_t r = in[6 * i + hi];
          const uint8_t g = in[6 * i + 2 + hi];
          const uint8_t b = in[6 * i + 4 + hi];
          out[3 * i] = b;
          out[3 * i + 1] = g;
          out[3 * i + 2] = r;
        }
        return;
      }
      case vxcmsYCBCR:
        for (int64_t i = 0; i < n; ++i) {
          // Chroma is centred on 128, so Y=100, Cb=128, Cr=128 gives 100 in all three channels. R
          // goes to byte 2 and B to byte 0.
          double y = in[3 * i];
          double cb = in[3 * i + 1] - 128.0;
          double cr = in[3 * i + 2] - 128.0;
          out[3 * i + 2] = YCbCrChannel(y + 1.402 * cr);
          out[3 * i + 1] = YCbCrChannel(y - 0.34414 * cb - 0.71414 * cr);
          out[3 * i] = YCbCrChannel(y + 1.772 * cb);
        }
        return;
    }
    return;
  }
  // The remaining conversions start only from BGR; any other input is left unconverted.
  if (InputColorSpace != vxcmsBGR) {
    return;
  }
  const auto* bgr = reinterpret_cast<const TRGB*>(in);
  switch (OutputColorSpace) {
    case vxcmsCMYK:
      // One translation for the whole row when the profiles serve.
      if (GetGlobalSettings().UseCMYKProfile() && LoadDefaultCMYKProfile() &&
          DefaultSRGBProfile()->TransformShared(vxcmsBGR, vxcmsCMYK, in, out, n)) {
        return;
      }
      for (int64_t i = 0; i < n; ++i) {
        reinterpret_cast<TCMYK*>(out)[i] = RGBToCMYK(bgr[i]);
      }
      return;
    case vxcmsCIELab:
      for (int64_t i = 0; i < n; ++i) {
        reinterpret_cast<TCIELab*>(out)[i] = RGBToLab(bgr[i]);
      }
      return;
    case vxcmsGray8: {
      // The coefficients are read once per row so a concurrent settings change cannot mix two sets
      // within one row.
      const TVxGlobalSettings& s = GetGlobalSettings();
      int rc = s.RedToGrayCoef();
      int gc = s.GreenToGrayCoef();
      int bc = s.BlueToGrayCoef();
      for (int64_t i = 0; i < n; ++i) {
        out[i] = Gray(in + 3 * i, rc, gc, bc);
      }
      return;
    }
    // Other output layouts from BGR are not produced; the output row keeps its previous contents.
    default:
      return;
  }
}

}  // namespace vx
