// TIFF pixels through the I/O object: a matrix of layouts and compressions made with tiffcp, decoded
// equal to tifftopnm (Pillow for JPEG), alpha against tifftopnm -alphaout, native CMYK against the raw
// inks, multi-page files, predictor 2 on compression 32946.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/tiff/TIFFCodec.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"
#include "tests/imaging/formats/tiff/TIFFTestBuilder.h"

namespace vxtest {
namespace {

// SetUp registers the default file formats and the TIFF codec before each test; P joins a name
// onto the test's temporary folder, where every shell command below writes its files.
class TIFFPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::RegisterDefaultFileFormats();
    vx::RegisterTIFFCodec();
  }
  CodecsRestored codecs_;
  std::string P(const std::string& Name) const { return (dir.Path() / Name).string(); }
  TempDir dir;
};

// The oracle's pixels: tifftopnm scaled to 8 bits, as RGB.
RawImage Tifftopnm(const std::string& File) {
  // pamdepth 255 rescales every sample to 0..255, so the 16-bit and 4-bit sources compare directly
  // against the 8-bit samples OurPixel reads from our bitmap.
  return NetpbmPixels("/usr/bin/tifftopnm " + File + " | /usr/bin/pamdepth 255");
}

// Pillow converts to Mode, then to RGB, and prints a binary PPM that ParsePpm reads back; with the
// default "RGB" any alpha is dropped without touching the colours. EXPECT rather than ASSERT is
// used because gtest's ASSERT macros only work in functions returning void.
RawImage PillowPixels(const std::string& File, const std::string& Mode = "RGB") {
  std::string out;
  EXPECT_EQ(
      Shell("/usr/bin/python3 -c \"import sys;from PIL import Image;i=Image.open(sys.argv[1]).convert('" +
                Mode + "');sys.stdout.buffer.write(b'P6 %d %d 255\\n'%i.size+i.convert('RGB').tobytes())\" " +
                File,
            &out),
      0);
  return ParsePpm(out);
}

// Each pixel within Tolerance of the oracle's.
::testing::AssertionResult Near(vx::TVxBitmap& Bitmap, const RawImage& Expected, int Tolerance) {
  // The byte-count check also keeps Expected.At from reading past a short oracle output. Tolerance
  // is the largest allowed difference per channel: with 1, ours 200 against 201 passes and 202
  // fails. Only the first pixel that fails is reported.
  if (Bitmap.Width() != Expected.width || Bitmap.Height() != Expected.height ||
      Expected.pixels.size() < static_cast<size_t>(Expected.width) * Expected.height * 3) {
    return ::testing::AssertionFailure() << "size " << Bitmap.Width() << "x" << Bitmap.Height() << " against "
                                         << Expected.width << "x" << Expected.height;
  }
  for (int y = 0; y < Expected.height; ++y) {
    for (int x = 0; x < Expected.width; ++x) {
      const auto ours = OurPixel(Bitmap, x, y);
      for (int c = 0; c < 3; ++c) {
        if (std::abs(ours[c] - Expected.At(x, y)[c]) > Tolerance) {
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " channel " << c << ": "
                                               << int{ours[c]} << " against " << int{Expected.At(x, y)[c]};
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Loads File by its extension and, from memory, by its content; both must give the same pixels.
void LoadBothWays(const std::string& File, vx::TImageIO& ByName) {
  // The stream load has no file name, so the TIFF type has to be found from the bytes alone; the
  // FileType check confirms that. An ASSERT failure here returns only from this helper, and the
  // caller still goes on to its own checks.
  ByName.LoadFromFile(File);
  ASSERT_FALSE(ByName.Aborting()) << File;
  vx::TImageIO byContent;
  const std::vector<uint8_t> bytes = ReadBytes(File);
  vx::TVxMemStream mem(bytes.data(), static_cast<int64_t>(bytes.size()));
  byContent.LoadFromStream(mem);
  ASSERT_FALSE(byContent.Aborting()) << File;
  EXPECT_EQ(byContent.Params().FileType(), vx::kTIFFFileType);
  vx::TVxBitmap& a = *ByName.VxBitmap();
  vx::TVxBitmap& b = *byContent.VxBitmap();
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      ASSERT_EQ(OurPixel(a, x, y), OurPixel(b, x, y)) << File << " " << x << "," << y;
    }
  }
}

// tolerance is passed to Near as the per-channel allowance; alpha switches the oracle to Pillow
// and adds the alpha-plane check.
struct Source {
  const char* name;
  // Makes src.tif from the seed picture seed.ppm.
  const char* make;
  int tolerance;
  bool alpha;
};

// Layouts of the matrix, each made from one 37 x 23 photo-like picture.
const Source kSources[] = {
    {"rgb", "/usr/bin/convert seed.ppm -depth 8 -compress none src.tif", 0, false},
    {"grey8", "/usr/bin/convert seed.ppm -colorspace gray -depth 8 -compress none src.tif", 0, false},
    {"grey16", "/usr/bin/convert seed.ppm -colorspace gray -depth 16 -compress none src.tif", 1, false},
    {"grey4", "/usr/bin/convert seed.ppm -colorspace gray -depth 4 -compress none src.tif", 0, false},
    {"grey1", "/usr/bin/convert seed.ppm -monochrome -compress none src.tif", 0, false},
    {"palette8", "/usr/bin/convert seed.ppm -colors 200 -type palette -compress none src.tif", 0, false},
    {"palette4", "/usr/bin/convert seed.ppm -colors 16 -type palette -depth 4 -compress none src.tif", 0,
     false},
    {"rgba-unassoc",
     "/usr/bin/convert seed.ppm -alpha set -channel A -fx 'i/w' +channel -depth 8 -define "
     "tiff:alpha=unassociated "
     "-compress none src.tif",
     0, true},
    {"rgba-assoc",
     "/usr/bin/convert seed.ppm -alpha set -channel A -fx '0.2+i/w*0.8' +channel -depth 8 -define "
     "tiff:alpha=associated "
     "-compress none src.tif",
     1, true},
};

// tiffcp options: -c picks the compression (":2" adds the horizontal predictor), -B and -L force
// byte order, -t with -w and -l writes tiles, -p separate writes planes, -r sets rows per strip,
// and -f lsb2msb reverses the bit fill order. Nine sources times these fifteen variants give 135
// files at most.
const char* const kVariants[] = {
    "-c none",
    "-c lzw",
    "-c lzw:2",
    "-c zip",
    "-c zip:2",
    "-c packbits",
    "-B -c lzw",
    "-L -c zip",
    "-t -w 16 -l 16 -c lzw",
    "-t -w 32 -l 16 -c zip:2",
    "-p separate -c lzw",
    "-r 7 -c packbits",
    "-r 7 -c lzw:2",
    "-f lsb2msb -c lzw",
    "-f lsb2msb -c none",
};

TEST_F(TIFFPixelsTest, MatrixDecodesEqualToTifftopnm) {
  ASSERT_EQ(Shell("cd " + dir.Path().string() +
                  " && /usr/bin/convert -seed 3 -size 37x23 plasma:fractal -blur 0x1 seed.ppm"),
            0);
  // Counts only the variants tiffcp managed to write, so the floor checked at the end catches a
  // matrix that mostly skipped itself.
  int decoded = 0;
  for (const Source& s : kSources) {
    ASSERT_EQ(Shell("cd " + dir.Path().string() + " && rm -f src.tif && " + s.make), 0) << s.name;
    // Every variant is lossless: all must equal the uncompressed strips of the source.
    // tifftopnm multiplies colours by alpha; Pillow gives them as stored (divided by associated alpha).
    const RawImage expected = s.alpha ? PillowPixels(P("src.tif")) : Tifftopnm(P("src.tif"));
    for (const char* variant : kVariants) {
      // Each variant overwrites the same per-source file, which is why the trace names the
      // variant.
      const std::string file = P(std::string(s.name) + ".tif");
      SCOPED_TRACE(std::string(s.name) + " " + variant);
      // tiffcp cannot split 16-bit samples into planes; that variant has no file.
      if (Shell("/usr/bin/tiffcp " + std::string(variant) + " " + P("src.tif") + " " + file +
                " 2>/dev/null") != 0) {
        continue;
      }
      ++decoded;
      vx::TImageIO io;
      LoadBothWays(file, io);
      EXPECT_TRUE(Near(*io.VxBitmap(), expected, s.tolerance));
      // tifftopnm itself mis-draws the partial tiles at the right edge of 1- and 16-bit images.
      if (std::string(variant).find("-t ") == std::string::npos && !s.alpha) {
        EXPECT_TRUE(Near(*io.VxBitmap(), Tifftopnm(file), s.tolerance)) << "tifftopnm of the variant";
      }
      EXPECT_EQ(io.VxBitmap()->HasAlphaChannel(), s.alpha);
      if (s.alpha) {
        // -alphaout writes the alpha plane as a PGM; pgmtoppm white turns it into a PPM whose
        // three channels all equal the alpha, so channel 0 is the alpha value.
        ASSERT_EQ(Shell("/usr/bin/tifftopnm -alphaout=" + P("alpha.pgm") + " " + file + " >/dev/null 2>&1"),
                  0);
        const RawImage a = NetpbmPixels("/usr/bin/pgmtoppm white " + P("alpha.pgm"));
        vx::TVxBitmap& bmp = *io.VxBitmap();
        int wrong = 0;
        for (int y = 0; y < a.height; ++y) {
          for (int x = 0; x < a.width; ++x) {
            // Alpha must match exactly, with no tolerance even for associated alpha; mismatches
            // are counted so a failure reports how many pixels differ.
            wrong += std::abs(bmp.AlphaChannel()->GetScanLine(y)[x] - a.At(x, y)[0]) > 0;
          }
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
  // 120 of the possible 135 must decode, leaving room only for the variants tiffcp refuses to
  // write, such as 16-bit samples split into planes.
  EXPECT_GE(decoded, 120);
}

// JPEG is lossy and our decoder need not match libjpeg bit for bit, so each file is compared with
// Pillow's decoding of the same file at tolerance 2.
TEST_F(TIFFPixelsTest, JpegBlocksEqualToPillow) {
  ASSERT_EQ(Shell("cd " + dir.Path().string() +
                  " && /usr/bin/convert -seed 3 -size 37x23 plasma:fractal -blur 0x1 -depth 8 -compress none "
                  "src.tif && /usr/bin/convert src.tif -colorspace gray -compress none grey.tif"),
            0);
  const struct {
    const char* source;
    const char* variant;
  } cases[] = {
      {"src.tif", "-c jpeg"},       {"src.tif", "-c jpeg:r"},
      {"src.tif", "-c jpeg -r 16"}, {"src.tif", "-c jpeg -t -w 16 -l 16"},
      {"grey.tif", "-c jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variant);
    const std::string file = P("jpeg.tif");
    ASSERT_EQ(Shell("/usr/bin/tiffcp " + std::string(c.variant) + " " + P(c.source) + " " + file), 0);
    vx::TImageIO io;
    LoadBothWays(file, io);
    EXPECT_TRUE(Near(*io.VxBitmap(), PillowPixels(file), 2));
  }
}

TEST_F(TIFFPixelsTest, GreyWithAlphaEqualToPillow) {
  const std::string file = P("ga.tif");
  // The alpha is a transposed copy of the grey gradient, so alpha and grey differ pixel by pixel
  // and a swap of the two would fail.
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image;i=Image.radial_gradient('L').resize((37,23));"
                  "Image.merge('LA',(i,i.transpose(0))).save('" +
                  file + "',compression='tiff_lzw')\""),
            0);
  vx::TImageIO io;
  LoadBothWays(file, io);
  EXPECT_TRUE(Near(*io.VxBitmap(), PillowPixels(file), 0));
  ASSERT_TRUE(io.VxBitmap()->HasAlphaChannel());
  std::string out;
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"import sys;from PIL import Image;"
                  "sys.stdout.buffer.write(Image.open(sys.argv[1]).getchannel('A').tobytes())\" " +
                      file,
                  &out),
            0);
  // Pillow prints one alpha byte per pixel, row after row, so pixel x, y sits at y * 37 + x.
  ASSERT_EQ(out.size(), 37u * 23u);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) {
      ASSERT_EQ(io.VxBitmap()->AlphaChannel()->GetScanLine(y)[x], static_cast<uint8_t>(out[y * 37 + x]));
    }
  }
}

TEST_F(TIFFPixelsTest, NativeCMYKIsTheInvertedInks) {
  // Raw ink bytes, four per pixel in C, M, Y, K order, read by ImageMagick as an uncompressed CMYK
  // picture.
  const std::vector<uint8_t> inks = Pattern(19 * 11 * 4, 7);
  WriteBytes(dir.Path() / "inks.cmyk", inks);
  ASSERT_EQ(Shell("cd " + dir.Path().string() +
                  " && /usr/bin/convert -size 19x11 -depth 8 cmyk:inks.cmyk -compress none src.tif"),
            0);
  for (const char* variant : {"-c none", "-c lzw:2", "-c zip", "-p separate -c packbits", "-B -c lzw"}) {
    SCOPED_TRACE(variant);
    const std::string file = P("cmyk.tif");
    ASSERT_EQ(Shell("/usr/bin/tiffcp " + std::string(variant) + " " + P("src.tif") + " " + file), 0);
    vx::TImageIO io;
    // Asks the loader to keep the file's own CMYK layout instead of converting to RGB.
    io.Params().SetIsNativePixelFormat(true);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.Aborting());
    vx::TVxBitmap& bmp = *io.VxBitmap();
    ASSERT_EQ(bmp.PixelFormat(), vx::vxCMYK);
    for (int y = 0; y < 11; ++y) {
      const uint8_t* row = bmp.GetScanLine(y);
      for (int i = 0; i < 19 * 4; ++i) {
        // Each stored byte is the ink inverted: an ink of 10 must read back as 245. A row is 19
        // pixels of four bytes, so byte i of row y is ink y * 76 + i.
        ASSERT_EQ(row[i], 255 - inks[static_cast<size_t>(y * 19 * 4 + i)]) << y << "," << i;
      }
    }
  }
}

TEST_F(TIFFPixelsTest, EveryPageOfAMultiPageFile) {
  ASSERT_EQ(Shell("cd " + dir.Path().string() +
                  " && /usr/bin/convert -size 21x9 gradient:red-blue -compress none a.tif"
                  " && /usr/bin/convert -size 13x17 plasma:fractal -colorspace gray -compress none b.tif"
                  " && /usr/bin/convert -size 8x8 xc:green -compress none c.tif"
                  " && /usr/bin/tiffcp -c lzw a.tif b.tif c.tif pages.tif"),
            0);
  const char* const pages[] = {"a.tif", "b.tif", "c.tif"};
  for (int i = 0; i < 3; ++i) {
    vx::TImageIO io;
    // The page index counts from zero; ImageCount must report all three pages whichever page is
    // loaded.
    io.Params().SetTIFF_ImageIndex(i);
    io.LoadFromFile(P("pages.tif"));
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().ImageCount(), 3);
    EXPECT_TRUE(Near(*io.VxBitmap(), Tifftopnm(P(pages[i])), 0)) << i;
  }
}

// TIFF_GetTile reads one tile as the whole image; a number past the tiles reads the whole image.
TEST_F(TIFFPixelsTest, OneTileAlone) {
  // 40 x 24 in 16 x 16 tiles gives three columns and two rows, the last column only 8 pixels wide;
  // tile 1 is the second tile of the top row, columns 16 to 31 and rows 0 to 15, which the pamcut
  // reference crops out.
  ASSERT_EQ(Shell("cd " + dir.Path().string() +
                  " && /usr/bin/convert -size 40x24 gradient:red-blue -depth 8 -compress none src.tif"
                  " && /usr/bin/tiffcp -c lzw -t -w 16 -l 16 src.tif tiles.tif"
                  " && /usr/bin/tifftopnm src.tif | /usr/bin/pamcut -left 16 -top 0 -width 16 -height 16"
                  " > tile1.ppm"),
            0);
  vx::TImageIO io;
  io.Params().SetTIFF_GetTile(1);
  io.LoadFromFile(P("tiles.tif"));
  ASSERT_FALSE(io.Aborting());
  EXPECT_TRUE(Near(*io.VxBitmap(), NetpbmPixels("/usr/bin/cat " + P("tile1.ppm")), 0));

  vx::TImageIO whole;
  // 99 is past the six tiles, so the loader falls back to the whole image.
  whole.Params().SetTIFF_GetTile(99);
  whole.LoadFromFile(P("tiles.tif"));
  ASSERT_FALSE(whole.Aborting());
  EXPECT_TRUE(Near(*whole.VxBitmap(), Tifftopnm(P("src.tif")), 0));
}

// Compression 32946 with predictor 2 in its IFD: the same picture as the file it was made from.
TEST_F(TIFFPixelsTest, DeflateOldCodeWithPredictorEqualsItsSource) {
  ASSERT_EQ(Shell("cd " + dir.Path().string() +
                  " && /usr/bin/convert -seed 5 -size 29x13 plasma:fractal -depth 8 -compress none src.tif"
                  " && /usr/bin/tiffcp -c zip:2 src.tif zip.tif"),
            0);
  // Patch the Compression entry from 8 to 32946, in place.
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"import struct,sys;b=bytearray(open(sys.argv[1],'rb').read());"
                  "o=struct.unpack('<I',b[4:8])[0];n=struct.unpack('<H',b[o:o+2])[0];"
                  "e=[o+2+12*i for i in range(n) if struct.unpack('<H',b[o+2+12*i:o+4+12*i])[0]==259][0];"
                  "b[e+8:e+10]=struct.pack('<H',32946);open(sys.argv[1],'wb').write(b)\" " +
                  P("zip.tif")),
            0);
  std::string info;
  Shell("/usr/bin/tiffdump " + P("zip.tif"), &info);
  // tiffdump confirms the patch landed and that libtiff still parses the directory before our
  // loader is tested.
  ASSERT_NE(info.find("Compression (259) SHORT (3) 1<32946>"), std::string::npos) << info;
  vx::TImageIO io;
  io.LoadFromFile(P("zip.tif"));
  ASSERT_FALSE(io.Aborting());
  // An exact match shows the predictor was undone after inflating under the other compression
  // code.
  EXPECT_TRUE(Near(*io.VxBitmap(), Tifftopnm(P("src.tif")), 0));
}

// Uncompressed YCbCr sampled 2 x 1 at an odd width: the last pair's second luma sample lies past the
// image; the row must end with its own pixels.
TEST_F(TIFFPixelsTest, OddWidthYCbCrStaysInItsRow) {
  const int width = 5;
  const int height = 3;
  // Width 5 with 2 x 1 subsampling gives 3 pairs a row, each pair 2 luma bytes plus Cb and Cr, so
  // 12 bytes a row and 36 bytes for 3 rows.
  const std::vector<uint8_t> samples = Pattern(3 * 4 * height, 9);
  // Photometric 6 is YCbCr; one row per strip gives three strips; the entries whose values do not
  // fit four bytes are pointed at blocks written below.
  std::vector<TiffEntry> entries = SizeEntries(width, height,
                                               {{258, 3, 3, 0},
                                                {262, 3, 1, 6},
                                                {273, 4, 3, 0},
                                                {277, 3, 1, 3},
                                                {278, 3, 1, 1},
                                                {279, 4, 3, 0},
                                                {284, 3, 1, 1},
                                                {530, 3, 2, 2}});
  std::vector<uint8_t> file = BuildTiff(true, 8, {{8, entries, 0}}, 200);
  // BitsPerSample 8,8,8 at 150; subsampling 2,1; offsets and counts of the three strips of 12 bytes.
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = file.data() + 10 + 12 * i;
    const uint16_t tag = vx::GetLE16(e);
    if (tag == 258) {
      vx::Put32(e + 8, 150, true);
    } else if (tag == 530) {
      // Sets the second SHORT of the subsampling value to 1, so the pair reads 2, 1.
      vx::Put16(e + 10, 1, true);
    } else if (tag == 273) {
      vx::Put32(e + 8, 160, true);
    } else if (tag == 279) {
      vx::Put32(e + 8, 180, true);
    }
  }
  // Three BitsPerSample SHORTs at 150, three strip offsets at 160 and three byte counts at 180;
  // strip i starts at 200 + 12 * i, right where the samples are appended.
  for (int i = 0; i < 3; ++i) {
    vx::Put16(file.data() + 150 + 2 * i, 8, true);
    vx::Put32(file.data() + 160 + 4 * i, static_cast<uint32_t>(200 + 12 * i), true);
    vx::Put32(file.data() + 180 + 4 * i, 12, true);
  }
  file.insert(file.end(), samples.begin(), samples.end());
  WriteBytes(dir.Path() / "ycc.tif", file);
  vx::TImageIO io;
  io.LoadFromFile(P("ycc.tif"));
  ASSERT_FALSE(io.Aborting());
  // tifftopnm refuses YCbCr; libtiff's own RGBA reading through tiff2rgba does not.
  ASSERT_EQ(Shell("/usr/bin/tiff2rgba " + P("ycc.tif") + " " + P("rgba.tif")), 0);
  // tiff2rgba's output is plain RGBA, so tifftopnm can serve as the oracle; tolerance 3 allows for
  // differences in rounding the YCbCr to RGB conversion.
  EXPECT_TRUE(Near(*io.VxBitmap(), Tifftopnm(P("rgba.tif")), 3));
}

}  // namespace
}  // namespace vxtest
