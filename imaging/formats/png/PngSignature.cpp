// PNG signature test.
#include "imaging/formats/png/PngSignature.h"

#include <cstdint>

#include "imaging/formats/common/StreamPosition.h"

namespace vx {

// Only four of the eight signature bytes are compared, and the keeper restores the stream's
// position afterwards.
bool IsPNGStream(TStream& Stream) {
  TStreamPositionKeeper keep(Stream);
  uint8_t head[4];
  return Stream.Read(head, 4) == 4 && head[0] == 137 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
}

}  // namespace vx
