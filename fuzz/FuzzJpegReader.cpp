// Fuzzes the JPEG reader: a parameters-only read, then a full read at a scale chosen by the first byte; the
// second byte turns on what real callers ask for besides (bit 0 the EXIF thumbnail, bit 1 turning the
// picture upright, bit 2 colour management). Both bytes stay part of the stream: the start of image is
// looked for within the first 150 bytes.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/jpeg/JpegCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small images only: a header may claim 65,500 x 65,500 pixels, which is legal but slow to fill.
  vx::SetMaxImagePixels(uint64_t{4} << 20);
  vx::SetMaxImageBytes(uint64_t{64} << 20);
  const uint8_t mode = size > 0 ? data[0] : 0;
  // A stream that starts with its start-of-image marker has 0xD8 here: none of the switches below.
  const uint8_t switches = size > 1 ? data[1] : 0;
  vx::GetGlobalSettings().SetEnableCMS((switches & 4) != 0);
  for (bool paramsOnly : {true, false}) {
    vx::TVxMemStream stream(data, static_cast<int64_t>(size));
    vx::TVxBitmap bitmap;
    vx::TIOParamsVals params;
    params.SetJPEG_Scale(static_cast<vx::TIOJPEGScale>(mode % 5));
    params.SetWidth(mode);
    params.SetHeight(mode / 2);
    params.SetJPEG_GetExifThumbnail((switches & 1) != 0);
    params.SetJPEG_EnableAdjustOrientation((switches & 2) != 0);
    std::atomic<bool> aborting{false};
    vx::TProgressRec rec;
    rec.Aborting = &aborting;
    vx::TJpegReadOptions options;
    options.ParamsOnly = paramsOnly;
    options.NativePixelFormat = (mode & 0x10) != 0;
    options.InvertCMYK = (mode & 0x20) != 0;
    options.LinesToRead = (mode & 0x40) != 0 ? 3 : -1;
    const int lines = vx::ReadJpegStream(stream, bitmap, params, rec, options);
    // The thumbnail path returns 0 lines with the thumbnail in the bitmap.
    if (lines < 0 || (!paramsOnly && lines > std::max(bitmap.Height(), bitmap.Width()))) {
      __builtin_trap();
    }
  }
  return 0;
}
