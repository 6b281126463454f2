// Fuzzes the TIFF reader in parameters-only mode: the chain walk to the page asked for, its sub-IFD, every
// tag value and the EXIF and GPS sub-IFDs. The first byte chooses the page and the sub-IFD.
#include <cstddef>
#include <cstdint>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/tiff/TIFFReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  vx::TVxMemStream stream(data + 1, static_cast<int64_t>(size - 1));
  vx::TIOParamsVals params;
  params.SetImageIndex(data[0] & 3);
  params.SetTIFF_SubIndex((data[0] >> 2) & 1 ? (data[0] >> 3) & 3 : -1);
  std::atomic<bool> aborting{false};
  vx::TProgressRec progress;
  progress.Aborting = &aborting;
  vx::TVxBitmap bitmap;
  int pages = 0;
  vx::TTIFFReadOptions options;
  options.ParametersOnly = true;
  options.ExifBaseFromMain = (data[0] & 0x80) != 0;
  vx::ReadTIFFImage(bitmap, stream, pages, options, progress, &params);
  if (pages < 0 || pages > vx::kMaxTIFFChainLength || !bitmap.IsEmpty()) {
    __builtin_trap();
  }
  return 0;
}
