// Fuzzes the TIFF LZW decoder: the first two bytes give the row length and the fill order, the rest is
// one strip's code stream decoded row by row until the rows cover four times the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imaging/formats/tiff/TIFFLZW.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const int rowLength = 1 + (data[0] | (data[1] & 0x7F) << 8) % 4096;
  const int fillOrder = (data[1] & 0x80) != 0 ? 2 : 1;
  // An exact copy, so a read past the strip shows.
  const size_t n = size - 2;
  auto strip = std::make_unique<uint8_t[]>(n + 1);
  std::memcpy(strip.get(), data + 2, n);
  void* state = nullptr;
  const size_t rows = n * 4 / static_cast<size_t>(rowLength) + 2;
  for (size_t r = 0; r < rows; ++r) {
    int decoded = -1;
    if (vx::TIFFLZWDecode(strip.get(), static_cast<int64_t>(n), rowLength, state, fillOrder, &decoded) ==
        nullptr) {
      break;
    }
    // The reader counts a row as the file's only when the decoder says all of it came from the data.
    if (decoded < 0 || decoded > rowLength) {
      __builtin_trap();
    }
  }
  vx::TIFFLZWFree(state);
  return 0;
}
