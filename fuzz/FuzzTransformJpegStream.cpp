// Fuzzes the lossless JPEG transform: the last byte chooses the transform, grey output, the marker copy
// and the EXIF refresh, the three before it a cut rectangle; the rest is the JPEG. A success must give
// a stream that starts with a JPEG start and that the transform takes again.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzCodecSetup.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/jpeg/JpegTransform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = vxfuzz::SetUpCodecs();
  (void)ready;
  vx::SetMaxImageBytes(uint64_t{64} << 20);
  if (size < 4) {
    return 0;
  }
  const uint8_t mode = data[size - 1];
  const int transform = 1 + mode % 8;
  const bool gray = (mode & 0x08) != 0;
  const int copy = (mode >> 4) % 3;
  const bool update = (mode & 0x40) != 0;
  const vx::TJpegCutRect cut{data[size - 4] / 4, data[size - 3] / 4, data[size - 4] / 4 + data[size - 2] / 2,
                             data[size - 3] / 4 + data[size - 2] / 3};
  vx::TVxMemStream input(data, static_cast<int64_t>(size - 4));
  vx::TMemoryStream output;
  if (!vx::TransformJpegStreams(input, output, transform, gray, update, cut, copy)) {
    return 0;
  }
  const uint8_t* out = output.Memory();
  if (output.Size() < 4 || out[0] != 0xFF || out[1] != 0xD8) {
    __builtin_trap();
  }
  // What the transform wrote, it reads again.
  output.SetPosition(0);
  vx::TMemoryStream again;
  if (!vx::TransformJpegStreams(output, again, vx::kJpegRotate180, false, false, {}, vx::kJpegCopyAll)) {
    __builtin_trap();
  }
  return 0;
}
