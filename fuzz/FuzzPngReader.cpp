// Fuzzes the PNG reader, which takes photos and watermark logos from anywhere.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/png/PngCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small images only, so the runs stay quick; the limit checks themselves are part of what is fuzzed.
  vx::SetMaxImagePixels(uint64_t{1} << 22);
  vx::TIOParamsVals params;
  // Bytes after the end chunk are ignored by the reader: the last one picks the native layout.
  params.SetIsNativePixelFormat(size > 0 && (data[size - 1] & 1) != 0);
  vx::TVxBitmap bitmap;
  std::atomic<bool> aborting{false};
  vx::TProgressRec progress;
  progress.Aborting = &aborting;
  vx::TVxMemStream stream(data, static_cast<int64_t>(size));
  vx::ReadPNGStream(stream, bitmap, params, false, progress);
  return 0;
}
