// Packed DIBs: ours opened by Pillow, ImageMagick's read by us, sizes checked against the block, YUV rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/BitRows.h"
#include "imaging/buffer/BitmapDIB.h"
#include "imaging/buffer/BitmapDIBYUV.h"
#include "tests/imaging/buffer/BufferTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;

// Adds Temp, which names a file inside the temporary directory tmp_ inherited from BufferTest.
class DIBTest : public BufferTest {
 protected:
  std::filesystem::path Temp(const std::string& name) const { return tmp_.Path() / name; }
};

// Reads a little-endian 32-bit value, the byte order of every DIB header field these tests
// inspect.
uint32_t Get32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Each channel is its own linear function of x and y, wrapped to 8 bits by the cast; pixel (1, 0),
// for example, gives 37, 187 and 3.
TRGB PatternColour(int x, int y) {
  return TRGB{static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(200 - x * 13 + y * 29),
              static_cast<uint8_t>(y * 50 + x * 3)};
}

// An image of the format with known pixels; ColourAt gives each pixel's colour as a viewer shows it.
void MakeImage(TVxBitmap& b, TVxPixelFormat f, int w, int h) {
  ASSERT_TRUE(b.Allocate(w, h, f));
  // Palette entries all differ in their first field, so an index written to the wrong place reads
  // back as a different colour.
  if (f == vx8p) {
    for (int i = 0; i < 256; ++i) {
      b.SetPalette(i,
                   TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    }
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    // Zeroing the whole row first makes the padding bytes after the last pixel defined and gives
    // the one-bit case a clear row to OR bits into.
    std::memset(row, 0, static_cast<size_t>(b.Rowlen()));
    for (int x = 0; x < w; ++x) {
      TRGB c = PatternColour(x, y);
      switch (f) {
        case vx1g:
          // Bits are packed most significant first, so pixel 0 is 0x80 of byte 0.
          if ((x * 3 + y * 5) % 7 < 3) {
            row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          }
          break;
        case vx8p:
        // Both 8-bit formats store the green channel, as a palette index or as a grey level.
        case vx8g:
          row[x] = c.g;
          break;
        case vx24RGB:
          std::memcpy(row + 3 * x, &c, 3);
          break;
        case vx48RGB: {
          // Each 16-bit word holds the channel times 256 plus a different filler, so only the
          // channel survives where a reader keeps the high byte.
          uint16_t words[3] = {static_cast<uint16_t>(c.r * 256 + 99), static_cast<uint16_t>(c.g * 256 + 1),
                               static_cast<uint16_t>(c.b * 256 + 255)};
          std::memcpy(row + 6 * x, words, 6);
          break;
        }
        default:
          break;
      }
    }
  }
}

// Decodes a pixel straight from the raw rows rather than through the bitmap's accessors. For
// 48-bit it takes the odd bytes of the six, which are the high bytes of the words written above on
// a little-endian machine, with the last word first. Formats not listed give a zero colour.
TRGB ColourAt(const TVxBitmap& b, int x, int y) {
  const uint8_t* row = b.GetScanLine(y);
  switch (b.PixelFormat()) {
    case vx1g: {
      uint8_t v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
      return {v, v, v};
    }
    case vx8p:
      return b.GetPalette(row[x]);
    case vx8g:
      return {row[x], row[x], row[x]};
    case vx24RGB: {
      TRGB c;
      std::memcpy(&c, row + 3 * x, 3);
      return c;
    }
    case vx48RGB:
      return {row[6 * x + 5], row[6 * x + 3], row[6 * x + 1]};
    default:
      return {};
  }
}

// A BMP file: the 14-byte file header in front of a packed DIB.
std::string WithFileHeader(std::span<const uint8_t> dib) {
  // The header length is the first field, the bit count is the 16-bit field at 14 and the number
  // of colours used is the field at 32.
  uint32_t header = Get32(dib.data());
  uint32_t bits = dib[14] | (dib[15] << 8);
  uint32_t colours = Get32(dib.data() + 32);
  // Zero colours means a full table for 8 bits or fewer, so an 8-bit DIB with a 40-byte header
  // puts its pixels at 14 + 40 + 256 * 4 = 1078.
  if (colours == 0 && bits <= 8) {
    colours = 1u << bits;
  }
  uint32_t offset = 14 + header + colours * 4;
  uint32_t size = 14 + static_cast<uint32_t>(dib.size());
  std::string out = "BM";
  // After the signature come the file size, a zero reserved word and the pixel offset, each as
  // four little-endian bytes.
  for (uint32_t v : {size, 0u, offset}) {
    for (int i = 0; i < 4; ++i) {
      out.push_back(static_cast<char>(v >> (8 * i)));
    }
  }
  out.append(reinterpret_cast<const char*>(dib.data()), dib.size());
  return out;
}

// Lowercase hex of each pixel's r, g and b fields, in the form Python's bytes.hex() prints the
// converted RGB bytes.
std::string Hex(const std::vector<TRGB>& pixels) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (const TRGB& c : pixels) {
    for (uint8_t v : {c.r, c.g, c.b}) {
      s.push_back(digits[v >> 4]);
      s.push_back(digits[v & 15]);
    }
  }
  return s;
}

// Each DIB is wrapped as a BMP file and opened by Pillow, which prints width, height and the
// pixels as RGB hex. These must equal the chosen part of the image as ColourAt decodes it.
TEST_F(DIBTest, OurDIBsOpenInPillowWithTheSamePixels) {
  struct Case {
    TVxPixelFormat format;
    // The part of the 13 x 5 image to write; a zero x2 or y2 means the full width or height, as
    // the expected size below assumes.
    int x1, y1, x2, y2;
  };
  const Case cases[] = {
      {vx24RGB, 0, 0, 0, 0}, {vx24RGB, 1, 1, 6, 4}, {vx8p, 0, 0, 0, 0},    {vx8g, 2, 0, 7, 5},
      {vx1g, 0, 0, 0, 0},    {vx1g, 3, 1, 12, 5},   {vx48RGB, 1, 0, 5, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(n));
    TVxBitmap b;
    MakeImage(b, c.format, 13, 5);
    TVxGlobalHandle dib = _CopyBitmaptoDIBEx(b, c.x1, c.y1, c.x2, c.y2, 300, 72);
    ASSERT_TRUE(dib);
    const uint8_t* p = dib.Bytes().data();
    EXPECT_EQ(Get32(p + 24), 11811u);  // Trunc (300 x 39.3700787)
    // 72 dots per inch: 72 x 39.3700787 = 2834.6, truncated to 2834 just as the value above.
    EXPECT_EQ(Get32(p + 28), 2834u);
    auto path = Temp("dib" + std::to_string(n++) + ".bmp");
    WriteFile(path, WithFileHeader(dib.Bytes()));
    std::string out;
    ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                       "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                       "print(im.size[0], im.size[1], im.convert('RGB').tobytes().hex())",
                       path.string()},
                      &out),
              0);
    // For the case {vx24RGB, 1, 1, 6, 4}, a 5 x 3 image of columns 1 to 5 and rows 1 to 3 is
    // expected.
    int x2 = c.x2 == 0 ? 13 : c.x2;
    int y2 = c.y2 == 0 ? 5 : c.y2;
    std::vector<TRGB> want;
    for (int y = c.y1; y < y2; ++y) {
      for (int x = c.x1; x < x2; ++x) {
        want.push_back(ColourAt(b, x, y));
      }
    }
    EXPECT_EQ(out, std::to_string(x2 - c.x1) + " " + std::to_string(y2 - c.y1) + " " + Hex(want) + "\n");
  }
}

// The 3 x 2 8-bit image pads each row from 3 to 4 bytes, 8 bytes in all, on top of the fixed 44
// bytes and the 1024-byte table of 256 four-byte entries.
TEST_F(DIBTest, BlockSizeAndColourTable) {
  TVxBitmap b;
  MakeImage(b, vx8p, 3, 2);
  TVxGlobalHandle dib = _CopyBitmaptoDIBEx(b, 0, 0, 0, 0, 96, 96);
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib.Size(), 4u * 2 + 44 + 1024);
  // No lock is left on the block that the call hands back.
  EXPECT_EQ(dib.LockCount(), 0);
  TVxBitmap one;
  MakeImage(one, vx1g, 33, 1);
  TVxGlobalHandle d1 = _CopyBitmaptoDIBEx(one, 0, 0, 0, 0, 96, 96);
  ASSERT_TRUE(d1);
  // 33 one-bit pixels take 5 bytes, padded to 8, and the table holds only two entries: zero at
  // offset 40 and all ones after it.
  EXPECT_EQ(d1.Size(), 8u + 44 + 8);
  EXPECT_EQ(Get32(d1.Bytes().data() + 40), 0u);
  EXPECT_EQ(Get32(d1.Bytes().data() + 44), 0xFFFFFFFFu);
  // Nothing to write, or no memory for the block: the null handle.
  EXPECT_FALSE(_CopyBitmaptoDIBEx(b, 2, 0, 2, 0, 96, 96));
  // With this hook installed, the call that succeeded above must now return the null handle.
  platform::SetPixelAllocationHookForTests([](uint64_t, platform::PixelMemoryKind, platform::PixelMemoryUse use) {
    return use == platform::PixelMemoryUse::Other;
  });
  EXPECT_FALSE(_CopyBitmaptoDIBEx(b, 0, 0, 0, 0, 96, 96));
}

// Formats a DIB cannot hold go out as 24 bits, through a full copy: the image itself stays as it was.
TEST_F(DIBTest, OtherFormatsAreWrittenAsTwentyFourBits) {
  // Black 1000 and white 2000 span the output range, so 1000 becomes 0 and 1500, halfway, becomes
  // 127.
  TVxBitmap grey(2, 1, vx16g);
  uint16_t levels[2] = {1000, 1500};
  std::memcpy(grey.GetScanLine(0), levels, 4);
  grey.SetBlackValue(1000);
  grey.SetWhiteValue(2000);
  TVxGlobalHandle dib = _CopyBitmaptoDIBEx(grey, 0, 0, 0, 0, 96, 96);
  ASSERT_TRUE(dib);
  // The bit count field says 24.
  EXPECT_EQ(dib.Bytes()[14], 24);
  // Pixels start right after the 40-byte header with no table, and grey comes out as three equal
  // bytes, so px[3] is the second pixel.
  const uint8_t* px = dib.Bytes().data() + 40;
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[3], 127);
  // The conversion worked on a copy: the image's format, white level and raw levels are unchanged.
  EXPECT_EQ(grey.PixelFormat(), vx16g);
  EXPECT_EQ(grey.WhiteValue(), 2000);
  EXPECT_EQ(std::memcmp(grey.GetScanLine(0), levels, 4), 0);
}

// CopyDIBToBitmap returns the DIB's bit count, which is 8 for both 8-bit formats, and reads every
// format except one-bit back as 24-bit RGB. ColourAt must still give each pixel the same colour.
TEST_F(DIBTest, OurDIBReadsBackLosslessly) {
  for (TVxPixelFormat f : {vx1g, vx8p, vx8g, vx24RGB}) {
    TVxBitmap b;
    MakeImage(b, f, 11, 4);
    TVxGlobalHandle dib = _CopyBitmaptoDIBEx(b, 0, 0, 0, 0, 96, 96);
    TVxBitmap back;
    EXPECT_EQ(CopyDIBToBitmap(dib, back), f == vx1g ? 1 : (f == vx24RGB ? 24 : 8));
    EXPECT_EQ(dib.LockCount(), 0);
    ASSERT_EQ(back.PixelFormat(), f == vx1g ? vx1g : vx24RGB);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 11; ++x) {
        ASSERT_EQ(ColourAt(back, x, y), ColourAt(b, x, y)) << x << "," << y;
      }
    }
  }
}

TEST_F(DIBTest, ImageMagickDIBsReadWithItsPixels) {
  // 7 x 5 so that every row is padded.
  std::string ppm = "P6\n7 5\n255\n";
  // A binary PPM of the pattern serves as ImageMagick's input.
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      TRGB c = PatternColour(x, y);
      ppm.push_back(static_cast<char>(c.r));
      ppm.push_back(static_cast<char>(c.g));
      ppm.push_back(static_cast<char>(c.b));
    }
  }
  WriteFile(Temp("in.ppm"), ppm);
  struct Case {
    int bits;
    // Fewer than 8 bits per channel are shifted up, not scaled: only the high bits compare.
    TRGB keep = {255, 255, 255};
  };
  // In the order of the files written below.
  const Case cases[] = {
      {24},                      // short header
      {4},                       // 12 colours
      {8},                       // 40 colours, uncompressed
      {0},                       // 40 colours, run-length coded: refused
      {1},                       // two colours
      {24},                      // the long header
      {16, {0xF8, 0xFC, 0xF8}},  // 5-6-5 bit fields
      {16, {0xF8, 0xF8, 0xF8}},  // 5-5-5 bit fields
      {32},                      // with alpha, bit fields
  };
  // Path of variant i. In the run below, each parenthesised group clones the input, writes one
  // variant and deletes the clone, so every file starts from the same pixels, and null: discards
  // what is left.
  auto f = [&](int i) { return Temp("im" + std::to_string(i) + ".bmp").string(); };
  // One run writes every variant, one more reads them all back.
  ASSERT_EQ(RunTool({"/usr/bin/convert",
                     "-respect-parentheses",
                     Temp("in.ppm").string(),
                     "-write",
                     "BMP3:" + f(0),
                     "(",
                     "+clone",
                     "-colors",
                     "12",
                     "-write",
                     "BMP3:" + f(1),
                     "+delete",
                     ")",
                     "(",
                     "+clone",
                     "-colors",
                     "40",
                     "-compress",
                     "none",
                     "-write",
                     "BMP3:" + f(2),
                     "+delete",
                     ")",
                     "(",
                     "+clone",
                     "-colors",
                     "40",
                     "-write",
                     "BMP3:" + f(3),
                     "+delete",
                     ")",
                     "(",
                     "+clone",
                     "-monochrome",
                     "-write",
                     "BMP3:" + f(4),
                     "+delete",
                     ")",
                     "(",
                     "+clone",
                     "-write",
                     "BMP:" + f(5),
                     "+delete",
                     ")",
                     "(",
                     "+clone",
                     "-define",
                     "bmp:subtype=RGB565",
                     "-write",
                     "BMP:" + f(6),
                     "+delete",
                     ")",
                     "(",
                     "+clone",
                     "-define",
                     "bmp:subtype=RGB555",
                     "-write",
                     "BMP:" + f(7),
                     "+delete",
                     ")",
                     "(",
                     "+clone",
                     "-alpha",
                     "on",
                     "-write",
                     "BMP:" + f(8),
                     "+delete",
                     ")",
                     "null:"}),
            0);
  std::string raw;
  // A second run reads all nine files back, the run-length one included, as concatenated 8-bit RGB
  // of 7 x 5 x 3 = 105 bytes each.
  ASSERT_EQ(RunTool({"/usr/bin/convert", f(0), f(1), f(2), f(3), f(4), f(5), f(6), f(7), f(8), "-depth", "8",
                     "rgb:-"},
                    &raw),
            0);
  ASSERT_EQ(raw.size(), 9u * 7 * 5 * 3);
  for (int n = 0; n < 9; ++n) {
    SCOPED_TRACE(n);
    const Case& c = cases[n];
    std::string file = ReadFile(f(n));
    ASSERT_GT(file.size(), 14u);
    std::vector<uint8_t> dib(file.begin() + 14, file.end());
    TVxBitmap b;
    // The return value is the file's bit count; the refused run-length file gives 0 and leaves b
    // empty.
    ASSERT_EQ(CopyDIBToBitmap(std::span<const uint8_t>(dib), b), c.bits);
    if (c.bits == 0) {
      EXPECT_TRUE(b.IsEmpty());
      continue;
    }
    ASSERT_EQ(b.Width(), 7);
    ASSERT_EQ(b.Height(), 5);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        // Pixel (x, y) of image n starts at byte 105 * n + 3 * (y * 7 + x).
        const auto* want = reinterpret_cast<const uint8_t*>(raw.data()) + 105 * n + 3 * (y * 7 + x);
        // ImageMagick's three bytes fill TRGB's fields in reverse order, each masked by keep, so a
        // 5-bit channel compares only its top 5 bits.
        TRGB expect{static_cast<uint8_t>(want[2] & c.keep.b), static_cast<uint8_t>(want[1] & c.keep.g),
                    static_cast<uint8_t>(want[0] & c.keep.r)};
        ASSERT_EQ(ColourAt(b, x, y), expect) << x << "," << y;
      }
    }
  }
}

// A little DIB made by hand: 40-byte header, optional table, then the rows.
std::vector<uint8_t> HandDIB(int w, int h, int bits, uint32_t compression, const std::vector<uint8_t>& tail,
                             uint32_t colours = 0) {
  // Fields are written little-endian: header size 40, width, height, 1 plane, bit count,
  // compression code and colours used. The others stay zero, and the tail follows the 40 bytes
  // directly.
  std::vector<uint8_t> d(40, 0);
  auto put = [&](int at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) {
      d[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
    }
  };
  put(0, 40, 4);
  put(4, static_cast<uint32_t>(w), 4);
  put(8, static_cast<uint32_t>(h), 4);
  put(12, 1, 2);
  put(14, static_cast<uint32_t>(bits), 2);
  put(16, compression, 4);
  put(32, colours, 4);
  for (uint8_t v : tail) {
    d.push_back(v);
  }
  return d;
}

// Each bad block must return 0 and leave b as the good 2 x 2 read made it: width 2, 24-bit, first
// byte 0x40.
TEST_F(DIBTest, SizesAreCheckedAgainstTheBlock) {
  // A 2 x 2 24-bit DIB needs 16 bytes of rows.
  std::vector<uint8_t> rows(16, 0x40);
  TVxBitmap b;
  ASSERT_EQ(CopyDIBToBitmap(std::span<const uint8_t>(HandDIB(2, 2, 24, 0, rows)), b), 24);
  struct Bad {
    const char* why;
    std::vector<uint8_t> dib;
  };
  // One byte fewer than the two rows need.
  std::vector<uint8_t> shortRows(15, 0x40);
  // Run-length coding is refused even with ample data, and bit fields are refused on 24 bits. 1000
  // table entries would need 4000 bytes against the 8 supplied. A width of 0x7FFFFFFF asks for far
  // more than 16 bytes of rows.
  std::vector<Bad> bad = {
      {"rows cut short", HandDIB(2, 2, 24, 0, shortRows)},
      {"run-length 8", HandDIB(2, 2, 8, 1, std::vector<uint8_t>(1024 + 8, 0))},
      {"run-length 4", HandDIB(2, 2, 4, 2, std::vector<uint8_t>(64 + 8, 0))},
      {"bit fields on 24 bits", HandDIB(2, 2, 24, 3, std::vector<uint8_t>(12 + 16, 0))},
      {"colour table past the end", HandDIB(2, 2, 8, 0, std::vector<uint8_t>(8, 0), 1000)},
      {"no room for the masks", HandDIB(1, 1, 16, 3, std::vector<uint8_t>(4, 0))},
      {"huge width", HandDIB(0x7FFFFFFF, 1, 24, 0, rows)},
      {"zero width", HandDIB(0, 2, 24, 0, rows)},
      {"unknown code", HandDIB(2, 2, 24, 0x12345678, rows)},
      {"header cut", std::vector<uint8_t>(30, 0)},
  };
  auto bigHeader = HandDIB(2, 2, 24, 0, rows);
  bigHeader[0] = 200;  // header longer than the block
  bad.push_back({"header size past the end", bigHeader});
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(CopyDIBToBitmap(std::span<const uint8_t>(c.dib), b), 0);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.PixelFormat(), vx24RGB);
    EXPECT_EQ(b.GetScanLine(0)[0], 0x40);
  }
  // Header and pixels held apart: the pixel block is checked the same way.
  auto header = HandDIB(2, 2, 24, 0, {});
  TVxBitmap apart;
  EXPECT_EQ(CopyDIBToBitmap(header, std::span<const uint8_t>(shortRows), apart), 0);
  // A refusal also leaves a fresh bitmap empty.
  EXPECT_TRUE(apart.IsEmpty());
  EXPECT_EQ(CopyDIBToBitmap(header, std::span<const uint8_t>(rows), apart), 24);
  EXPECT_EQ(apart.Width(), 2);
}

// The table has two entries, with entry 0 all zero; each of the two rows holds one index padded to
// 4 bytes, 0 then 1 in stored order.
TEST_F(DIBTest, RowOrderAndTopDownDIBs) {
  // Two rows of one 8-bit pixel: stored bottom row first for a positive height, top row first otherwise.
  std::vector<uint8_t> tail(8, 0);
  tail[4] = 255;  // table entry 1 blue
  std::vector<uint8_t> rows = {0, 0, 0, 0, 1, 0, 0, 0};
  tail.insert(tail.end(), rows.begin(), rows.end());
  TVxBitmap b;
  ASSERT_EQ(CopyDIBToBitmap(std::span<const uint8_t>(HandDIB(1, 2, 8, 0, tail, 2)), b), 8);
  // With a positive height the first stored row, index 0, is the bottom one, so the top row shows
  // entry 1.
  EXPECT_EQ(ColourAt(b, 0, 0), (TRGB{255, 0, 0}));
  EXPECT_EQ(ColourAt(b, 0, 1), (TRGB{0, 0, 0}));
  // A negative height stores the top row first, so the same bytes read the other way up.
  ASSERT_EQ(CopyDIBToBitmap(std::span<const uint8_t>(HandDIB(1, -2, 8, 0, tail, 2)), b), 8);
  EXPECT_EQ(ColourAt(b, 0, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(ColourAt(b, 0, 1), (TRGB{255, 0, 0}));
}

// Rounds with std::nearbyint, ties to even under the default rounding mode, then clamps to 0..255.
int Clamp(double v) {
  double r = std::nearbyint(v);
  return r < 0 ? 0 : (r > 255 ? 255 : static_cast<int>(r));
}

// Reference BT.601 conversion for studio-range samples, in which luma 16 with chroma 128 gives
// black. The u term feeds the first TRGB field and the v term the third.
TRGB Bt601(int y, int u, int v) {
  double l = 1.164 * (y - 16);
  return TRGB{static_cast<uint8_t>(Clamp(l + 2.018 * (u - 128))),
              static_cast<uint8_t>(Clamp(l - 0.813 * (v - 128) - 0.391 * (u - 128))),
              static_cast<uint8_t>(Clamp(l + 1.596 * (v - 128)))};
}

// Luma differs per pixel and chroma is uniform (U 90, V 200), so each check shows where a sample landed.
TEST_F(DIBTest, YUVLayouts) {
  constexpr int w = 8;
  constexpr int h = 2;
  constexpr int U = 90;
  constexpr int V = 200;
  // Luma runs from 20 to 167 over the 8 x 2 image and no two pixels share a value.
  auto luma = [](int x, int y) { return 20 + x * 20 + y * 7; };
  struct Case {
    const char* code;
    bool bottomUp;
  };
  for (Case c : {Case{"YUY2", false}, Case{"YUNV", false}, Case{"YVYU", false}, Case{"UYVY", false},
                 Case{"UYNV", false}, Case{"cyuv", true}, Case{"IYU2", false}, Case{"I420", false},
                 Case{"IYUV", false}, Case{"YV12", false}, Case{"Y41P", true}, Case{"YVU9", false},
                 Case{"IYU1", false}}) {
    SCOPED_TRACE(c.code);
    std::string code = c.code;
    std::vector<uint8_t> px;
    for (int r = 0; r < h; ++r) {
      // Stored row r holds image row y; the bottom-up layouts store the last row first.
      int y = c.bottomUp ? h - 1 - r : r;
      // In the packed layouts two pixels share one U and one V in 4 bytes, IYU2 gives each pixel 3
      // bytes, IYU1 puts 4 pixels in 6 bytes and Y41P puts 8 pixels in 12. The rest write a full
      // luma plane first.
      if (code == "YUY2" || code == "YUNV") {
        for (int x = 0; x < w; x += 2)
          px.insert(px.end(), {uint8_t(luma(x, y)), U, uint8_t(luma(x + 1, y)), V});
      } else if (code == "YVYU") {
        for (int x = 0; x < w; x += 2)
          px.insert(px.end(), {uint8_t(luma(x, y)), V, uint8_t(luma(x + 1, y)), U});
      } else if (code == "UYVY" || code == "UYNV" || code == "cyuv") {
        for (int x = 0; x < w; x += 2)
          px.insert(px.end(), {U, uint8_t(luma(x, y)), V, uint8_t(luma(x + 1, y))});
      } else if (code == "IYU2") {
        for (int x = 0; x < w; ++x)
          px.insert(px.end(), {U, uint8_t(luma(x, y)), V});
      } else if (code == "IYU1") {
        for (int x = 0; x < w; x += 4)
          px.insert(px.end(), {U, uint8_t(luma(x, y)), uint8_t(luma(x + 1, y)), V, uint8_t(luma(x + 2, y)),
                               uint8_t(luma(x + 3, y))});
      } else if (code == "Y41P") {
        px.insert(px.end(), {U, uint8_t(luma(0, y)), V, uint8_t(luma(1, y)), U, uint8_t(luma(2, y)), V,
                             uint8_t(luma(3, y)), uint8_t(luma(4, y)), uint8_t(luma(5, y)),
                             uint8_t(luma(6, y)), uint8_t(luma(7, y))});
      } else {
        for (int x = 0; x < w; ++x)
          px.push_back(uint8_t(luma(x, y)));
      }
    }
    // Planar layouts follow the luma plane with two chroma planes, U first for I420 and IYUV and V
    // first for the others. At half size each way the 8 x 2 image gives 4 x 1 = 4 samples a plane;
    // YVU9 at a quarter gives 2 x 1 = 2, with the height rounded up.
    if (code == "I420" || code == "IYUV" || code == "YV12" || code == "YVU9") {
      int chroma = code == "YVU9" ? 2 * 1 : 4 * 1;
      px.insert(px.end(), static_cast<size_t>(chroma),
                static_cast<uint8_t>(code == "I420" || code == "IYUV" ? U : V));
      px.insert(px.end(), static_cast<size_t>(chroma),
                static_cast<uint8_t>(code == "I420" || code == "IYUV" ? V : U));
    }
    TVxBitmap b;
    // The header says 16 bits for every layout and carries the layout as a FourCC in the
    // compression field.
    auto dib = HandDIB(w, h, 16, MakeFourCC(code[0], code[1], code[2], code[3]), px);
    // Every pixel must decode to the BT.601 colour of its own luma with the shared chroma.
    ASSERT_EQ(CopyDIBToBitmap(std::span<const uint8_t>(dib), b), 16);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(ColourAt(b, x, y), Bt601(luma(x, y), U, V)) << x << "," << y;
      }
    }
    // One byte short of the layout: refused.
    dib.pop_back();
    TVxBitmap refused;
    EXPECT_EQ(CopyDIBToBitmap(std::span<const uint8_t>(dib), refused), 0);
    EXPECT_TRUE(refused.IsEmpty());
  }
}

// The two layouts with fewer luma samples than pixels or fewer than 8 bits a sample.
TEST_F(DIBTest, YUVSubsampledLuma) {
  // Y211: Y0 U Y2 V per four pixels, each luma sample covering two pixels.
  std::vector<uint8_t> y211 = {50, 90, 150, 200, 70, 90, 250, 200};
  TVxBitmap b;
  // The header's width covers all 8 pixels although only 4 luma samples are stored.
  ASSERT_EQ(
      CopyDIBToBitmap(std::span<const uint8_t>(HandDIB(8, 1, 8, MakeFourCC('Y', '2', '1', '1'), y211)), b),
      8);
  const int luma[8] = {50, 50, 150, 150, 70, 70, 250, 250};
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(ColourAt(b, x, 0), Bt601(luma[x], 90, 200)) << x;
  }
  // CLJR: one little-endian word per four pixels, Y3 Y2 Y1 Y0 (5 bits) then U and V (6 bits) from the top.
  const uint32_t y5[4] = {2, 10, 20, 31};
  const uint32_t u6 = 22;
  const uint32_t v6 = 50;
  // Counting from the top: Y3 at bits 27..31, Y2 at 22..26, Y1 at 17..21, Y0 at 12..16, U at 6..11
  // and V at 0..5, with Y0 belonging to the first pixel.
  uint32_t word = (y5[3] << 27) | (y5[2] << 22) | (y5[1] << 17) | (y5[0] << 12) | (u6 << 6) | v6;
  std::vector<uint8_t> cljr = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                               static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
  ASSERT_EQ(
      CopyDIBToBitmap(std::span<const uint8_t>(HandDIB(4, 1, 8, MakeFourCC('C', 'L', 'J', 'R'), cljr)), b),
      8);
  for (int x = 0; x < 4; ++x) {
    // Samples are widened by shifting: luma 31 becomes 248, U 22 becomes 88 and V 50 becomes 200.
    EXPECT_EQ(ColourAt(b, x, 0),
              Bt601(static_cast<int>(y5[x] << 3), static_cast<int>(u6 << 2), static_cast<int>(v6 << 2)))
        << x;
  }
}

// Bits are numbered from the most significant bit of the first byte, and destination bits outside
// the run keep their values, so 0xFF becomes 0xFE and 0x00 becomes 0x40.
TEST_F(DIBTest, BitRunsAndByteSwaps) {
  // Source bits 1011 0011 1100 0101; four bits from bit 3 land at bit 6 of a row of ones and zeros.
  const uint8_t src[2] = {0xB3, 0xC5};
  uint8_t dst[2] = {0xFF, 0x00};
  CopyBitRun(dst, src, 6, 2, 4, 3);
  // Bits 3..6 of the source are 1, 0, 0, 1.
  EXPECT_EQ(dst[0], 0xFE);
  EXPECT_EQ(dst[1], 0x40);
  // Whole bytes from an unaligned start, and nothing read past the source's length.
  uint8_t wide[3] = {0, 0, 0};
  // Twenty-four bits are asked for from bit 4 of a two-byte source. The 12 bits that exist, 0011
  // 1100 0101, come first, and the rest of the destination stays zero.
  CopyBitRun(wide, src, 0, 2, 24, 4);
  EXPECT_EQ(wide[0], 0x3C);
  EXPECT_EQ(wide[1], 0x50);
  EXPECT_EQ(wide[2], 0x00);
  uint8_t same[1] = {0x0F};
  // A zero-length run, or a negative destination position, leaves the destination byte untouched.
  CopyBitRun(same, src, 0, 2, 0, 0);
  CopyBitRun(same, src, -1, 2, 4, 0);
  EXPECT_EQ(same[0], 0x0F);

  // SwapRBInRow swaps the first and third byte of each 3-byte pixel in place. CopyRowSwapRB does
  // the same into another buffer, and it also works when both pointers name the same row.
  uint8_t row[6] = {1, 2, 3, 4, 5, 6};
  SwapRBInRow(row, 2);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  uint8_t out[6];
  CopyRowSwapRB(out, row, 2);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  CopyRowSwapRB(row, row, 2);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace vxtest
