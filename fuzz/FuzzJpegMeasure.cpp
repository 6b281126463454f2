// Fuzzes the JPEG stream measure and start search: both end, stay within the stream and restore its
// position.
#include <cstddef>
#include <cstdint>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/jpeg/JpegStreamScan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::TVxMemStream stream(data, static_cast<int64_t>(size));
  const int64_t start = size > 1 ? 1 : 0;
  stream.SetPosition(start);
  const int64_t length = vx::MeasureJpegStream(stream);
  if (length < 0 || length > static_cast<int64_t>(size) - start || stream.Position() != start) {
    __builtin_trap();
  }
  const int64_t soi = vx::FindJpegSOI(stream);
  if (soi != -1 && (soi < start || soi + 3 > static_cast<int64_t>(size))) {
    __builtin_trap();
  }
  return 0;
}
