// Fuzzes the packed-DIB reader, which takes clipboard data from other programs.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imaging/buffer/BitmapDIB.h"
#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::TVxBitmap bitmap;
  vx::CopyDIBToBitmap(std::span<const uint8_t>(data, size), bitmap);
  return 0;
}
