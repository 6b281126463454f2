// Fuzzes the CRW heap parser, previews measured and decoded by the program's JPEG reader.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCodecSetup.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/raw/CrwParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = vxfuzz::SetUpCodecs();
  (void)ready;
  vx::TVxMemStream stream(data, static_cast<int64_t>(size));
  vx::TIOParamsVals params;
  vx::ParseCRW(stream, params);
  return 0;
}
