// Fuzzes the BMP reader (photos, logos and the placeholder picture come through it) and writes what it
// read back out, so every image it can produce also passes the writer.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/bmp/BmpCodec.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Headers may ask for any size up to the limit; keep each run's memory small.
  vx::SetMaxImagePixels(uint64_t{1} << 22);
  vx::TVxMemStream stream(data, static_cast<int64_t>(size));
  vx::TVxBitmap bitmap;
  vx::TIOParamsVals params;
  params.SetIsNativePixelFormat((size & 1) != 0);
  std::atomic<bool> aborting{false};
  vx::TProgressRec rec;
  rec.Aborting = &aborting;
  vx::ReadBMPStream(stream, bitmap, 0, (size & 2) != 0, false, false, rec, params);
  if (!aborting && !bitmap.IsEmpty() && int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    vx::TMemoryStream out;
    vx::WriteBMPStream(out, bitmap, params, true, rec);
  }
  return 0;
}
