// BMP reader: every depth and header against netpbm, run-length files against ImageMagick, the header
// fields, and a table of hostile files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/bmp/BmpCodec.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/common/FileStream.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"
#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

using vx::TRGB;

// Reads one BMP held in memory into bitmap and params. Failed() then reports whether the abort
// flag handed to the reader through Progress() was raised, which is how these tests see a refused
// file.
struct BmpRead : CodecRun {
  void Bytes(const std::vector<uint8_t>& Data, bool NoAlpha = false) {
    vx::TVxMemStream mem(Data.data(), static_cast<int64_t>(Data.size()));
    vx::TProgressRec rec = Progress();
    vx::ReadBMPStream(mem, bitmap, 0, NoAlpha, false, false, rec, *params);
  }
  void File(const std::filesystem::path& Path, bool NoAlpha = false) { Bytes(ReadBytes(Path), NoAlpha); }
};

// A Windows BMP of the given header fields, colour table and pixel bytes; header sizes above 40 are
// padded with zeros.
std::vector<uint8_t> MakeBmp(int32_t Width, int32_t Height, int Bits, uint32_t Compression,
                             const std::vector<uint8_t>& Table, const std::vector<uint8_t>& Pixels,
                             uint32_t HeaderSize = 40, uint32_t ColorsUsed = 0) {
  // The info header starts as HeaderSize zero bytes. Only size, width, height, planes (1), bit
  // count, compression, image size and colours used are filled in, so resolution and colours
  // important stay 0 unless a test patches them.
  std::vector<uint8_t> info(HeaderSize, 0);
  vx::PutLE32(info.data(), HeaderSize);
  vx::PutLE32(info.data() + 4, static_cast<uint32_t>(Width));
  vx::PutLE32(info.data() + 8, static_cast<uint32_t>(Height));
  vx::PutLE16(info.data() + 12, 1);
  vx::PutLE16(info.data() + 14, static_cast<uint16_t>(Bits));
  vx::PutLE32(info.data() + 16, Compression);
  vx::PutLE32(info.data() + 20, static_cast<uint32_t>(Pixels.size()));
  vx::PutLE32(info.data() + 32, ColorsUsed);
  // Pixel data starts after the 14-byte file header, the info header and the table. With a 40-byte
  // header and a 4-byte table, the offset is 58.
  const auto offset = static_cast<uint32_t>(14 + info.size() + Table.size());
  std::vector<uint8_t> out = {'B', 'M'};
  out.resize(14);
  // File size goes at byte 2 and the data offset at byte 10; bytes 6 to 9 stay zero.
  vx::PutLE32(out.data() + 2, offset + static_cast<uint32_t>(Pixels.size()));
  vx::PutLE32(out.data() + 10, offset);
  // &info is a non-const pointer while the other two are const, so the cast gives the braced list
  // one element type. Parts are appended in file order: header, table, pixels.
  for (const std::vector<uint8_t>* part :
       {static_cast<const std::vector<uint8_t>*>(&info), &Table, &Pixels}) {
    for (uint8_t b : *part) {
      out.push_back(b);
    }
  }
  return out;
}

class BmpReaderTest : public ::testing::Test {
 protected:
  TempDir dir;
};

// Each case makes a 13x7 plasma picture with ImageMagick, reads it twice (native format off and
// on, alpha ignored), and compares the pixels with bmptopnm's output.
TEST_F(BmpReaderTest, EveryDepthAndHeaderEqualsNetpbm) {
  struct Case {
    const char* name;
    const char* options;
    int bits;
    vx::TIOBMPVersion version;
  };
  const Case cases[] = {
      {"bilevel", "-type bilevel BMP3:", 1, vx::ioBMP_BM3},
      {"sixteen", "-colors 16 BMP3:", 4, vx::ioBMP_BM3},
      {"palette", "-compress none -type palette BMP3:", 8, vx::ioBMP_BM3},
      {"truecolour", "-type truecolor BMP3:", 24, vx::ioBMP_BM3},
      {"os2core", "-type truecolor BMP2:", 24, vx::ioBMP_BMOS2V1},
      {"rgb565", "-define bmp:subtype=RGB565 BMP:", 16, vx::ioBMP_BM},
      {"rgb555", "-define bmp:subtype=RGB555 BMP:", 16, vx::ioBMP_BM},
      {"argb", "-alpha set -channel A -fx '0.5+0.4*sin(i)' +channel BMP:", 32, vx::ioBMP_BM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string options = c.options;
    // The last word of options is the output format prefix, glued to the path with no space. For
    // "-type bilevel BMP3:", prefix is "BMP3:" and options become "-type bilevel ".
    const std::string prefix = options.substr(options.rfind(' ') + 1);
    options.erase(options.rfind(' ') + 1);
    const auto out = dir.Path() / (std::string(c.name) + ".bmp");
    ASSERT_EQ(Shell("/usr/bin/convert -seed 1 -size 13x7 plasma:fractal " + options + prefix + out.string()),
              0);
    for (const bool native : {false, true}) {
      BmpRead r;
      r.params->SetIsNativePixelFormat(native);
      r.File(out, true);
      ASSERT_FALSE(r.Failed());
      RawImage expected = NetpbmPixels("/usr/bin/bmptopnm " + out.string());
      if (c.bits == 16) {
        // netpbm stretches a 5- or 6-bit field to 0..255; the field itself sits in the high bits here.
        const bool six = std::string(c.name) == "rgb565";
        for (size_t i = 0; i < expected.pixels.size(); ++i) {
          const int bits = six && i % 3 == 1 ? 6 : 5;
          // i % 3 == 1 is green, the 6-bit field of 5-6-5. For netpbm's 255: 5 bits gives
          // (255*31+127)/255 = 31, shifted to 248; 6 bits gives 63, shifted to 252.
          const int field = (expected.pixels[i] * ((1 << bits) - 1) + 127) / 255;
          expected.pixels[i] = static_cast<uint8_t>(field << (8 - bits));
        }
      }
      EXPECT_TRUE(SameImage(r.bitmap, expected));
      EXPECT_EQ(r.params->BMP_Version(), c.version);
      EXPECT_EQ(r.params->BMP_Compression(), vx::ioBMP_UNCOMPRESSED);
      EXPECT_EQ(r.params->ImageCount(), 1);
      // One bit always loads as vx1g. 4 and 8 bits keep a palette (vx8p) only with the native
      // format; everything else is 24-bit RGB.
      const vx::TVxPixelFormat format = c.bits == 1                              ? vx::vx1g
                                        : native && (c.bits == 4 || c.bits == 8) ? vx::vx8p
                                                                                 : vx::vx24RGB;
      EXPECT_EQ(r.bitmap.PixelFormat(), format);
    }
  }
}

TEST_F(BmpReaderTest, TopDownRowsAndAlphaFollowTheImage) {
  // The same 32-bit pixels stored bottom-up and top-down (negative height) read the same, alpha included.
  const int w = 3;
  const int h = 2;
  // Bytes are blue, green, red, alpha. Three pixels of 4 bytes make a 12-byte row with no padding.
  // In a bottom-up file the bottom row comes first.
  std::vector<uint8_t> top = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255};
  std::vector<uint8_t> bottom = {1, 2, 3, 7, 4, 5, 6, 9, 7, 8, 9, 255};
  std::vector<uint8_t> bottomUp = bottom;
  bottomUp.insert(bottomUp.end(), top.begin(), top.end());
  std::vector<uint8_t> topDown = top;
  topDown.insert(topDown.end(), bottom.begin(), bottom.end());
  for (const bool flipped : {false, true}) {
    BmpRead r;
    r.Bytes(MakeBmp(w, flipped ? -h : h, 32, 0, {}, flipped ? topDown : bottomUp));
    ASSERT_FALSE(r.Failed());
    ASSERT_TRUE(r.bitmap.HasAlphaChannel());
    // Pixel (1,0) is stored as 40, 50, 60, 128, so it reads red 60, green 50, blue 40, alpha 128.
    EXPECT_EQ(OurPixel(r.bitmap, 1, 0), (std::array<uint8_t, 4>{60, 50, 40, 128}));
    EXPECT_EQ(OurPixel(r.bitmap, 0, 1), (std::array<uint8_t, 4>{3, 2, 1, 7}));
  }
  // Fourth bytes all 0 (or all 255) are no transparency; NoAlpha never makes one.
  BmpRead zero;
  zero.Bytes(MakeBmp(1, 1, 32, 0, {}, {1, 2, 3, 0}));
  EXPECT_FALSE(zero.bitmap.HasAlphaChannel());
  BmpRead off;
  off.Bytes(MakeBmp(w, h, 32, 0, {}, bottomUp), true);
  EXPECT_FALSE(off.bitmap.HasAlphaChannel());
}

TEST_F(BmpReaderTest, BitFieldsOneBitAndPaletteFacts) {
  // 5-6-5 white is 248, 252, 248; plain 16 bits are 5-5-5.
  const std::vector<uint8_t> masks565 = {0x00, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  BmpRead r565;
  r565.Bytes(MakeBmp(1, 1, 16, 3, masks565, {0xFF, 0xFF, 0, 0}));
  EXPECT_EQ(OurPixel(r565.bitmap, 0, 0), (std::array<uint8_t, 4>{248, 252, 248, 255}));
  BmpRead r555;
  // With compression 0, the pixel 0x7FFF is read as 5-5-5, so all three channels become 31<<3 =
  // 248.
  r555.Bytes(MakeBmp(1, 1, 16, 0, {}, {0xFF, 0x7F, 0, 0}));
  EXPECT_EQ(OurPixel(r555.bitmap, 0, 0), (std::array<uint8_t, 4>{248, 248, 248, 255}));
  // Masks of any shape: one bit, all 32 bits, none at all.
  for (const uint32_t m : {0x1u, 0xFFFFFFFFu, 0x0u, 0x80000000u}) {
    std::vector<uint8_t> masks(12, 0);
    for (int i = 0; i < 3; ++i) {
      vx::PutLE32(masks.data() + 4 * i, m);
    }
    BmpRead r;
    r.Bytes(MakeBmp(2, 1, 32, 3, masks, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    EXPECT_FALSE(r.Failed()) << m;
  }
  // A 1-bit file with white first loads with 0 = black.
  BmpRead bw;
  // The table holds white first, then black. Nine 1-bit pixels are padded to a 4-byte row: 0xFF
  // gives pixels 0 to 7 index 1 (black), and 0x00 gives pixel 8 index 0 (white). Pixel 0 reading
  // false and pixel 8 true shows vx1g follows the colour, not the index.
  bw.Bytes(MakeBmp(9, 1, 1, 0, {255, 255, 255, 0, 0, 0, 0, 0}, {0xFF, 0x00, 0, 0}));
  EXPECT_EQ(bw.bitmap.PixelFormat(), vx::vx1g);
  EXPECT_FALSE(bw.bitmap.Pixels_vx1g(0, 0));
  EXPECT_TRUE(bw.bitmap.Pixels_vx1g(8, 0));
  // A palette after a 124-byte header is read from right after it; an index past it reads black.
  BmpRead v5;
  // The header is 124 bytes with one colour used. Entry 9, 8, 7 is blue, green, red, so it reads
  // 7, 8, 9. Pixel 1 uses index 200, beyond that single entry.
  v5.Bytes(MakeBmp(2, 1, 8, 0, {9, 8, 7, 0}, {0, 200, 0, 0}, 124, 1));
  EXPECT_EQ(OurPixel(v5.bitmap, 0, 0), (std::array<uint8_t, 4>{7, 8, 9, 255}));
  EXPECT_EQ(OurPixel(v5.bitmap, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(v5.params->ColorMapCount(), 1);
  // Resolution in pixels per metre.
  std::vector<uint8_t> dpi = MakeBmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
  // Byte 14 + 24 is the horizontal resolution. 3780 pixels per metre × 0.0254 ≈ 96.01, which gives
  // 96 dpi. The vertical field stays 0 and so falls back to the default.
  vx::PutLE32(dpi.data() + 14 + 24, 3780);
  BmpRead rd;
  rd.Bytes(dpi);
  EXPECT_EQ(rd.params->DpiX(), 96);
  EXPECT_EQ(rd.params->DpiY(), vx::GetGlobalSettings().DefaultDPIY());
}

TEST_F(BmpReaderTest, RunLengthFilesWithDeltasEqualImageMagick) {
  // The script writes rle8-deltas.bmp and rle4-deltas.bmp, 23x9 each, into the temp dir.
  ASSERT_EQ(Shell("/usr/bin/python3 " + (SourceDir() / "tests/fixtures/bmp/make-rle.py").string() + " " +
                  dir.Path().string()),
            0);
  for (const char* name : {"rle8-deltas", "rle4-deltas"}) {
    SCOPED_TRACE(name);
    const auto file = dir.Path() / (std::string(name) + ".bmp");
    for (const bool native : {false, true}) {
      BmpRead r;
      r.params->SetIsNativePixelFormat(native);
      r.File(file);
      ASSERT_FALSE(r.Failed());
      EXPECT_EQ(r.params->BMP_Compression(), vx::ioBMP_RLE);
      EXPECT_TRUE(SameImage(r.bitmap, MagickPixels(file, 23, 9)));
    }
  }
  // ImageMagick's own RLE8 output, whose runs pass the row end.
  const auto im = dir.Path() / "im-rle8.bmp";
  // Unlike the palette case above, there is no "-compress none" here, and the check below expects
  // ImageMagick to have run-length coded the file.
  ASSERT_EQ(Shell("/usr/bin/convert -seed 1 -size 13x7 plasma:fractal -type palette BMP3:" + im.string()), 0);
  BmpRead r;
  r.File(im);
  EXPECT_EQ(r.params->BMP_Compression(), vx::ioBMP_RLE);
  EXPECT_TRUE(SameImage(r.bitmap, MagickPixels(im, 13, 7)));
}

// Hostile headers: each is refused or read within the image, under the sanitizers, quickly.
TEST_F(BmpReaderTest, HostileFilesAreRefusedOrReadInsideTheImage) {
  const std::vector<uint8_t> rgb = {1, 2, 3, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool refused;
  };
  // Cases marked refused must fail and leave an empty bitmap. The rest only have to finish, with
  // each of their prefixes.
  std::vector<Case> cases = {
      {"not a BMP", {'B', 'A', 0, 0}, true},
      {"only the file header", {'B', 'M', 60, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}, true},
      {"height INT_MIN", MakeBmp(1, INT_MIN, 24, 0, {}, rgb), true},
      {"negative width", MakeBmp(-5, 1, 24, 0, {}, rgb), true},
      {"zero bits per pixel", MakeBmp(1, 1, 0, 0, {}, rgb), true},
      {"width x height past the pixel limit", MakeBmp(INT_MAX, INT_MAX, 24, 0, {}, rgb), true},
      {"row length overflowing 32 bits", MakeBmp(0x7FFFFFFF, 2, 32, 0, {}, rgb), true},
      {"1 x 1 claiming 256 colours, holding none", MakeBmp(1, 1, 8, 0, {}, {}, 40, 256), false},
      {"colours used 2^32-1", MakeBmp(1, 1, 8, 0, {}, {0, 0, 0, 0}, 40, 0xFFFFFFFF), false},
      {"data offset past the end",
       [&] {
         auto b = MakeBmp(4, 4, 24, 0, {}, rgb);
         // Byte 10 is the pixel data offset, pointed far past the file's end.
         vx::PutLE32(b.data() + 10, 0xFFFFFFF0);
         return b;
       }(),
       false},
      {"header size 2^32-1",
       [&] {
         auto b = MakeBmp(4, 4, 24, 0, {}, rgb);
         // Byte 14 is the info header's own size field.
         vx::PutLE32(b.data() + 14, 0xFFFFFFFF);
         return b;
       }(),
       false},
      {"truncated 24-bit rows", MakeBmp(300, 300, 24, 0, {}, rgb), false},
      {"RLE8 delta far past the right and top", MakeBmp(4, 4, 8, 1, {}, {0, 2, 255, 255, 3, 9, 0, 1}), false},
      {"RLE8 run past the row end", MakeBmp(4, 2, 8, 1, {}, {255, 7, 255, 7, 0, 0, 200, 1, 0, 1}), false},
      {"RLE4 literal longer than the data", MakeBmp(4, 4, 4, 2, {}, {0, 200, 0x12}), false},
      {"RLE line ends past the last row", MakeBmp(2, 2, 8, 1, {}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}), false},
      {"RLE on a top-down file", MakeBmp(3, -3, 8, 1, {}, {3, 1, 0, 0, 3, 2, 0, 2, 1, 1, 1, 5, 0, 1}), false},
      {"16-bit bit fields missing their masks", MakeBmp(1, 1, 16, 3, {}, {}), false},
      {"unsupported depth 7", MakeBmp(3, 3, 7, 0, {}, rgb), true},
      // What the decoding has no rows for is refused, never shown as one colour or as raw bytes.
      {"2 bits per pixel", MakeBmp(4, 2, 2, 0, {0, 0, 0, 0, 255, 255, 255, 0, 9, 9, 9, 0, 7, 7, 7, 0},
                                   {0x1B, 0, 0, 0, 0xE4, 0, 0, 0}),
       true},
      {"an embedded JPEG (compression 4)",
       MakeBmp(2, 2, 24, 4, {}, {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0xFF, 0xD9}),
       true},
      {"an embedded PNG (compression 5)",
       MakeBmp(2, 2, 24, 5, {}, {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}), true},
      {"compression 6", MakeBmp(1, 1, 32, 6, {}, {1, 2, 3, 4}), true},
      {"run lengths of 8 bits at 4 bits per pixel", MakeBmp(4, 1, 4, 1, {}, {4, 1, 0, 1}), true},
      {"run lengths of 4 bits at 8 bits per pixel", MakeBmp(4, 1, 8, 2, {}, {4, 0x11, 0, 1}), true},
      {"bit fields at 24 bits per pixel", MakeBmp(1, 1, 24, 3, {}, rgb), true},
      {"zero width", MakeBmp(0, 4, 24, 0, {}, rgb), true},
      {"zero height", MakeBmp(4, 0, 24, 0, {}, rgb), true},
      {"OS/2 core header of 65535 x 65535, no pixels",
       [] {
         // The file header gives a data offset of 26. Then comes a 12-byte core header with 16-bit
         // width and height of 0xFFFF, 1 plane and 1 bit per pixel, and no pixel bytes after it.
         std::vector<uint8_t> b = {'B', 'M', 0, 0, 0, 0,    0,    0,    0,    0, 26, 0, 0,
                                   0,   12,  0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0,  1, 0};
         return b;
       }(),
       true},
  };
  // Under the default limits: gigabytes asked for by a few bytes are refused before any allocation.
  cases.push_back({"uncompressed 60000 x 60000 in 60 bytes", MakeBmp(60000, 60000, 24, 0, {}, rgb), true});
  // 60000 × 60000 is 3.6e9 one-byte pixels. The data is just the end-of-line escape 0, 1.
  cases.push_back({"RLE8 60000 x 60000 in 60 bytes", MakeBmp(60000, 60000, 8, 1, {}, {0, 1}), true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BmpRead r;
    r.Bytes(c.bytes);
    // Only refused cases carry expectations. The others pass by returning under the sanitizers.
    if (c.refused) {
      EXPECT_TRUE(r.Failed());
      EXPECT_TRUE(r.bitmap.IsEmpty());
    }
    // Every prefix of the file as well: a cut anywhere is read cleanly.
    for (size_t n = 0; n < std::min<size_t>(c.bytes.size(), 80); ++n) {
      BmpRead cut;
      cut.Bytes(std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n)));
    }
  }
}

}  // namespace
}  // namespace vxtest
