// Fuzzes the TIFF load: the first byte chooses the page (bits 0-1), the first sub-IFD (bit 2), a single tile
// (bit 3; bit 4 its number), turning the picture upright (bit 5) and the native pixel format (bit 7); the
// rest is the file.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/tiff/TIFFCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    vx::RegisterTIFFCodec();
    return true;
  }();
  (void)registered;
  if (size < 1) {
    return 0;
  }
  // Small images only: sizes are checked against these limits before anything is allocated.
  vx::SetMaxImagePixels(uint64_t{1} << 20);
  vx::SetMaxImageBytes(uint64_t{1} << 26);
  vx::TVxMemStream stream(data + 1, static_cast<int64_t>(size - 1));
  vx::TVxBitmap bitmap;
  vx::TIOParamsVals params;
  params.SetTIFF_ImageIndex(data[0] & 3);
  params.SetTIFF_SubIndex((data[0] & 4) != 0 ? 0 : -1);
  params.SetTIFF_GetTile((data[0] & 8) != 0 ? (data[0] >> 4) & 1 : -1);
  params.SetTIFF_EnableAdjustOrientation((data[0] & 0x20) != 0);
  params.SetIsNativePixelFormat((data[0] & 0x80) != 0);
  std::atomic<bool> aborting{false};
  vx::TProgressRec progress;
  progress.Aborting = &aborting;
  vx::ReadTIFFStream(stream, bitmap, params, progress, false);
  return 0;
}
