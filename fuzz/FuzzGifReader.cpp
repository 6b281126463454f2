// Fuzzes the GIF reader with its LZW decoder and the composition of animations up to a frame the input
// chooses, and writes small results back through the writer and encoder.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/gif/GifCodec.h"
#include "imaging/formats/io/IOParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::SetMaxImagePixels(uint64_t{1} << 22);
  vx::TVxMemStream stream(data, static_cast<int64_t>(size));
  vx::TVxBitmap bitmap;
  vx::TIOParamsVals params;
  params.SetGIF_LZWDecompFunc(&vx::GIFLZWDecode);
  params.SetGIF_LZWCompFunc(&vx::GIFLZWEncode);
  params.SetIsNativePixelFormat((size & 1) != 0);
  params.SetGIF_RAWLoad((size & 2) != 0);
  params.SetImageIndex(size > 0 ? data[size - 1] % 5 : 0);
  std::atomic<bool> aborting{false};
  vx::TProgressRec rec;
  rec.Aborting = &aborting;
  vx::ReadGIFComposed(stream, bitmap, rec, params);
  if (!aborting && !bitmap.IsEmpty() && int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    vx::TMemoryStream out;
    vx::WriteGIFStream(out, bitmap, params, rec);
  }
  return 0;
}
