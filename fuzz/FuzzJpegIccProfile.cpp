// Fuzzes the ICC chunk walk over JPEG markers: it must end, keep the stream position and join only
// sound chunk sets.
#include <cstddef>
#include <cstdint>

#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/jpeg/JpegCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::TVxMemStream stream(data, static_cast<int64_t>(size));
  const int64_t start = size > 3 ? 3 : 0;
  stream.SetPosition(start);
  vx::TIOParamsVals params;
  vx::ReadJpegICCProfile(stream, params);
  if (stream.Position() != start || params.InputICCProfile().RawLength() > size) {
    __builtin_trap();
  }
  return 0;
}
