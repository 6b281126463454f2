// Pictures several test folders make: a 1-bit picture with its padding bits set, and a PNG far larger
// than any per-image limit that still takes only a few hundred kilobytes on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "imaging/buffer/TVxBitmap.h"
#include "tests/support/TempHome.h"

namespace vxtest {

// p0.png, p1.png and p2.png in Folder: red, lime and blue, Size ("320x240") each, made by ImageMagick;
// false when one could not be made.
inline bool WriteThreeColourPhotos(const std::filesystem::path& Folder, const std::string& Size) {
  const char* colours[] = {"red", "lime", "blue"};
  for (int i = 0; i < 3; ++i) {
    if (RunTool({"/usr/bin/convert", "-size", Size, std::string("xc:") + colours[i],
                 (Folder / ("p" + std::to_string(i) + ".png")).string()}) != 0) {
      return false;
    }
  }
  return true;
}

// Sets the bits after the last pixel of every row of a 1-bit picture: a writer must not let them reach
// the file, so a save of the picture before and after gives the same bytes.
inline void SetOneBitRowPadding(vx::TVxBitmap& Picture) {
  const int width = Picture.Width();
  if (width % 8 == 0) {
    return;  // no unused bits in the last byte of a row
  }
  for (int y = 0; y < Picture.Height(); ++y) {
    Picture.GetScanLine(y)[width / 8] |= static_cast<uint8_t>(0xFF >> (width % 8));
  }
}

// A valid 8-bit grey PNG of 20,000 x 20,000 mid-grey pixels, compressed a row at a time (Python's zlib);
// 0 when it was written.
inline int WriteHugeGreyPng(const std::filesystem::path& File) {
  return RunTool({"/usr/bin/python3", "-c", R"PY(
import sys, zlib, struct
w = h = 20000
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
z = zlib.compressobj(9)
row = b"\0" + b"\x80" * w
body = b"".join(z.compress(row) for _ in range(h)) + z.flush()
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0)) +
                               chunk(b"IDAT", body) + chunk(b"IEND", b""))
)PY",
                  File.string()});
}

}  // namespace vxtest
