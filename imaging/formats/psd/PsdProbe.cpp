// PSD content test.
#include "imaging/formats/psd/PsdProbe.h"

#include <cstdint>
#include <cstring>

#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/StreamPosition.h"

namespace vx {

bool ProbePSD(TStream& Stream) {
  TStreamPositionKeeper keep(Stream);
  // Signature, version, 6 reserved bytes, channels, height, width, depth, colour mode.
  uint8_t head[26];
  if (Stream.Read(head, sizeof head) != sizeof head || std::memcmp(head, "8BPS", 4) != 0) {
    return false;
  }
  const uint16_t channels = GetBE16(head + 12);
  const uint16_t depth = GetBE16(head + 22);
  return GetBE16(head + 4) == 1 && channels >= 1 && channels <= 24 && depth >= 1 && depth <= 16 &&
         GetBE16(head + 24) <= 9;
}

}  // namespace vx
