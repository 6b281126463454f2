// Fuzzes the PNG reader, which takes photos and watermark logos from anywhere.
#include <zlib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/png/PngCodec.h"

namespace {

uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Mutations inside a chunk would nearly always die on its checksum; give most inputs right ones so the
// fuzzer gets past it into the chunk and row decoding.
void MendChecksums(std::vector<uint8_t>& Png) {
  size_t pos = 8;
  while (pos + 12 <= Png.size()) {
    const uint64_t length = Get32(&Png[pos]);
    if (length > Png.size() - pos - 12) {
      return;
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(0, &Png[pos + 4], static_cast<uInt>(length + 4)));
    for (int i = 0; i < 4; ++i) {
      Png[pos + 8 + length + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    }
    pos += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small images only, so the runs stay quick; the limit checks themselves are part of what is fuzzed.
  vx::SetMaxImagePixels(uint64_t{1} << 20);
  std::vector<uint8_t> png(data, data + size);
  // Bytes after the end chunk are ignored by the reader: the last one picks the native layout (bit 0)
  // and leaves the checksums as they came (bit 1).
  const uint8_t last = size > 0 ? data[size - 1] : 0;
  if ((last & 2) == 0) {
    MendChecksums(png);
  }
  vx::TIOParamsVals params;
  params.SetIsNativePixelFormat((last & 1) != 0);
  vx::TVxBitmap bitmap;
  std::atomic<bool> aborting{false};
  vx::TProgressRec progress;
  progress.Aborting = &aborting;
  vx::TVxMemStream stream(png.data(), static_cast<int64_t>(png.size()));
  vx::ReadPNGStream(stream, bitmap, params, false, progress);
  return 0;
}
