// Fuzzes the BMP reader (photos, logos and the placeholder picture come through it) and writes what it
// read back out, so every image it can produce also passes the writer. A file starts with "B"; any other
// first byte is a switch byte in front of the data: bit 0 reads without the file header (the data starts
// at the info header), bit 1 reads it as a resource, bit 2 reads the parameters only, bit 3 gives the
// data's size instead of taking the stream's.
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
  uint8_t switches = 0;
  if (size > 0 && data[0] != 'B') {
    switches = data[0];
    ++data;
    --size;
  }
  vx::TVxMemStream stream(data, static_cast<int64_t>(size));
  vx::TVxBitmap bitmap;
  vx::TIOParamsVals params;
  params.SetIsNativePixelFormat((size & 1) != 0);
  params.SetIsResource((switches & 2) != 0);
  std::atomic<bool> aborting{false};
  vx::TProgressRec rec;
  rec.Aborting = &aborting;
  const int64_t dataSize = (switches & 8) != 0 ? static_cast<int64_t>(size) - (switches >> 4) : 0;
  vx::ReadBMPStream(stream, bitmap, dataSize, (size & 2) != 0, (switches & 1) != 0, (switches & 4) != 0, rec,
                    params);
  if (!aborting && !bitmap.IsEmpty() && int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    vx::TMemoryStream out;
    vx::WriteBMPStream(out, bitmap, params, true, rec);
  }
  return 0;
}
