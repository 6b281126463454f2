// PNG reader: pixels against Pillow on files Pillow and ImageMagick wrote, the native layouts, the
// parameters, and the hostile table.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/Numeric.h"
#include "tests/imaging/formats/png/PngTestSupport.h"
#include "tests/support/LeakCheckPause.h"

namespace vxtest {
namespace {

using namespace vx;

// Builds a PNG from chunks in the test, for the cases no tool writes.
class PngBuilder {
 public:
  // The eight-byte PNG signature. Every chunk is appended after it in call order, and the builder
  // checks nothing, so a test can put chunks in any order or repeat them.
  PngBuilder() { fBytes = {137, 'P', 'N', 'G', 13, 10, 26, 10}; }
  // The length field counts only Data. The CRC covers the four-byte kind plus Data but not the
  // length, as PNG requires. Kind is assumed to be four characters. Returning *this lets calls
  // chain into one file.
  PngBuilder& Chunk(const std::string& Kind, const std::vector<uint8_t>& Data) {
    Put32(static_cast<uint32_t>(Data.size()));
    std::vector<uint8_t> body(Kind.begin(), Kind.end());
    body.insert(body.end(), Data.begin(), Data.end());
    fBytes.insert(fBytes.end(), body.begin(), body.end());
    Put32(Crc(body));
    return *this;
  }
  // IHDR is always 13 bytes: width and height big-endian (W=3 gives 00 00 00 03), then depth and
  // colour type, compression 0, filter 0, and the interlace byte.
  PngBuilder& Header(uint32_t W, uint32_t H, uint8_t Depth, uint8_t ColorType, uint8_t Interlace = 0) {
    std::vector<uint8_t> d;
    for (uint32_t v : {W, H}) {
      for (int s = 24; s >= 0; s -= 8) {
        d.push_back(static_cast<uint8_t>(v >> s));
      }
    }
    d.insert(d.end(), {Depth, ColorType, 0, 0, Interlace});
    return Chunk("IHDR", d);
  }
  // Stored (uncompressed) deflate blocks are enough for small images; Split > 0 spreads the stream over
  // image data chunks of that many bytes.
  PngBuilder& Rows(const std::vector<uint8_t>& Raw, size_t Split = 0) {
    // The zlib header: 0x78 selects deflate with a 32K window, and 0x7801 = 30721 = 31 × 991
    // passes the header check.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // A do-while loop, so even an empty Raw emits one final stored block of length zero.
    do {
      // A stored deflate block holds at most 65535 bytes, so larger input is cut into several
      // blocks.
      const size_t n = std::min<size_t>(65535, Raw.size() - pos);
      // The block header byte: bit 0 (BFINAL) is set only on the last block, and type 00 means
      // stored.
      z.push_back(pos + n == Raw.size() ? 1 : 0);
      // LEN little-endian, then NLEN as its ones' complement. For n=31 this gives 1F 00 E0 FF.
      z.insert(z.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
                         static_cast<uint8_t>(~n >> 8)});
      z.insert(z.end(), Raw.begin() + static_cast<long>(pos), Raw.begin() + static_cast<long>(pos + n));
      pos += n;
    } while (pos < Raw.size());
    // The Adler-32 of the uncompressed bytes, with a starting at 1 and both sums modulo 65521. It
    // is appended big-endian after the last block.
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint8_t c : Raw) {
      a = (a + c) % 65521;
      b = (b + a) % 65521;
    }
    for (int s = 24; s >= 0; s -= 8) {
      z.push_back(static_cast<uint8_t>(((b << 16) | a) >> s));
    }
    if (Split == 0) {
      return Chunk("IDAT", z);
    }
    // Consecutive IDAT chunks of Split bytes each, with the last one shorter. The cuts ignore
    // block boundaries, so the reader must join the chunks back into one stream. A 500-byte stream
    // with Split 62 gives eight 62-byte chunks and one of 4.
    for (size_t at = 0; at < z.size(); at += Split) {
      Chunk("IDAT", std::vector<uint8_t>(z.begin() + static_cast<long>(at),
                                         z.begin() + static_cast<long>(std::min(z.size(), at + Split))));
    }
    return *this;
  }
  // Appends an empty IEND and returns a copy of the bytes built so far.
  std::vector<uint8_t> End() {
    Chunk("IEND", {});
    return fBytes;
  }

 private:
  // Writes big-endian, most significant byte first.
  void Put32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) {
      fBytes.push_back(static_cast<uint8_t>(v >> s));
    }
  }
  // Bitwise CRC-32 with the reflected polynomial 0xEDB88320, starting from all ones and inverted
  // at the end. It is computed one bit at a time, without a table.
  static uint32_t Crc(const std::vector<uint8_t>& Data) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t byte : Data) {
      c ^= byte;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
    }
    return c ^ 0xFFFFFFFFu;
  }
  std::vector<uint8_t> fBytes;
};

// Rows of Width pixels of Bytes bytes each, filter 0, every byte Fill.
std::vector<uint8_t> PlainRows(int Width, int Height, int BitsPerPixel, uint8_t Fill) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < Height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), static_cast<size_t>((Width * BitsPerPixel + 7) / 8), Fill);
  }
  return raw;
}

// The oracle files are made once per suite by a Python script into one temporary directory. Every
// test in the suite reads from that shared directory.
class PngOracleFiles : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. If the script exits non-zero, the assertion fails
  // here.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_EQ(RunTool({"/usr/bin/python3", (PngFixtures() / "make-oracle-files.py").string(),
                       dir_->Path().string()}),
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // The manifest holds whitespace-separated triples of name, width and height. Width and height
  // are read only to move past them. Reading stops at the end of the file or at the first
  // malformed triple.
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    std::ifstream manifest(dir_->Path() / "manifest.txt");
    std::string name;
    int w = 0;
    int h = 0;
    while (manifest >> name >> w >> h) {
      names.push_back(name);
    }
    return names;
  }
  // Created in SetUpTestSuite and deleted in TearDownTestSuite.
  static TempDir* dir_;
};
TempDir* PngOracleFiles::dir_ = nullptr;

TEST_F(PngOracleFiles, PixelsAndAlphaEqualPillowForEveryColourTypeDepthAndInterlace) {
  const std::vector<std::string> names = Names();
  // The lower bound keeps an empty or truncated manifest from passing with nothing checked.
  ASSERT_GE(names.size(), 20u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TVxBitmap bmp;
    TIOParamsVals params;
    ASSERT_TRUE(ReadPngFile(dir_->Path() / (name + ".png"), bmp, params));
    // The .rgba sidecar holds the reference decode: 4 bytes per pixel, row-major.
    const std::vector<uint8_t> want = ReadBytes(dir_->Path() / (name + ".rgba"));
    // The size check comes before any indexing into want. It also shows the reader reported the
    // right dimensions.
    ASSERT_EQ(want.size(), static_cast<size_t>(bmp.Width()) * bmp.Height() * 4);
    // Only 1-bit grey keeps its own format; everything else arrives as 24-bit colour.
    EXPECT_EQ(bmp.PixelFormat(), name == "pil-gray1" || name == "im-i-gray1" ? vx1g : vx24RGB);
    // Every mismatch is counted, but only the first three are printed, so a badly wrong file does
    // not flood the log. The total is checked after the loop.
    int wrong = 0;
    for (int y = 0; y < bmp.Height(); ++y) {
      for (int x = 0; x < bmp.Width(); ++x) {
        const auto got = OurRGBA(bmp, x, y);
        // For a 10-wide image, pixel (2,1) starts at byte (1 × 10 + 2) × 4 = 48.
        const uint8_t* w = &want[(static_cast<size_t>(y) * bmp.Width() + x) * 4];
        if (got[0] != w[0] || got[1] != w[1] || got[2] != w[2] || got[3] != w[3]) {
          if (++wrong < 4) {
            ADD_FAILURE() << "pixel " << x << "," << y << ": ours " << int(got[0]) << " " << int(got[1])
                          << " " << int(got[2]) << " " << int(got[3]) << ", Pillow " << int(w[0]) << " "
                          << int(w[1]) << " " << int(w[2]) << " " << int(w[3]);
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    // An alpha channel is tolerated only when Full() is false for it.
    if (bmp.HasAlphaChannel()) {
      EXPECT_FALSE(bmp.AlphaChannel()->Full());
    }
    // rfind(prefix, 0) == 0 is a starts-with test. The interlace flag must be set exactly for
    // files whose name begins "im-i-".
    EXPECT_EQ(params.PNG_Interlaced(), name.rfind("im-i-", 0) == 0);
    EXPECT_EQ(params.ImageCount(), 1);
  }
}

// Both reads share one params object. The loop bounds come from the plain bitmap, so the two files
// are expected to be the same size.
TEST_F(PngOracleFiles, InterlacedOneBitPaletteEqualsItsPlainTwin) {
  TVxBitmap plain;
  TVxBitmap laced;
  TIOParamsVals params;
  ASSERT_TRUE(ReadPngFile(dir_->Path() / "im-pal1.png", plain, params));
  ASSERT_TRUE(ReadPngFile(dir_->Path() / "im-i-pal1.png", laced, params));
  ASSERT_EQ(laced.PixelFormat(), vx24RGB);
  for (int y = 0; y < plain.Height(); ++y) {
    for (int x = 0; x < plain.Width(); ++x) {
      ASSERT_EQ(laced.Pixels(x, y), plain.Pixels(x, y)) << x << "," << y;
    }
  }
}

// With the native flag, grey and 8-bit palette images keep their own layouts. Per the table, a
// 4-bit palette image and RGB still come out as 24-bit colour.
TEST_F(PngOracleFiles, NativeLayoutKeepsGreyAndPaletteSamples) {
  struct Case {
    const char* name;
    TVxPixelFormat format;
  };
  for (const Case& c : {Case{"pil-gray8", vx8g}, Case{"pil-gray16", vx16g}, Case{"im-i-gray16", vx16g},
                        Case{"pil-pal8", vx8p}, Case{"pil-pal8-trns", vx8p}, Case{"im-i-pal8", vx8p},
                        Case{"pil-pal4", vx24RGB}, Case{"pil-rgb", vx24RGB}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir_->Path() / (std::string(c.name) + ".png");
    TVxBitmap bmp;
    TIOParamsVals params;
    params.SetIsNativePixelFormat(true);
    ASSERT_TRUE(ReadPngFile(path, bmp, params));
    ASSERT_EQ(bmp.PixelFormat(), c.format);
    // DescribePng supplies the expected samples independently of the reader: gray16 for 16-bit
    // grey and rgba for everything else.
    const PngFacts facts = DescribePng(path);
    for (int y = 0; y < bmp.Height(); ++y) {
      for (int x = 0; x < bmp.Width(); ++x) {
        const size_t i = static_cast<size_t>(y) * bmp.Width() + x;
        // 16-bit grey is compared by its full sample value rather than through the 8-bit RGBA
        // path.
        if (c.format == vx16g) {
          ASSERT_EQ(bmp.Pixels_vx16g(x, y), facts.gray16[i]) << x << "," << y;
          continue;
        }
        const auto got = OurRGBA(bmp, x, y);
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(got[static_cast<size_t>(k)], facts.rgba[i * 4 + static_cast<size_t>(k)]) << x << "," << y;
        }
      }
    }
  }
}

// Pillow writes a 5×3 palette image with a three-entry palette at 2 bits per index, with different
// horizontal and vertical resolutions.
TEST(PngReader, ParametersFromTheHeaderPaletteAndResolution) {
  TempDir dir;
  const std::filesystem::path pal = dir.Path() / "pal.png";
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image\nim = Image.new('P', (5, 3))\n"
                     "im.putpalette([10, 20, 30, 40, 50, 60, 70, 80, 90])\n"
                     "im.save(sys.argv[1], bits=2, dpi=(72, 300))",
                     pal.string()}),
            0);
  TVxBitmap bmp;
  TIOParamsVals params;
  ASSERT_TRUE(ReadPngFile(pal, bmp, params));
  EXPECT_EQ(params.Width(), 5);
  EXPECT_EQ(params.Height(), 3);
  EXPECT_EQ(params.OriginalWidth(), 5);
  EXPECT_EQ(params.OriginalHeight(), 3);
  // The file's bit depth is reported even though the bitmap is converted to 24-bit.
  EXPECT_EQ(params.BitsPerSample(), 2);
  EXPECT_EQ(params.SamplesPerPixel(), 1);
  // Pillow writes 72 dpi as 2835 pixels per metre.
  EXPECT_EQ(params.DpiX(), 72);
  EXPECT_EQ(params.DpiY(), 300);
  ASSERT_GE(params.ColorMapCount(), 3);
  // Palette entry 1 is 40, 50, 60 in the file. The expectation lists it reversed, as TRGB is
  // written blue, green, red.
  EXPECT_EQ(params.ColorMap()[1], (TRGB{60, 50, 40}));

  // Without pHYs the global default applies.
  GetGlobalSettings().SetDefaultDPIX(123);
  GetGlobalSettings().SetDefaultDPIY(45);
  TIOParamsVals plain;
  // A 2×2 image at 8-bit truecolour, each row holding filter 0 and six bytes of 9.
  ASSERT_TRUE(ReadPng(PngBuilder().Header(2, 2, 8, 2).Rows(PlainRows(2, 2, 24, 9)).End(), bmp, plain));
  EXPECT_EQ(plain.DpiX(), 123);
  EXPECT_EQ(plain.DpiY(), 45);
  EXPECT_EQ(plain.SamplesPerPixel(), 3);
  EXPECT_EQ(plain.ColorMapCount(), 0);

  // Parameters only: the same parameters, no pixels.
  TVxBitmap untouched;
  TIOParamsVals only;
  // The fourth argument asks for parameters only. They match the full read, and the bitmap stays
  // empty.
  ASSERT_TRUE(ReadPng(ReadBytes(pal), untouched, only, true));
  EXPECT_EQ(only.Width(), 5);
  EXPECT_EQ(only.DpiY(), 300);
  EXPECT_TRUE(untouched.IsEmpty());
}

TEST(PngReader, SamplesPerPixelByColourType) {
  struct Case {
    uint8_t type;
    int bits;
    int samples;
  };
  // Colour types 0, 2, 4 and 6 at 8 bits per sample. The bits column is 8 × samples, so PlainRows
  // makes rows of the right length; type 4 at width 3 gives 1 + 6 bytes.
  for (const Case& c : {Case{0, 8, 1}, Case{2, 24, 3}, Case{4, 16, 2}, Case{6, 32, 4}}) {
    TVxBitmap bmp;
    TIOParamsVals params;
    ASSERT_TRUE(
        ReadPng(PngBuilder().Header(3, 2, 8, c.type).Rows(PlainRows(3, 2, c.bits, 77)).End(), bmp, params));
    EXPECT_EQ(params.SamplesPerPixel(), c.samples) << int(c.type);
    EXPECT_EQ(params.BitsPerSample(), 8);
  }
}

TEST(PngReader, BackgroundFromHighByteAndScaledLowDepthGrey) {
  struct Case {
    uint8_t depth;
    uint8_t type;
    std::vector<uint8_t> bkgd;
    TRGB want;
  };
  // First case: red 0x1234, green 0xABCD and blue 0x01FF keep their high bytes 12, AB and 01.
  // Written blue-first, that is {0x01, 0xAB, 0x12}.
  const Case cases[] = {
      // 16-bit samples by their high byte, not the low one.
      {16, 2, {0x12, 0x34, 0xAB, 0xCD, 0x01, 0xFF}, TRGB{0x01, 0xAB, 0x12}},
      {16, 0, {0xC8, 0x07}, TRGB{0xC8, 0xC8, 0xC8}},
      {8, 2, {0, 10, 0, 20, 0, 30}, TRGB{30, 20, 10}},
      // Grey below 8 bits stretched to the full range.
      {4, 0, {0, 15}, TRGB{255, 255, 255}},
      {2, 0, {0, 1}, TRGB{85, 85, 85}},
      {1, 0, {0, 1}, TRGB{255, 255, 255}},
      {8, 0, {0, 100}, TRGB{100, 100, 100}},
  };
  for (const Case& c : cases) {
    // Only colour type 2 has three samples. 16-bit RGB thus needs 48 bits per pixel, giving rows
    // of 1 + 18 bytes.
    const int channels = c.type == 2 ? 3 : 1;
    TVxBitmap bmp;
    TIOParamsVals params;
    // A sentinel value, so a read that leaves the background alone would show up.
    params.SetPNG_Background(TRGB{1, 2, 3});
    ASSERT_TRUE(ReadPng(PngBuilder()
                            .Header(3, 2, c.depth, c.type)
                            .Chunk("bKGD", c.bkgd)
                            .Rows(PlainRows(3, 2, c.depth * channels, 0))
                            .End(),
                        bmp, params));
    EXPECT_EQ(params.PNG_Background(), c.want) << int(c.depth) << " " << int(c.type);
  }
  // A palette background is its entry; without bKGD the old value stays.
  TVxBitmap bmp;
  TIOParamsVals params;
  params.SetPNG_Background(TRGB{1, 2, 3});
  // bKGD index 1 selects palette entry 40, 50, 60.
  ASSERT_TRUE(ReadPng(PngBuilder()
                          .Header(3, 2, 8, 3)
                          .Chunk("PLTE", {1, 2, 3, 40, 50, 60})
                          .Chunk("bKGD", {1})
                          .Rows(PlainRows(3, 2, 8, 0))
                          .End(),
                      bmp, params));
  EXPECT_EQ(params.PNG_Background(), (TRGB{60, 50, 40}));
  // The same params object, holding the palette background from the previous read, goes into a
  // file without bKGD.
  ASSERT_TRUE(ReadPng(PngBuilder().Header(3, 2, 8, 0).Rows(PlainRows(3, 2, 8, 0)).End(), bmp, params));
  EXPECT_EQ(params.PNG_Background(), (TRGB{60, 50, 40}));
}

// Index 200 points far past a two-entry palette, in both the converted and the native layout.
TEST(PngReader, ShortPaletteIsPaddedWithBlack) {
  // 8-bit indices 200 over a two-entry palette, and a 1-bit image whose palette has one entry.
  for (bool native : {false, true}) {
    TVxBitmap bmp;
    TIOParamsVals params;
    params.SetIsNativePixelFormat(native);
    ASSERT_TRUE(ReadPng(PngBuilder()
                            .Header(4, 2, 8, 3)
                            .Chunk("PLTE", {255, 255, 255, 9, 9, 9})
                            .Rows(PlainRows(4, 2, 8, 200))
                            .End(),
                        bmp, params));
    EXPECT_EQ(bmp.PixelFormat(), native ? vx8p : vx24RGB);
    EXPECT_EQ(bmp.Pixels(3, 1), (TRGB{0, 0, 0}));
    if (native) {
      // In the native layout the palette is padded so that index 200 exists and reads as black.
      EXPECT_EQ(bmp.GetPalette(1), (TRGB{9, 9, 9}));
      EXPECT_EQ(bmp.GetPalette(200), (TRGB{0, 0, 0}));
    }
  }
  TVxBitmap bmp;
  TIOParamsVals params;
  // One byte, 0x0F: pixels 0–3 use index 0 (entry 30, 20, 10) and pixels 4–7 use index 1, which
  // the one-entry palette lacks.
  ASSERT_TRUE(ReadPng(PngBuilder().Header(8, 1, 1, 3).Chunk("PLTE", {30, 20, 10}).Rows({0, 0x0F}).End(), bmp,
                      params));
  ASSERT_EQ(bmp.PixelFormat(), vx24RGB);
  EXPECT_EQ(bmp.Pixels(0, 0), (TRGB{10, 20, 30}));
  EXPECT_EQ(bmp.Pixels(7, 0), (TRGB{0, 0, 0}));
}

TEST(PngReader, NativePaletteTransparencyBecomesAlpha) {
  TVxBitmap bmp;
  TIOParamsVals params;
  params.SetIsNativePixelFormat(true);
  // Indices 0, 1, 2, 3: tRNS covers the first two entries.
  ASSERT_TRUE(ReadPng(PngBuilder()
                          .Header(4, 1, 8, 3)
                          .Chunk("PLTE", std::vector<uint8_t>(12, 50))
                          .Chunk("tRNS", {0, 128})
                          .Rows({0, 0, 1, 2, 3})
                          .End(),
                      bmp, params));
  ASSERT_EQ(bmp.PixelFormat(), vx8p);
  ASSERT_TRUE(bmp.HasAlphaChannel());
  EXPECT_FALSE(bmp.AlphaChannel()->Full());
  EXPECT_EQ(bmp.AlphaChannel()->Pixels_vx8(0, 0), 0);
  EXPECT_EQ(bmp.AlphaChannel()->Pixels_vx8(1, 0), 128);
  EXPECT_EQ(bmp.AlphaChannel()->Pixels_vx8(2, 0), 255);
  EXPECT_EQ(bmp.AlphaChannel()->Pixels_vx8(3, 0), 255);
}

TEST(PngReader, TextChunksInFileOrderWithLatin1AndUtf8) {
  // 0xE9 is é in Latin-1. The reader must store it as the UTF-8 pair C3 A9.
  std::vector<uint8_t> latin = {'T', 'i', 't', 'l', 'e', 0, 'C', 'a', 'f', 0xE9};
  // After the keyword and its null come the compression flag 0, method 0, an empty language tag
  // and an empty translated keyword (each ending in a null), then the UTF-8 text.
  std::vector<uint8_t> itxt = {'N', 'o', 't', 'e', 0, 0, 0, 0, 0, 'C', 'a', 'f', 0xC3, 0xA9};
  TVxBitmap bmp;
  TIOParamsVals params;
  // The expected lists lack "stale", so a read replaces the keys instead of appending to them.
  params.PNG_TextKeys().push_back("stale");
  ASSERT_TRUE(ReadPng(PngBuilder()
                          .Header(1, 1, 8, 0)
                          .Chunk("tEXt", latin)
                          .Chunk("iTXt", itxt)
                          .Chunk("tEXt", {'A', 0})
                          .Rows({0, 1})
                          .End(),
                      bmp, params));
  EXPECT_EQ(params.PNG_TextKeys(), (std::vector<std::string>{"Title", "Note", "A"}));
  EXPECT_EQ(params.PNG_TextValues(), (std::vector<std::string>{"Caf\xC3\xA9", "Caf\xC3\xA9", ""}));
}

TEST(PngReader, TextsAreBoundedInNumberAndSize) {
  // Hundreds of compressed texts keep at most the chunk cache's number; one that inflates past the
  // per-chunk limit is skipped, and the image still loads.
  TVxBitmap bmp;
  TIOParamsVals many;
  ASSERT_TRUE(ReadPngFile(PngFixtures() / "ztxt-many.png", bmp, many));
  EXPECT_GT(many.PNG_TextKeys().size(), 50u);
  EXPECT_LE(many.PNG_TextKeys().size(), 128u);
  // A large text that stays within the limits is kept whole.
  EXPECT_EQ(many.PNG_TextValues().front(), std::string(1000000, 'a'));
  TIOParamsVals bomb;
  ASSERT_TRUE(ReadPngFile(PngFixtures() / "ztxt-bomb.png", bmp, bomb));
  // The oversized text is dropped, yet the 8-wide image still loads.
  EXPECT_TRUE(bomb.PNG_TextKeys().empty());
  EXPECT_EQ(bmp.Width(), 8);
}

TEST(PngReader, CutFileKeepsTheRowsDecodedSoFar) {
  // 16 rows of 31 bytes in image data chunks of 62 bytes: the cut falls in the fifth chunk, after the
  // rows of the first four.
  std::vector<uint8_t> raw;
  for (int y = 0; y < 16; ++y) {
    raw.push_back(0);
    // Each row is filter 0 plus 10 RGB pixels of value y × 10, so 31 bytes; 16 rows make 496 raw
    // bytes.
    raw.insert(raw.end(), 30, static_cast<uint8_t>(y * 10));
  }
  std::vector<uint8_t> bytes = PngBuilder().Header(10, 16, 8, 2).Rows(raw, 62).End();
  // Signature 8, IHDR 25, four full IDAT chunks of 12 + 62 each, then 42 bytes of the fifth (its
  // 8-byte header and 34 data bytes, no CRC). The first four chunks carry 248 stream bytes. After
  // the 2 zlib and 5 block-header bytes that leaves 241 raw bytes: seven full rows.
  bytes.resize(8 + 25 + 4 * (12 + 62) + 12 + 30);
  TVxBitmap bmp;
  TIOParamsVals params;
  // The load reports failure but keeps the bitmap at its full height, with the rows decoded so
  // far.
  EXPECT_FALSE(ReadPng(bytes, bmp, params));
  ASSERT_EQ(bmp.Height(), 16);
  for (int y = 0; y < 7; ++y) {
    EXPECT_EQ(bmp.Pixels(5, y), (TRGB{static_cast<uint8_t>(y * 10), static_cast<uint8_t>(y * 10),
                                      static_cast<uint8_t>(y * 10)}));
  }
}

TEST(PngReader, StreamThatThrowsIsAFailedLoad) {
  class Throwing : public TStream {
   public:
    // Every read throws. The reader must turn that into a failed load, shown through Aborting, and
    // not let the exception escape.
    int64_t Read(void*, int64_t) override { throw EReadError("gone"); }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  } stream;
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  rec.Aborting = &aborting;
  TVxBitmap bmp;
  TIOParamsVals params;
  ReadPNGStream(stream, bmp, params, false, rec);
  EXPECT_TRUE(aborting.load());
}

TEST(PngReader, ProgressClimbsToHundredOverAllPassesAndStopsOnAbort) {
  TempDir dir;
  const std::filesystem::path file = dir.Path() / "i.png";
  // ImageMagick writes an Adam7-interlaced 40×30 gradient, so progress has to span all seven
  // passes.
  ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", "-interlace", "PNG",
                     file.string()}),
            0);
  const std::vector<uint8_t> bytes = ReadBytes(file);
  std::vector<int> seen;
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  rec.Aborting = &aborting;
  rec.fOnProgress = [&](void*, int per) { seen.push_back(per); };
  TVxBitmap bmp;
  TIOParamsVals params;
  TVxMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  ReadPNGStream(stream, bmp, params, false, rec);
  EXPECT_FALSE(aborting.load());
  ASSERT_GT(seen.size(), 50u) << "one report per percent over the seven passes";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);

  // The second run raises Aborting on the third report. Exactly three reports shows the reader
  // stops reporting once the flag is set.
  int reports = 0;
  rec.fOnProgress = [&](void*, int) {
    if (++reports == 3) {
      aborting = true;
    }
  };
  // A new stream, because the first one was read to its end.
  TVxMemStream again(bytes.data(), static_cast<int64_t>(bytes.size()));
  ReadPNGStream(again, bmp, params, false, rec);
  EXPECT_EQ(reports, 3);
}

// The hostile files of tests/fixtures/png (make-hostile.py), each read in a child under a deadline.
TEST(PngReaderHostile, EveryFileRefusedOrReadCleanlyInTime) {
  // Each listed case gives a fixture name and whether it is expected to read. Its listing line is
  // traced for messages.
  const std::vector<HostileCase> cases = ReadHostileListing(PngFixtures() / "hostile.txt");
  ASSERT_GE(cases.size(), 25u);
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<uint8_t> bytes = ReadBytes(PngFixtures() / (c.name + ".png"));
    ASSERT_FALSE(bytes.empty());
    for (bool native : {false, true}) {
      // The child returns 0 on a successful read and 1 on refusal. A crash or running past the
      // 20-second deadline gives some other code and fails the check.
      const int rc = RunInChild(
          [&] {
            TVxBitmap bmp;
            TIOParamsVals params;
            params.SetIsNativePixelFormat(native);
            return ReadPng(bytes, bmp, params) ? 0 : 1;
          },
          std::chrono::seconds(20));
      EXPECT_EQ(rc, c.read ? 0 : 1) << (native ? "native" : "converted");
    }
  }
}

// A text chunk that claims 2^31-1 bytes in a 44-byte file: refused without the library allocating (and
// clearing) that much. In a child: the peak resident memory it adds stays below 64 MiB and its processor
// time below a second; and again under a 64 MiB address-space limit, which it must not hit. The address
// sanitizer reserves terabytes of address space up front, so under it the limit part is skipped.
TEST(PngReaderHostile, TextChunkClaimingTwoGigabytesIsRefusedSmallAndQuick) {
  // The same oversized claim in a tEXt, a zTXt and an iTXt chunk.
  for (const char* name : {"text-2g", "ztxt-2g", "itxt-2g"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadBytes(PngFixtures() / (std::string(name) + ".png"));
    // Pins the fixture to the described 44-byte file.
    ASSERT_EQ(bytes.size(), 44u);
    for (bool limited : {false, true}) {
#ifdef VX_TEST_HAS_LSAN
      if (limited) {
        continue;
      }
#endif
      const ChildCost cost = MeasureChild([&](uint64_t AddressSpace) {
        if (limited) {
          // The limit is the child's address space at entry plus 64 MiB, set as both soft and hard
          // limit.
          const rlim_t room = static_cast<rlim_t>(AddressSpace) + (rlim_t{64} << 20);
          const rlimit limit{room, room};
          if (setrlimit(RLIMIT_AS, &limit) != 0) {
            // Exit code 3 keeps a failed limit setup apart from the reader's 0 and 1.
            return 3;
          }
        }
        TVxBitmap bmp;
        TIOParamsVals params;
        return ReadPng(bytes, bmp, params) ? 0 : 1;
      });
      // -1 means the child died instead of exiting.
      ASSERT_NE(cost.exitCode, -1) << "the child died (limited " << limited << ")";
      EXPECT_EQ(cost.exitCode, 1) << "refused (limited " << limited << ")";
      // Memory and time are measured only in the unlimited run, where the limit cannot distort
      // them.
      if (!limited) {
        EXPECT_LT(cost.grownKiB, 64 * 1024) << "peak resident memory added, KiB";
        EXPECT_LT(cost.cpuSeconds, 1.0) << "processor seconds";
      }
    }
  }
}

// A text chunk over the largest chunk the reader takes is skipped, and the picture around it still reads.
TEST(PngReaderHostile, TextChunkOverTheLimitIsSkippedAndThePictureRead) {
  std::vector<uint8_t> text = {'k', 0};
  // The keyword "k", its null, then 'x' up to (3 << 20) / 2 = 1,572,864 bytes in all.
  text.resize((3u << 20) / 2, 'x');
  const std::vector<uint8_t> file =
      PngBuilder().Header(4, 3, 8, 0).Chunk("tEXt", text).Rows(PlainRows(4, 3, 8, 0x7B)).End();
  TVxBitmap bmp;
  TIOParamsVals params;
  ASSERT_TRUE(ReadPng(file, bmp, params));
  ASSERT_EQ(bmp.Width(), 4);
  ASSERT_EQ(bmp.Height(), 3);
  ASSERT_EQ(bmp.PixelFormat(), vx24RGB);
  // Row 2 at byte 9 is pixel 3, the last of four 3-byte pixels. Grey 0x7B becomes three equal
  // bytes.
  const uint8_t* last = bmp.GetScanLine(2) + 9;
  EXPECT_EQ(std::vector<uint8_t>(last, last + 3), (std::vector<uint8_t>{0x7B, 0x7B, 0x7B}));
}

TEST(PngReaderHostile, EveryPrefixOfAnInterlacedFileIsSafe) {
  const std::vector<uint8_t> whole = ReadBytes(PngFixtures() / "interlaced-trunc.png");
  // Prefixes of length 0, 7, 14 and so on up to the whole file's length minus one. Each one stops
  // short of the end, so each read must fail without crashing.
  for (size_t n = 0; n < whole.size(); n += 7) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(n));
    TVxBitmap bmp;
    TIOParamsVals params;
    EXPECT_FALSE(ReadPng(part, bmp, params)) << n;
  }
}

}  // namespace
}  // namespace vxtest
