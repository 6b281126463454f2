// Fuzzes the EXIF block of a JPEG APP1 segment: both passes of the TIFF reader over it, and a block
// built again from what was read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCodecSetup.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/metadata/ExifBlock.h"

namespace {

const bool kReady = vxfuzz::SetUpCodecs();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kReady;
  vx::TIOParamsVals params;
  if (!vx::ReadEXIFFromAPP1(data, size, params)) {
    return 0;
  }
  if (!params.EXIF_HasEXIFData()) {
    __builtin_trap();
  }
  std::vector<uint8_t> block;
  if (vx::BuildEXIFAPP1(params, block) && block.size() > vx::kMaxAPP1Data) {
    __builtin_trap();
  }
  vx::TIOParamsVals again;
  if (!block.empty() && !vx::ReadEXIFFromAPP1(block.data(), block.size(), again)) {
    __builtin_trap();
  }
  return 0;
}
