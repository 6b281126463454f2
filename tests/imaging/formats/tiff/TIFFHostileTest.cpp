// TIFF files the reader cannot show: compressions and sample layouts it lacks are refused before any row,
// cut strips leave black rows, and nothing of a photo read before into the same I/O object shows through.
// Files whose blocks hold nothing are refused without a picture and without the memory their size claims.
// Palette images with an alpha sample keep it as stored.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"
#include "tests/imaging/formats/tiff/TIFFTestBuilder.h"
#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

class TIFFHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::RegisterDefaultFileFormats();
    vx::RegisterBuiltInFormatCodecs();
  }
  CodecsRestored codecs_;
  std::string P(const std::string& Name) const { return (dir.Path() / Name).string(); }
  TempDir dir;
};

// Sets the SHORT value of Tag in the first IFD of a little-endian file.
void PatchShort(const std::string& File, uint16_t Tag, uint16_t Value) {
  std::vector<uint8_t> b = ReadBytes(File);
  ASSERT_GE(b.size(), 8u);
  const uint32_t ifd = vx::GetLE32(b.data() + 4);
  const uint16_t count = vx::GetLE16(b.data() + ifd);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t* e = b.data() + ifd + 2 + 12 * i;
    if (vx::GetLE16(e) == Tag) {
      vx::Put16(e + 8, Value, true);
      WriteBytes(File, b);
      return;
    }
  }
  FAIL() << "no tag " << Tag << " in " << File;
}

// tests/fixtures/tiff/cut-strips.py: the file with its directory first and half its strip data gone.
void CutToHalf(const std::string& File) {
  const std::string script = (SourceDir() / "tests" / "fixtures" / "tiff" / "cut-strips.py").string();
  ASSERT_EQ(Shell("/usr/bin/python3 " + script + " " + File + " " + File + ".cut 0.5 && mv " + File +
                  ".cut " + File),
            0);
}

struct HostileTiff {
  const char* name;
  // Shell commands in the test's folder that turn seed.tif (37 x 23, 8-bit RGB, uncompressed) into
  // bad.tif; then an optional patch of the file.
  const char* make;
  void (*patch)(const std::string& File);
  // Refused (Aborting); otherwise read with black rows where the data ends.
  bool refused;
};

const HostileTiff kHostile[] = {
    {"zstd", "/usr/bin/tiffcp -c zstd seed.tif bad.tif", nullptr, true},
    {"lzma", "/usr/bin/tiffcp -c lzma seed.tif bad.tif", nullptr, true},
    {"webp", "/usr/bin/tiffcp -c webp seed.tif bad.tif", nullptr, true},
    {"lerc", "/usr/bin/tiffcp -c lerc seed.tif bad.tif", nullptr, true},
    {"jpeg2000 (compression 34712 over plain rows)", "cp seed.tif bad.tif",
     [](const std::string& F) { PatchShort(F, 259, 34712); }, true},
    {"unknown compression 9", "cp seed.tif bad.tif", [](const std::string& F) { PatchShort(F, 259, 9); },
     true},
    {"32-bit float RGB",
     // ImageMagick reports a tag libtiff does not take for this layout, and writes the file all the same.
     "{ /usr/bin/convert seed.tif -depth 32 -define quantum:format=floating-point -compress none bad.tif"
     " 2>/dev/null; test -s bad.tif; }",
     nullptr, true},
    {"16-bit Lab", "/usr/bin/convert seed.tif -colorspace Lab -depth 16 -compress none bad.tif", nullptr,
     true},
    {"16-bit planar RGB", "/usr/bin/convert seed.tif -depth 16 -interlace plane -compress none bad.tif",
     nullptr, true},
    {"8-bit RGB of signed samples", "cp seed.tif bad.tif",
     [](const std::string& F) {
       // Reuse the PlanarConfiguration entry (1, meaningless to change) as SampleFormat 2.
       std::vector<uint8_t> b = ReadBytes(F);
       const uint32_t ifd = vx::GetLE32(b.data() + 4);
       const uint16_t count = vx::GetLE16(b.data() + ifd);
       for (uint16_t i = 0; i < count; ++i) {
         uint8_t* e = b.data() + ifd + 2 + 12 * i;
         if (vx::GetLE16(e) == 284) {
           vx::Put16(e, 339, true);
           vx::Put16(e + 8, 2, true);
         }
       }
       WriteBytes(F, b);
     },
     true},
    {"uncompressed strips of two rows cut in half", "/usr/bin/tiffcp -c none -r 2 seed.tif bad.tif",
     CutToHalf, false},
    {"one uncompressed strip cut in half", "/usr/bin/tiffcp -c none -r 23 seed.tif bad.tif", CutToHalf,
     false},
    {"PackBits strips cut in half", "/usr/bin/tiffcp -c packbits -r 4 seed.tif bad.tif", CutToHalf, false},
    {"Deflate strips cut in half", "/usr/bin/tiffcp -c zip -r 4 seed.tif bad.tif", CutToHalf, false},
};

bool SameRow(vx::TVxBitmap& A, vx::TVxBitmap& B, int Y) {
  return A.Width() == B.Width() && A.PixelFormat() == B.PixelFormat() && Y < A.Height() && Y < B.Height() &&
         std::memcmp(A.GetScanLine(Y), B.GetScanLine(Y), static_cast<size_t>(A.Rowlen())) == 0;
}

// A photo first, then each file into the same I/O object: refused before any row, or read with the rows
// its data does not reach black; never a row of the photo.
TEST_F(TIFFHostileTest, UnreadableFilesShowNothingOfThePhotoBefore) {
  ASSERT_EQ(
      Shell("cd " + dir.Path().string() +
            " && /usr/bin/convert -seed 3 -size 37x23 plasma:fractal -depth 8 -compress none seed.tif"
            " && /usr/bin/convert -seed 8 -size 37x23 plasma:fractal -depth 8 -compress none photo.tif"),
      0);
  vx::TVxBitmap photo;
  {
    vx::TImageIO first;
    first.LoadFromFile(P("photo.tif"));
    ASSERT_FALSE(first.Aborting());
    photo.Assign(*first.VxBitmap());
  }
  for (const HostileTiff& c : kHostile) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Shell("cd " + dir.Path().string() + " && rm -f bad.tif && " + c.make), 0);
    if (c.patch != nullptr) {
      c.patch(P("bad.tif"));
    }
    std::string info;
    Shell("/usr/bin/tiffinfo " + P("bad.tif") + " 2>&1", &info);
    SCOPED_TRACE(info);
    vx::TImageIO io;
    io.LoadFromFile(P("photo.tif"));
    ASSERT_FALSE(io.Aborting());
    io.LoadFromFile(P("bad.tif"));
    EXPECT_EQ(io.Aborting(), c.refused);
    vx::TVxBitmap& got = *io.VxBitmap();
    if (c.refused) {
      EXPECT_TRUE(got.IsEmpty());
    } else {
      ASSERT_EQ(got.Width(), 37);
      ASSERT_EQ(got.Height(), 23);
      const uint8_t* last = got.GetScanLine(22);
      EXPECT_EQ(std::vector<uint8_t>(last, last + 37 * 3), std::vector<uint8_t>(37 * 3, 0)) << "last row";
    }
    for (int y = 0; y < got.Height(); ++y) {
      EXPECT_FALSE(SameRow(got, photo, y)) << "row " << y << " of the photo";
    }
  }
}

// Loads the photo and then File into one I/O object in a child process. The child's exit code: 0 loaded,
// 1 refused with no picture left, 2 refused with a picture left, 3 the photo failed, 4 an exception.
ChildCost LoadInChild(const std::string& Photo, const std::string& File) {
  return MeasureChild([&](uint64_t) {
    try {
      vx::TImageIO io;
      io.LoadFromFile(Photo);
      if (io.Aborting() || io.VxBitmap()->IsEmpty()) {
        return 3;
      }
      io.LoadFromFile(File);
      return !io.Aborting() ? 0 : io.VxBitmap()->IsEmpty() ? 1 : 2;
    } catch (...) {
      return 4;
    }
  });
}

// tests/fixtures/tiff/make-empty.py: blocks past the end, no blocks, a file cut right after its directory,
// 222 bytes claiming 30,000 x 30,000 pixels, a strip whose LZW codes, Deflate stream or PackBits no-op
// bytes decode to no byte, and fax codes that end inside the first row (once a black or white picture: the
// rows the decoders made up were counted as read) are refused; the photo loaded before is gone, and the
// load stays under 100 MB. Files whose data ends part-way or skips a strip read what they hold, the rest
// black.
TEST_F(TIFFHostileTest, FilesWhoseBlocksHoldNothingAreRefusedSmall) {
  const std::string d = dir.Path().string();
  ASSERT_EQ(Shell("cd " + d +
                  " && /usr/bin/convert -seed 3 -size 37x23 plasma:fractal -depth 8 -compress none seed.tif"
                  " && /usr/bin/convert -seed 8 -size 37x23 plasma:fractal -depth 8 -compress none photo.tif"
                  " && /usr/bin/python3 " +
                  (SourceDir() / "tests" / "fixtures" / "tiff" / "make-empty.py").string() + " seed.tif ."),
            0);
  struct Case {
    const char* file;
    bool refused;
    // Loaded: the rows [blackFrom, blackTo) are black, every other row is the seed's.
    int blackFrom;
    int blackTo;
  };
  const Case cases[] = {
      {"strip-past-end.tif", true, 0, 0},         {"all-strips-past-end.tif", true, 0, 0},
      {"lzw-strip-past-end.tif", true, 0, 0},     {"tile-past-end.tif", true, 0, 0},
      {"all-tiles-past-end.tif", true, 0, 0},     {"tiled-without-offsets.tif", true, 0, 0},
      {"no-strip-offsets.tif", true, 0, 0},       {"cut-after-directory.tif", true, 0, 0},
      {"claims-30000.tif", true, 0, 0},           {"cut-after-2-rows.tif", false, 2, 23},
      {"one-strip-past-end.tif", false, 8, 12},   {"lzw-ff-strip.tif", true, 0, 0},
      {"deflate-empty-strip.tif", true, 0, 0},    {"packbits-noop-strip.tif", true, 0, 0},
      {"g4-cut-in-first-row.tif", true, 0, 0},    {"mh-cut-in-first-row.tif", true, 0, 0},
      {"t4-1d-cut-in-first-row.tif", true, 0, 0}, {"t4-2d-cut-in-first-row.tif", true, 0, 0},
  };
  // libtiff finds no row in the strips that decode to nothing either, and sees each fax strip end inside
  // its first row.
  for (const char* file : {"lzw-ff-strip.tif", "deflate-empty-strip.tif", "packbits-noop-strip.tif"}) {
    EXPECT_NE(Shell("/usr/bin/tiffcp -c none " + P(file) + " " + P("copy.tif") + " 2>/dev/null"), 0) << file;
  }
  for (const char* file : {"g4-cut-in-first-row.tif", "mh-cut-in-first-row.tif", "t4-1d-cut-in-first-row.tif",
                           "t4-2d-cut-in-first-row.tif"}) {
    EXPECT_EQ(
        Shell("/usr/bin/tiffinfo -D " + P(file) + " 2>&1 | grep -q 'Premature EOL at line 0 of strip 0'"), 0)
        << file;
  }
  vx::TImageIO seedIO;
  seedIO.LoadFromFile(P("seed.tif"));
  ASSERT_FALSE(seedIO.Aborting());
  vx::TVxBitmap& seed = *seedIO.VxBitmap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ChildCost cost = LoadInChild(P("photo.tif"), P(c.file));
    EXPECT_EQ(cost.exitCode, c.refused ? 1 : 0) << "0 loaded, 1 refused, 2 refused with a picture left";
    EXPECT_LT(cost.grownKiB, 100 * 1024) << "peak resident memory added, KiB";
    if (c.refused) {
      continue;
    }
    vx::TImageIO io;
    io.LoadFromFile(P(c.file));
    ASSERT_FALSE(io.Aborting());
    vx::TVxBitmap& got = *io.VxBitmap();
    ASSERT_EQ(got.Width(), 37);
    ASSERT_EQ(got.Height(), 23);
    for (int y = 0; y < 23; ++y) {
      const uint8_t* row = got.GetScanLine(y);
      if (y >= c.blackFrom && y < c.blackTo) {
        EXPECT_EQ(std::vector<uint8_t>(row, row + 37 * 3), std::vector<uint8_t>(37 * 3, 0)) << "row " << y;
      } else {
        EXPECT_TRUE(SameRow(got, seed, y)) << "row " << y;
      }
    }
  }
}

// The counterpart of the refusal above: flat pages at the best ratio the tools reach still load, a
// Deflate and an LZW page near 1,000:1 and an all-white A3 fax page at 600 dpi near 3,500:1 (two bits a
// row), beyond any ratio of bytes a refusal could use for every compression.
TEST_F(TIFFHostileTest, FlatPagesAtTheirToolsBestRatioStillLoad) {
  // The fax page has 70 million pixels: the limit every load meets, not one a test before left lowered.
  const PixelLimitForScope limit(vx::kDefaultMaxImagePixels);
  const std::string d = dir.Path().string();
  ASSERT_EQ(
      Shell("cd " + d +
            " && /usr/bin/python3 -c \"open('a3.pbm','wb').write(b'P4 7016 9921\\n'+bytes(877*9921))\""
            " && /usr/bin/pnmtotiff -none a3.pbm > a3.tif"
            " && /usr/bin/tiffcp -c g4 -r 9921 a3.tif a3-g4.tif && /usr/bin/tiffcp -c g3:2d -r 9921 a3.tif"
            " a3-g3.tif && /usr/bin/convert -size 1500x1500 xc:white -type TrueColor -depth 8 -compress none"
            " rgb.tif && /usr/bin/tiffcp -c zip -r 1500 rgb.tif rgb-zip.tif"
            " && /usr/bin/tiffcp -c lzw -r 1500 rgb.tif rgb-lzw.tif"),
      0);
  struct Case {
    const char* file;
    int width;
    int height;
    double leastRatio;
  };
  const Case cases[] = {
      {"a3-g4.tif", 7016, 9921, 3000},
      {"a3-g3.tif", 7016, 9921, 150},
      {"rgb-zip.tif", 1500, 1500, 900},
      {"rgb-lzw.tif", 1500, 1500, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto stored = static_cast<double>(std::filesystem::file_size(dir.Path() / c.file));
    const double decoded = c.width == 7016 ? 877.0 * c.height : 3.0 * c.width * c.height;
    EXPECT_GT(decoded / stored, c.leastRatio) << "decoded bytes per stored byte";
    vx::TImageIO io;
    io.LoadFromFile(P(c.file));
    ASSERT_FALSE(io.Aborting());
    vx::TVxBitmap& got = *io.VxBitmap();
    ASSERT_EQ(got.Width(), c.width);
    ASSERT_EQ(got.Height(), c.height);
    const size_t used = got.PixelFormat() == vx::vx1g ? 877 : static_cast<size_t>(c.width) * 3;
    const std::vector<uint8_t> first(got.GetScanLine(0), got.GetScanLine(0) + used);
    EXPECT_EQ(first, std::vector<uint8_t>(used, first[0]));
    for (int y = 1; y < c.height; ++y) {
      ASSERT_EQ(std::memcmp(got.GetScanLine(y), first.data(), used), 0) << "row " << y;
    }
  }
}

// Palette index with an unassociated alpha sample: 255 is opaque, as stored (and as for grey with alpha).
TEST_F(TIFFHostileTest, PaletteAlphaIsTheSampleAsStored) {
  const uint8_t samples[] = {1, 255, 2, 0, 1, 128, 2, 7, 0, 255, 1, 64};  // 3 x 2 pixels: index, alpha
  const uint32_t mapAt = 200;
  const uint32_t dataAt = mapAt + 3 * 256 * 2;
  for (const uint32_t extra : {2u, 0u}) {
    SCOPED_TRACE(extra);
    std::vector<TiffEntry> entries = SizeEntries(3, 2,
                                                 {{258, 3, 2, 0},
                                                  {259, 3, 1, 1},
                                                  {262, 3, 1, 3},
                                                  {273, 4, 1, dataAt},
                                                  {277, 3, 1, 2},
                                                  {278, 3, 1, 2},
                                                  {279, 4, 1, sizeof samples},
                                                  {320, 3, 3 * 256, mapAt},
                                                  {338, 3, 1, extra}});
    std::vector<uint8_t> file = BuildTiff(true, 8, {{8, entries, 0}}, dataAt);
    // BitsPerSample 8, 8 fits the value field.
    vx::Put16(file.data() + 10 + 12 * 2 + 8, 8, true);
    vx::Put16(file.data() + 10 + 12 * 2 + 10, 8, true);
    // Entry 0 red, 1 green, 2 blue.
    for (int c = 0; c < 3; ++c) {
      vx::Put16(file.data() + mapAt + 2 * (256 * c + c), 0xFFFF, true);
    }
    file.insert(file.end(), std::begin(samples), std::end(samples));
    WriteBytes(dir.Path() / "pa.tif", file);
    vx::TImageIO io;
    io.LoadFromFile(P("pa.tif"));
    ASSERT_FALSE(io.Aborting());
    vx::TVxBitmap& got = *io.VxBitmap();
    ASSERT_TRUE(got.HasAlphaChannel());
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const uint8_t* px = samples + 2 * (3 * y + x);
        EXPECT_EQ(got.AlphaChannel()->GetScanLine(y)[x], px[1]) << x << "," << y;
        const auto colour = OurPixel(got, x, y);
        EXPECT_EQ(colour[px[0]], 255) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace vxtest
