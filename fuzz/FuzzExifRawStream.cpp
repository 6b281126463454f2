// Fuzzes the EXIF search of camera-RAW streams: the header search, then the EXIF and both pictures read
// at the header found.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCodecSetup.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/metadata/ExifBlock.h"

namespace {

const bool kReady = vxfuzz::SetUpCodecs();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kReady;
  vx::TVxMemStream stream(data, static_cast<int64_t>(size));
  const int64_t offset = vx::FindTIFFHeader(stream);
  if (stream.Position() != 0 || offset < -1 || offset >= static_cast<int64_t>(size)) {
    __builtin_trap();
  }
  if (offset < 0) {
    return 0;
  }
  stream.SetPosition(offset);
  vx::TIOParamsVals params;
  if (!vx::ReadEXIFFromRawStream(stream, params) || stream.Position() != offset ||
      !params.EXIF_HasEXIFData()) {
    __builtin_trap();
  }
  return 0;
}
