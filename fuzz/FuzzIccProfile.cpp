// Fuzzes ICC profile parsing and the transforms made from a profile: profiles come embedded in photo
// files. The first byte chooses the row layout the profile is taken to describe (bits 0-3), the intent
// (bits 4-5) and the precalculated grid (bit 6); the rest is the profile.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/buffer/ColorSpaceICC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const uint8_t switches = data[0];
  vx::TVxICC profile;
  profile.LoadFromBuffer(data + 1, size - 1);
  (void)profile.Description();
  if (!profile.IsValid()) {
    return 0;
  }
  static const vx::TVxColorSpace kLayouts[] = {vx::vxcmsRGB,   vx::vxcmsBGR,   vx::vxcmsCMYK,
                                               vx::vxcmsCMYK6, vx::vxcmsCIELab, vx::vxcmsGray8,
                                               vx::vxcmsRGB48, vx::vxcmsRGB48_SE, vx::vxcmsYCBCR};
  const vx::TVxColorSpace in = kLayouts[(switches & 15) % 9];
  const vx::TVxColorSpace out = (switches & 0x80) != 0 ? vx::vxcmsCMYK : vx::vxcmsBGR;
  vx::TVxICC srgb;
  srgb.Assign_sRGBProfile();
  constexpr int kWidth = 37;
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 8);
  for (size_t i = 0; i < row.size(); ++i) {
    row[i] = static_cast<uint8_t>(i * 53);
  }
  std::vector<uint8_t> result(static_cast<size_t>(kWidth) * 8);
  const int flags = (switches & 0x40) != 0 ? vx::kVxICCPrecalculated : 0;
  if (profile.Transform(srgb, in, out, (switches >> 4) & 3, flags, row.data(), result.data(), kWidth)) {
    (void)profile.TransformShared(in, out, row.data(), result.data(), kWidth);
  }
  return 0;
}
