// Fuzzes the PSD reader: the merged image alone, then every layer. A file starts with "8BPS"; any other
// first byte is a switch byte in front of the file: bit 0 asks for the thumbnail, bit 1 reads the
// parameters only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/psd/PsdCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small images only: the header's sizes are checked against this limit before anything is allocated.
  vx::SetMaxImagePixels(uint64_t{1} << 20);
  uint8_t switches = 0;
  if (size > 0 && data[0] != '8') {
    switches = data[0];
    ++data;
    --size;
  }
  for (bool loadLayers : {false, true}) {
    vx::TVxMemStream stream(data, static_cast<int64_t>(size));
    vx::TVxBitmap bitmap;
    vx::TIOParamsVals params;
    params.SetIsNativePixelFormat(loadLayers);
    params.SetGetThumbnail((switches & 1) != 0);
    std::atomic<bool> aborting{false};
    vx::TProgressRec progress;
    progress.Aborting = &aborting;
    std::vector<vx::TPsdLayer> layers;
    vx::ReadPSD(stream, bitmap, params, &layers, loadLayers, progress, (switches & 2) != 0);
  }
  return 0;
}
