// Fuzzes content detection, which reads the first bytes of every file the thumbnail view lists, and the
// TIFF chain walk under it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatDetection.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/tiff/TIFFContainer.h"
#include "imaging/formats/tiff/TIFFProbe.h"

namespace {

// The start-up table and a plug-in whose content test reads the stream as a real one would.
const bool kRegistryReady = [] {
  vx::RegisterDefaultFileFormats();
  vx::TVxFileFormatInfo plugin;
  plugin.FileType = vx::kPluginFileTypeBase;
  plugin.Extensions = "NEF";
  plugin.TryFunction = [](vx::TStream& Stream, int) {
    uint8_t head[16];
    return Stream.Read(head, sizeof head) == sizeof head && head[15] == 0x5A;
  };
  vx::RegisterFileFormat(plugin);
  vx::SealFormatRegistry();
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kRegistryReady;
  vx::TVxMemStream stream(data, static_cast<int64_t>(size));
  // From the start and from inside the data: the position must come back either way.
  for (int64_t start : {int64_t{0}, std::min<int64_t>(static_cast<int64_t>(size), 3)}) {
    stream.SetPosition(start);
    const int format = vx::DetectStreamFormat(stream);
    const bool raw = vx::ProbeRawTIFF(stream);
    if (stream.Position() != start || format < 0 || (raw && format == vx::kTIFFFileType)) {
      __builtin_trap();
    }
  }
  // The whole chain, counted, as the TIFF reader walks it.
  vx::TTIFFEnv env;
  env.Stream = &stream;
  vx::TTIFFHeader header;
  if (vx::ReadTIFFHeader(env, header)) {
    vx::WalkTIFFChain(env, header.PosIFD, -1, false);
  }
  return 0;
}
