// JPEG start search.
#include "imaging/formats/jpeg/JpegStreamScan.h"

#include "imaging/formats/common/StreamPosition.h"

namespace vx {

int64_t FindJpegSOI(TStream& Stream) {
  TStreamPositionKeeper keep(Stream);
  // The last start tested needs its two following bytes as well.
  uint8_t window[kJpegSOISearchLength + 2];
  const int64_t got = Stream.Read(window, sizeof window);
  for (int64_t i = 0; i + 2 < got; ++i) {
    if (window[i] == 0xFF && window[i + 1] == 0xD8 && window[i + 2] == 0xFF) {
      return keep.Position() + i;
    }
  }
  return -1;
}

}  // namespace vx
