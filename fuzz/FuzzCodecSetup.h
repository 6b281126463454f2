// What the harnesses that decode embedded pictures need first: the program's codecs, and a per-image
// limit low enough that a frame header cannot ask for gigabytes.
#pragma once

#include <cstdint>

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/io/FormatCodec.h"

namespace vxfuzz {

inline bool SetUpCodecs() {
  vx::RegisterBuiltInFormatCodecs();
  vx::SetMaxImagePixels(uint64_t{1} << 22);
  return true;
}

}  // namespace vxfuzz
