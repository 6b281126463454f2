// Fuzzes the whole-file quarter turn of GIFs: the block walk, each frame's decode and encode; a turn to
// the right, back to the left and to the right again must give the first result byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/gif/GifTurn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vx::SetMaxImagePixels(uint64_t{1} << 22);
  const std::vector<uint8_t> in(data, data + size);
  std::vector<uint8_t> right, back, again;
  std::string reason;
  if (!vx::TurnGIFData(in, true, right, reason)) {
    return 0;
  }
  if (!vx::TurnGIFData(right, false, back, reason) || !vx::TurnGIFData(back, true, again, reason) ||
      again != right) {
    __builtin_trap();
  }
  return 0;
}
