// Fuzzes ICC profile parsing: profiles come embedded in photo files.
#include <cstddef>
#include <cstdint>

#include "imaging/buffer/ColorSpaceICC.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::TVxICC profile;
  profile.LoadFromBuffer(data, size);
  (void)profile.Description();
  (void)profile.IsValid();
  return 0;
}
