// Fuzzes the CCITT encoders against the decoders: the first three bytes give the width, the coding and
// the fill order, the rest are the rows; every coding must give the rows back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/formats/common/Stream.h"
#include "imaging/formats/tiff/TIFFCCITT.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) {
    return 0;
  }
  const int width = 1 + (data[0] | (data[1] & 0x0F) << 8) % 3000;
  const int coding = data[2] & 3;
  const int fillOrder = (data[2] & 0x80) != 0 ? 2 : 1;
  const size_t rowBytes = static_cast<size_t>((width + 7) / 8);
  const size_t rows = std::min<size_t>(64, (size - 3 + rowBytes - 1) / rowBytes);
  // Rows cycle through the input, runs of equal bits stretched by the fourth byte so long runs occur too.
  std::vector<std::vector<uint8_t>> image(rows, std::vector<uint8_t>(rowBytes, 0));
  const size_t stretch = 1 + data[3] % 64;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t i = 0; i < rowBytes; ++i) {
      const size_t at = 3 + (r * rowBytes + i / stretch) % (size - 3);
      image[r][i] = stretch > 1 && (data[at] & 1) ? static_cast<uint8_t>(-(data[at] >> 7 & 1)) : data[at];
    }
    if (width % 8 != 0) {
      image[r][rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    }
  }

  vx::TMemoryStream out;
  bool failed = false;
  std::vector<uint8_t> reference;
  int bitCount = 0;
  uint8_t partial = 0;
  for (const auto& row : image) {
    switch (coding) {
      case 0:
        vx::CCITTEncodeRowMH(row.data(), width, out, fillOrder, failed);
        break;
      case 1:
        vx::CCITTEncodeRow1D(row.data(), width, out, fillOrder, failed, bitCount, partial);
        break;
      case 2:
        vx::CCITTEncodeRowT4_2D(row.data(), width, out, fillOrder, failed, reference, bitCount, partial);
        break;
      default:
        vx::CCITTEncodeRowT6(row.data(), width, out, fillOrder, failed, reference, bitCount, partial);
        break;
    }
  }
  if (coding == 1) {
    vx::CCITTEncodeRow1D(nullptr, width, out, fillOrder, failed, bitCount, partial);
  } else if (coding == 2) {
    vx::CCITTEncodeRowT4_2D(nullptr, width, out, fillOrder, failed, reference, bitCount, partial);
  } else if (coding == 3) {
    vx::CCITTEncodeRowT6(nullptr, width, out, fillOrder, failed, reference, bitCount, partial);
  }
  if (failed) {
    abort();
  }

  const uint8_t* strip = out.Memory();
  const int64_t length = out.Size();
  std::vector<uint8_t> decoded(rowBytes);
  std::vector<uint8_t> decodeReference;
  int64_t pos = 0;
  for (const auto& row : image) {
    if (coding == 0) {
      pos += vx::CCITTDecodeRowMH(decoded.data(), strip + pos, length - pos, fillOrder, width);
    } else if (coding == 1) {
      pos = vx::CCITTDecodeRow1D(decoded.data(), strip, length, fillOrder, pos, width);
    } else {
      pos =
          vx::CCITTDecodeRow2D(decoded.data(), strip, length, false, fillOrder, pos, decodeReference, width);
    }
    // The decoders give 1 for white, the encoders take 1 for black.
    for (size_t i = 0; i < rowBytes; ++i) {
      uint8_t mask = 0xFF;
      if (i + 1 == rowBytes && width % 8 != 0) {
        mask = static_cast<uint8_t>(0xFF << (8 - width % 8));
      }
      if (((decoded[i] ^ 0xFF) & mask) != (row[i] & mask)) {
        abort();
      }
    }
  }
  return 0;
}
