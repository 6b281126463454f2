// Mirroring and canvas resize checked against numpy doing the same to the same raw pixels.
#include <filesystem>
#include <fstream>

#include "tests/imaging/buffer/PixelTestSupport.h"

namespace vxtest {

using namespace vx;

using BitmapNumpy = BufferTest;

namespace {

// Rows of the used bytes, top-down, as numpy reads them.
std::string RawRows(const TVxBitmap& b) {
  // The used bytes of each row, top-down with no row padding, match numpy's reshape. For example,
  // 37 RGB pixels give 111 bytes per row.
  std::vector<uint8_t> all = AllBytes(b);
  return std::string(all.begin(), all.end());
}

// The bits image is 29 wide, which packs into 4 bytes per row. unpackbits followed by [:, :29]
// drops the unused bits, and packbits refills them with zeros. For the canvas, ox = 5 and oy = -3,
// so source rows 3..19 land at columns 5..41.
const char* kScript = R"(
import sys
import numpy as np
d = sys.argv[1]
rgb = np.fromfile(d + '/rgb.raw', dtype=np.uint8).reshape(23, 37, 3)
np.ascontiguousarray(rgb[:, ::-1]).tofile(d + '/rgb_h.raw')
np.ascontiguousarray(rgb[::-1]).tofile(d + '/rgb_v.raw')
bits = np.unpackbits(np.fromfile(d + '/bits.raw', dtype=np.uint8).reshape(11, 4), axis=1)[:, :29]
np.packbits(bits[:, ::-1], axis=1).tofile(d + '/bits_h.raw')
# Canvas 47 x 17, centred both ways, background blue 0, green 255, red 128.
out = np.empty((17, 47, 3), dtype=np.uint8)
out[:] = (0, 255, 128)
ox, oy = (47 - 37) // 2, -((23 - 17) // 2)
out[0:17, ox:ox + 37] = rgb[-oy:-oy + 17, :]
out.tofile(d + '/rgb_canvas.raw')
)";

}  // namespace

TEST_F(BitmapNumpy, FlipsAndCanvasResizeMatchNumpy) {
  TVxBitmap rgb(37, 23, vx24RGB);
  TVxBitmap bits(29, 11, vx1g);
  FillRandom(rgb, 301);
  FillRandom(bits, 302);
  std::filesystem::path dir = tmp_.Path();
  WriteFile(dir / "rgb.raw", RawRows(rgb));
  WriteFile(dir / "bits.raw", RawRows(bits));
  std::string out;
  // A nonzero exit from python3 fails the test and prints the tool's output.
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c", kScript, dir.string()}, &out), 0) << out;

  TVxBitmap h;
  h.Assign(rgb);
  FlipBitmap(h, fdHorizontal);
  EXPECT_EQ(RawRows(h), ReadFile(dir / "rgb_h.raw"));
  TVxBitmap v;
  v.Assign(rgb);
  FlipBitmap(v, fdVertical);
  EXPECT_EQ(RawRows(v), ReadFile(dir / "rgb_v.raw"));
  FlipBitmap(bits, fdHorizontal);
  EXPECT_EQ(RawRows(bits), ReadFile(dir / "bits_h.raw"));
  // TColor 0x00FF80: red 128, green 255, blue 0.
  rgb.Resize(47, 17, 0x00FF80, 255, vxhCenter, vxvCenter);
  EXPECT_EQ(RawRows(rgb), ReadFile(dir / "rgb_canvas.raw"));
}

}  // namespace vxtest
