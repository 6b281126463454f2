// Fuzzes each CCITT row decoder (modified Huffman, T.4 one- and two-dimensional, T.6): the first two
// bytes give the width, the fill order and the fill-bit option, the rest is one strip decoded row by row.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/formats/tiff/TIFFCCITT.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  const int width = 1 + (data[0] | (data[1] & 0x3F) << 8) % 5000;
  const int fillOrder = (data[1] & 0x80) != 0 ? 2 : 1;
  const bool eolWithFill = (data[1] & 0x40) != 0;
  const size_t n = size - 2;
  auto strip = std::make_unique<uint8_t[]>(n + 1);
  std::memcpy(strip.get(), data + 2, n);
  const auto length = static_cast<int64_t>(n);
  std::vector<uint8_t> row(static_cast<size_t>((width + 7) / 8));
  const int rows = 64;
  int64_t bytes = 0;
  for (int r = 0; r < rows && bytes < length; ++r) {
    bytes += vx::CCITTDecodeRowMH(row.data(), strip.get() + bytes, length - bytes, fillOrder, width);
  }
  int64_t pos = 0;
  for (int r = 0; r < rows && pos < length * 8; ++r) {
    pos = vx::CCITTDecodeRow1D(row.data(), strip.get(), length, fillOrder, pos, width);
  }
  std::vector<uint8_t> reference;
  pos = 0;
  for (int r = 0; r < rows && pos < length * 8; ++r) {
    pos =
        vx::CCITTDecodeRow2D(row.data(), strip.get(), length, eolWithFill, fillOrder, pos, reference, width);
  }
  return 0;
}
