// Fuzzes the camera-RAW bridge's reading of what a plug-in hands back: sizes, pixel format, pixel data or
// an encoded picture, parameters, and the file's own TIFF metadata, all chosen by the input through the
// harness's own plug-in (plugin/FuzzRawPlugin.c, which says how it reads the input). The first byte
// chooses the bridge's switches: bit 0 a preview (parameters only), bit 1 the thumbnail, bit 2 turning the
// picture upright, bit 3 the native pixel format.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzCodecSetup.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/raw/RawPlugin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fileType = [] {
    // The registry first: a plug-in's formats join it, and encoded pictures are detected through it.
    vx::RegisterDefaultFileFormats();
    vxfuzz::SetUpCodecs();
    const int type = vx::LoadIOPlugin(VX_FUZZ_RAW_PLUGIN);
    if (type == 0) {
      std::abort();  // the harness is useless without its plug-in
    }
    return type;
  }();
  vx::SetMaxImagePixels(uint64_t{1} << 16);
  const uint8_t switches = size > 0 ? data[0] : 0;
  vx::TVxMemStream stream(data, static_cast<int64_t>(size));
  vx::TVxBitmap bitmap;
  vx::TIOParamsVals params;
  params.SetFileType(fileType);
  params.SetGetThumbnail((switches & 2) != 0);
  params.SetEnableAdjustOrientation((switches & 4) != 0);
  params.SetIsNativePixelFormat((switches & 8) != 0);
  std::atomic<bool> aborting{false};
  vx::TProgressRec progress;
  progress.Aborting = &aborting;
  vx::PluginReadImage(stream, bitmap, params, progress, (switches & 1) != 0);
  return 0;
}
