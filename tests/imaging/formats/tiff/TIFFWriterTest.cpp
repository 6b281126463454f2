// The TIFF writer against libtiff's tools and Pillow: every compression the save window offers for each
// kind of image, CCITT and long LZW strips, the tags the fitting chooses, refused and failed saves, and
// the annotation block kept through a load and a save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/ByteOrder.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "imaging/formats/metadata/ImagingAnnot.h"
#include "imaging/formats/tiff/TIFFCCITT.h"
#include "imaging/formats/tiff/TIFFCodec.h"
#include "imaging/formats/tiff/TIFFLZW.h"
#include "imaging/formats/tiff/TIFFWriter.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/imaging/formats/bmp/BmpTestSupport.h"
#include "tests/imaging/formats/tiff/TiffDump.h"
#include "tests/support/TestPictures.h"

namespace vxtest {
namespace {

using vx::TVxBitmap;

// Each test gets a fresh temporary directory and the default formats plus the TIFF and JPEG
// codecs, registered before the test body runs. TearDown sets the output limit back to 0, the same
// value the failed-save test restores by hand. An ASSERT that ends that test early would skip its
// own reset, and TearDown keeps the lowered limit from reaching later tests.
class TIFFWriterTest : public ::testing::Test {
 protected:
  // Registration runs before every test, so tests that build a TImageIO and save or load through
  // it find the codecs whatever order gtest runs them in.
  void SetUp() override {
    vx::RegisterDefaultFileFormats();
    vx::RegisterTIFFCodec();
    vx::RegisterJpegCodec();
  }
  void TearDown() override { vx::SetTIFFOutputLimitForTests(0); }
  CodecsRestored codecs_;
  // Joins Name onto this test's temporary directory. Every file a test writes, including copies
  // made by the command-line tools, lands there.
  std::string P(const std::string& Name) const { return (dir.Path() / Name).string(); }
  TempDir dir;
};

// The picture kinds, in the order both loops and names depend on. The main test runs k from 0
// through kCMYK, and kKindNames is indexed by Kind. A kind added after kCMYK would never be
// tested, and any new kind needs a matching name at the same position.
enum Kind { kRGB24, kAlpha, kGrey, kPalette, kOneBit, kRGB48, kCMYK };
// Indexed by Kind and used only to build file names, so its entries must stay in the enum's order.
const char* const kKindNames[] = {"rgb24", "alpha", "grey", "palette", "1bit", "rgb48", "cmyk"};

// A picture of the kind with the parameters a load of such a file leaves; unless Smooth (for JPEG) a hard
// edge so misplaced rows and strips show.
void MakeImage(vx::TImageIO& IO, Kind K, int W, int H, bool Smooth = false) {
  // MakeImage fills the IO object's own bitmap and parameters. A save right after this call writes
  // exactly what a loaded file of that kind would hold.
  TVxBitmap& b = *IO.VxBitmap();
  vx::TIOParamsVals& p = IO.Params();
  // kAlpha and kPalette both use 24-bit RGB. Alpha lives in a separate channel filled below, and
  // the palette kind is plain RGB limited to a few colours. Any reduction to a palette is left to
  // the writer's fitting.
  const vx::TVxPixelFormat format = K == kGrey     ? vx::vx8g
                                    : K == kOneBit ? vx::vx1g
                                    : K == kRGB48  ? vx::vx48RGB
                                    : K == kCMYK   ? vx::vxCMYK
                                                   : vx::vx24RGB;
  ASSERT_TRUE(b.Allocate(W, H, format));
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      // r runs across the width and g down the height, each from 0 to just under 255. With W = 61,
      // x = 60 gives 60 * 255 / 61 = 250.
      const int r = x * 255 / W;
      const int g = y * 255 / H;
      // bl stays under 127 from the gradient, and gains 100 on the right half unless Smooth is
      // set, so it never passes 226. With W = 61, x = 31 is past 30 and lands on the hard edge.
      // Smooth pictures keep JPEG error within the tests' tolerances.
      const int bl = (x + y) * 127 / (W + H) + (x > W / 2 && !Smooth ? 100 : 0);
      switch (K) {
        case kGrey:
          b.SetPixels_vx8(x, y, static_cast<uint8_t>((r + g) / 2));
          break;
        case kOneBit:
          // A pixel is cleared where (x/5 + y/3) % 3 is 0 and on the diagonal x == y. That gives
          // short runs in a skewed pattern, so a misplaced row or bit shows up.
          b.SetPixels_vx1g(x, y, ((x / 5 + y / 3) % 3) != 0 && x != y);
          break;
        case kRGB48:
          // r * 257 stretches 0..255 across the 16-bit range, and x % 7 adds low-byte detail. A
          // reader that kept only the high bytes would therefore fail the 16-bit comparison. The
          // largest values, 250 * 257 + 6, 248 * 250 and 224 * 200 + 36, all fit in uint16_t.
          b.SetPixels_vx48RGB(
              x, y,
              vx::TRGB48{static_cast<uint16_t>(r * 257 + x % 7), static_cast<uint16_t>(g * 250),
                         static_cast<uint16_t>(bl * 200 + y)});
          break;
        case kCMYK:
          b.SetPixels_vxCMYK(x, y,
                             vx::TCMYK{static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                       static_cast<uint8_t>(bl), static_cast<uint8_t>(255 - r / 4)});
          break;
        case kPalette: {
          // k takes at most 20 values, and each k gives a different first component (k * 12). The
          // picture therefore holds at most 20 colours, few enough for an 8-bit palette.
          const int k = (x / 6 + (y / 4) * 3) % 20;
          b.SetPixels_vx24RGB(x, y,
                              vx::TRGB{static_cast<uint8_t>(k * 12), static_cast<uint8_t>(250 - k * 9),
                                       static_cast<uint8_t>(k * 37 % 256)});
          break;
        }
        default:
          b.SetPixels_vx24RGB(
              x, y, vx::TRGB{static_cast<uint8_t>(bl), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
          break;
      }
    }
  }
  // The alpha ramp runs from 0 at x = 0 to 255 at x = W - 1. W must be at least 2, since W - 1 is
  // the divisor.
  if (K == kAlpha) {
    TVxBitmap* a = b.AlphaChannel();
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        a->GetScanLine(y)[x] = static_cast<uint8_t>(x * 255 / (W - 1));
      }
    }
  }
  // kAlpha asks for 3 samples: the alpha channel is not counted here. The LZW case in the fitting
  // test expects the writer to add the fourth sample itself.
  p.SetSamplesPerPixel(K == kGrey || K == kPalette || K == kOneBit ? 1 : K == kCMYK ? 4 : 3);
  p.SetBitsPerSample(K == kOneBit ? 1 : K == kRGB48 ? 16 : 8);
  p.SetTIFF_PhotometInterpret(K == kGrey || K == kOneBit ? vx::ioTIFF_BLACKISZERO
                              : K == kPalette            ? vx::ioTIFF_RGBPALETTE
                              : K == kCMYK               ? vx::ioTIFF_CMYK
                                                         : vx::ioTIFF_RGB);
}

// ImageMagick's picture at 16 bits a sample, red first (tifftopnm keeps only the high bytes).
std::vector<uint16_t> Magick16(const std::string& File, int W, int H) {
  // ImageMagick writes raw 16-bit little-endian samples, three per pixel, to stdout. That is W * H
  // * 3 values in row order, red first.
  std::string out;
  EXPECT_EQ(Shell("/usr/bin/convert " + File + " -depth 16 -endian LSB rgb:-", &out), 0);
  std::vector<uint16_t> v(static_cast<size_t>(W) * H * 3);
  EXPECT_EQ(out.size(), v.size() * 2);
  // The second bound stops at the end of short output and leaves the remaining samples at 0. The
  // size EXPECT above has already reported the mismatch.
  for (size_t i = 0; i < v.size() && i * 2 + 1 < out.size(); ++i) {
    v[i] = vx::GetLE16(reinterpret_cast<const uint8_t*>(out.data()) + i * 2);
  }
  return v;
}

// Pillow's raw bytes of the picture in Mode.
std::string PillowBytes(const std::string& File, const std::string& Mode) {
  // The Python one-liner converts only when the file's mode differs from Mode, then writes the raw
  // bytes to stdout. For a 61 x 37 picture in "CMYK" that is 61 * 37 * 4 bytes, with no header.
  std::string out;
  EXPECT_EQ(Shell("/usr/bin/python3 -c \"import sys;from PIL import Image;i=Image.open(sys.argv[1]);"
                  "sys.stdout.buffer.write(i.convert('" +
                      Mode + "').tobytes() if i.mode!='" + Mode + "' else i.tobytes())\" " + File,
                  &out),
            0);
  return out;
}

::testing::AssertionResult NearImage(TVxBitmap& Ours, const RawImage& Theirs, int Tolerance) {
  // Theirs must match in width and height and hold at least three bytes per pixel, so At() stays
  // inside the buffer below.
  if (Ours.Width() != Theirs.width || Ours.Height() != Theirs.height ||
      Theirs.pixels.size() < static_cast<size_t>(Theirs.width) * Theirs.height * 3) {
    return ::testing::AssertionFailure() << "size " << Theirs.width << "x" << Theirs.height;
  }
  // Compares three channels per pixel and fails at the first one that differs from Theirs by more
  // than Tolerance. With Tolerance 0 the match must be exact. Alpha is never compared here.
  for (int y = 0; y < Theirs.height; ++y) {
    for (int x = 0; x < Theirs.width; ++x) {
      const auto ours = OurPixel(Ours, x, y);
      for (int c = 0; c < 3; ++c) {
        if (std::abs(ours[c] - Theirs.At(x, y)[c]) > Tolerance) {
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " channel " << c << ": "
                                               << int{ours[c]} << " against " << int{Theirs.At(x, y)[c]};
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Stderr is merged into stdout, so callers can search libtiff's "Error" and "Warning" messages in
// the returned text. A nonzero exit fails the test, but the output is still returned.
std::string ToolOutput(const std::string& Command) {
  std::string out;
  EXPECT_EQ(Shell(Command + " 2>&1", &out), 0) << Command << "\n" << out;
  return out;
}

struct SaveChoice {
  vx::TIOTIFFCompression compression;
  const char* name;
};
// The six compressions every kind is saved with: 7 kinds x 6 = 42 files in the main test.
const SaveChoice kSaveWindow[] = {
    {vx::ioTIFF_UNCOMPRESSED, "none"}, {vx::ioTIFF_LZW, "lzw"}, {vx::ioTIFF_JPEG, "jpeg"},
    {vx::ioTIFF_PACKBITS, "packbits"}, {vx::ioTIFF_ZIP, "zip"}, {vx::ioTIFF_DEFLATE, "deflate"},
};

TEST_F(TIFFWriterTest, EveryKindWithEverySaveWindowCompressionReadsBackInLibtiffPillowAndUs) {
  for (int k = 0; k <= kCMYK; ++k) {
    for (const SaveChoice& c : kSaveWindow) {
      const Kind kind = static_cast<Kind>(k);
      const std::string file = P(std::string(kKindNames[k]) + "-" + c.name + ".tif");
      SCOPED_TRACE(file);
      vx::TImageIO io;
      // Only JPEG gets the smooth picture. The hard edge would push JPEG error past the tolerance
      // of 24, while every other compression must keep the edge exactly.
      MakeImage(io, kind, 61, 37, c.compression == vx::ioTIFF_JPEG);
      io.Params().SetTIFF_Compression(c.compression);
      // The quality only matters for JPEG, and setting it for every case keeps the loop uniform.
      io.Params().SetTIFF_JPEGQuality(95);
      io.SaveToFileTIFF(file);
      ASSERT_FALSE(io.Aborting());
      TVxBitmap& original = *io.VxBitmap();

      const std::string info = ToolOutput("/usr/bin/tiffinfo -D " + file);
      EXPECT_EQ(info.find("Error"), std::string::npos) << info;
      EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
      // The exit status is checked inside ToolOutput, so libtiff must decode every strip to copy
      // the file.
      ToolOutput("/usr/bin/tiffcp " + file + " " + P("copy.tif"));

      // A palette picture saved with JPEG is compared exactly. The palette-jpeg case in the
      // fitting test expects its Compression tag (259) to be 1, uncompressed.
      const bool jpeg = c.compression == vx::ioTIFF_JPEG && kind != kPalette;
      // The alpha sample goes with uncompressed, LZW and PackBits output only.
      const bool alphaKept = c.compression == vx::ioTIFF_UNCOMPRESSED || c.compression == vx::ioTIFF_LZW ||
                             c.compression == vx::ioTIFF_PACKBITS;
      const int tolerance = jpeg ? 24 : 0;
      // RGB48 goes through ImageMagick at 16 bits, because tifftopnm keeps only the high bytes.
      // The x % 7 low-byte detail would go unchecked there.
      if (kind == kRGB48 && !jpeg) {
        const int w = 61;
        const int h = 37;
        const std::vector<uint16_t> theirs = Magick16(file, w, h);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const vx::TRGB48 ours = original.Pixels_vx48RGB(x, y);
            const uint16_t* t = theirs.data() + (static_cast<size_t>(y) * w + x) * 3;
            ASSERT_EQ(ours.r, t[0]) << x << "," << y;
            ASSERT_EQ(ours.g, t[1]) << x << "," << y;
            ASSERT_EQ(ours.b, t[2]) << x << "," << y;
          }
        }
      } else if (kind == kCMYK && !jpeg) {
        const std::string inks = PillowBytes(file, "CMYK");
        ASSERT_EQ(inks.size(), size_t{61} * 37 * 4);
        for (int y = 0; y < 37; ++y) {
          for (int x = 0; x < 61; ++x) {
            const vx::TCMYK ours = original.Pixels_vxCMYK(x, y);
            const auto* t =
                reinterpret_cast<const uint8_t*>(inks.data()) + (static_cast<size_t>(y) * 61 + x) * 4;
            ASSERT_EQ(255 - ours.c, t[0]) << x << "," << y;
            ASSERT_EQ(255 - ours.k, t[3]) << x << "," << y;
          }
        }
      } else if (kind == kAlpha && alphaKept) {
        // Unassociated alpha: the colours are stored whole, whatever the alpha.
        const std::string rgba = PillowBytes(file, "RGBA");
        ASSERT_EQ(rgba.size(), size_t{61} * 37 * 4);
        for (int y = 0; y < 37; ++y) {
          for (int x = 0; x < 61; ++x) {
            const auto ours = OurPixel(original, x, y);
            for (int ch = 0; ch < 4; ++ch) {
              ASSERT_EQ(static_cast<uint8_t>(rgba[(static_cast<size_t>(y) * 61 + x) * 4 + ch]), ours[ch])
                  << x << "," << y << " channel " << ch;
            }
          }
        }
      } else if (jpeg) {
        // The PPM header is built from the fixed 61 x 37 size so ParsePpm can parse Pillow's
        // headerless RGB bytes. It must change if that size does.
        EXPECT_TRUE(NearImage(original, ParsePpm("P6 61 37 255\n" + PillowBytes(file, "RGB")), tolerance));
      } else {
        // pamdepth brings every tifftopnm output, including 1-bit bitmaps and 16-bit samples, to a
        // maxval of 255. That puts it on the same scale as our 8-bit pixels.
        EXPECT_TRUE(
            NearImage(original, NetpbmPixels("/usr/bin/tifftopnm " + file + " | /usr/bin/pamdepth 255"), 0));
      }

      // Our own reader must return the colours within the same tolerance. It must return alpha
      // exactly whenever the compression keeps it.
      vx::TImageIO back;
      back.LoadFromFileTIFF(file);
      ASSERT_FALSE(back.Aborting());
      TVxBitmap& read = *back.VxBitmap();
      ASSERT_EQ(read.Width(), 61);
      ASSERT_EQ(read.Height(), 37);
      for (int y = 0; y < 37; ++y) {
        for (int x = 0; x < 61; ++x) {
          const auto a = OurPixel(original, x, y);
          const auto b = OurPixel(read, x, y);
          for (int ch = 0; ch < 3; ++ch) {
            ASSERT_LE(std::abs(a[ch] - b[ch]), tolerance) << x << "," << y << " channel " << ch;
          }
          if (kind == kAlpha && alphaKept) {
            ASSERT_EQ(a[3], b[3]) << x << "," << y;
          }
        }
      }
    }
  }
}

// A 1-bit picture with runs of every length, runs past 2,560 pixels, all-white and all-black rows.
void MakeFax(TVxBitmap& B, int W, int H, uint32_t Seed) {
  // Rows cycle through seven modes by y % 7. Mode 0 is one run covering the row. Mode 1 has runs
  // of 2,600 to 3,099 split by 1 to 3 opposite pixels. Mode 2 has single pixels. Modes 3 to 6 have
  // random runs up to 8, 70, 300 and 300, and even rows of mode 6 are all cleared. The generator's
  // seed fixes the picture for each width.
  ASSERT_TRUE(B.Allocate(W, H, vx::vx1g));
  std::mt19937 rng(Seed);
  for (int y = 0; y < H; ++y) {
    bool white = true;
    int x = 0;
    const int mode = y % 7;
    while (x < W) {
      int run = 0;
      if (mode == 0) {
        run = W;
      } else if (mode == 1) {
        run = white ? 2600 + static_cast<int>(rng() % 500) : 1 + static_cast<int>(rng() % 3);
      } else if (mode == 2) {
        run = 1;
      } else {
        run = 1 + static_cast<int>(rng() % (mode == 3 ? 8 : mode == 4 ? 70 : 300));
      }
      // The inner bound cuts the last run at the row's end, so a long run near the edge never
      // writes past W.
      for (int i = 0; i < run && x < W; ++i, ++x) {
        B.SetPixels_vx1g(x, y, mode == 6 && y % 2 == 0 ? false : white);
      }
      white = !white;
    }
  }
}

struct FaxChoice {
  vx::TIOTIFFCompression compression;
  const char* name;
};
const FaxChoice kFax[] = {{vx::ioTIFF_CCITT1D, "mh"},
                          {vx::ioTIFF_G3FAX1D, "g3"},
                          {vx::ioTIFF_G3FAX2D, "g3-2d"},
                          {vx::ioTIFF_G4FAX, "g4"}};

// 4 schemes x 2 fill orders x 4 widths = 32 files. Width 13 ends in a partial byte. Width 3,100
// needs make-up codes beyond 2,560, and mode 1 rows reach that length only there.
TEST_F(TIFFWriterTest, CCITTStripsDecodeInLibtiffExactly) {
  for (const FaxChoice& c : kFax) {
    for (int fillOrder : {1, 2}) {
      for (int width : {1, 13, 1728, 3100}) {
        const std::string file =
            P(std::string(c.name) + "-" + std::to_string(fillOrder) + "-" + std::to_string(width) + ".tif");
        SCOPED_TRACE(file);
        vx::TImageIO io;
        MakeFax(*io.VxBitmap(), width, 45, static_cast<uint32_t>(width));
        io.Params().SetSamplesPerPixel(1);
        io.Params().SetBitsPerSample(1);
        io.Params().SetTIFF_PhotometInterpret(vx::ioTIFF_WHITEISZERO);
        io.Params().SetTIFF_Compression(c.compression);
        io.Params().SetTIFF_FillOrder(fillOrder);
        // Three strips of 45 rows give 15 rows each. libtiff must decode each strip on its own, so
        // every strip has to carry complete codes.
        io.Params().SetTIFF_StripCount(3);
        io.SaveToFileTIFF(file);
        ASSERT_FALSE(io.Aborting());
        const std::string info = ToolOutput("/usr/bin/tiffinfo -D " + file);
        EXPECT_EQ(info.find("Error"), std::string::npos) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        // Checks that the file keeps one bit per sample and was not widened by the fitting.
        EXPECT_NE(info.find("Bits/Sample: 1"), std::string::npos) << info;
        // Decoding through tiffcp and reading the file directly should both give our pixels. That
        // tests libtiff's decode and its copy path.
        ToolOutput("/usr/bin/tiffcp -c none " + file + " " + P("plain.tif"));
        EXPECT_TRUE(NearImage(*io.VxBitmap(), NetpbmPixels("/usr/bin/tifftopnm " + P("plain.tif")), 0));
        EXPECT_TRUE(NearImage(*io.VxBitmap(), NetpbmPixels("/usr/bin/tifftopnm " + file), 0));
        vx::TImageIO back;
        back.LoadFromFileTIFF(file);
        ASSERT_FALSE(back.Aborting());
        ASSERT_EQ(back.VxBitmap()->PixelFormat(), vx::vx1g);
        for (int y = 0; y < 45; ++y) {
          // width / 8 rounds down: width 13 compares 1 byte and width 1 compares none. The bits of
          // a partial last byte are covered only by the libtiff comparisons above.
          ASSERT_EQ(std::memcmp(back.VxBitmap()->GetScanLine(y), io.VxBitmap()->GetScanLine(y),
                                static_cast<size_t>(width / 8)),
                    0)
              << "row " << y;
        }
      }
    }
  }
}

// The bits written by one encoder call, as '0' and '1'.
std::string Bits(const vx::TMemoryStream& S) {
  // Bits come out most significant first within each byte, in stream order. With FillOrder 1 the
  // string reads as the codes were emitted.
  std::string out;
  for (int64_t i = 0; i < S.Size(); ++i) {
    for (int b = 7; b >= 0; --b) {
      out += (S.Memory()[i] >> b & 1) != 0 ? '1' : '0';
    }
  }
  return out;
}

TEST_F(TIFFWriterTest, CCITTCodeExamples) {
  // One failure flag is shared by every encoder call. Only the call on the stream that takes no
  // bytes below must set it.
  bool failed = false;
  // A white row of 1,728 pixels: make-up 1,728 and terminating 0, padded to whole bytes.
  std::vector<uint8_t> white(216, 0);
  vx::TMemoryStream mh;
  vx::CCITTEncodeRowMH(white.data(), 1728, mh, 1, failed);
  // 9 + 8 bits of codes, then 7 zero bits, fill exactly 3 bytes.
  EXPECT_EQ(Bits(mh),
            "010011011"
            "00110101"
            "0000000");
  // A white run of 3,000: make-up 2,560, make-up 384, terminating 56.
  std::vector<uint8_t> wide(375, 0);
  vx::TMemoryStream run;
  vx::CCITTEncodeRowMH(wide.data(), 3000, run, 1, failed);
  EXPECT_EQ(Bits(run).substr(0, 12 + 8 + 8),
            "000000011111"
            "00110111"
            "01011001");
  // T.6: an all-white first row is one V0 code against the white row above; the block ends with two
  // end-of-line codes.
  vx::TMemoryStream t6;
  std::vector<uint8_t> reference;
  int bitCount = 0;
  uint8_t partial = 0;
  // reference, bitCount and partial carry the row above and the unfinished byte between calls. The
  // single code of the first row leaves 1 bit pending, partial 0x80 with only its top bit set, and
  // nothing written.
  vx::CCITTEncodeRowT6(white.data(), 1728, t6, 1, failed, reference, bitCount, partial);
  EXPECT_EQ(t6.Size(), 0);
  EXPECT_EQ(bitCount, 1);
  EXPECT_EQ(partial, 0x80);
  // A null row ends the block. It writes the pending bit, two 12-bit codes and 7 bits of padding,
  // 1 + 24 + 7 = 32 bits or 4 bytes, and clears the reference row.
  vx::CCITTEncodeRowT6(nullptr, 1728, t6, 1, failed, reference, bitCount, partial);
  EXPECT_EQ(Bits(t6),
            "1"
            "000000000001"
            "000000000001"
            "0000000");
  EXPECT_TRUE(reference.empty());
  // FillOrder 2 writes the same bits least significant first.
  vx::TMemoryStream reversed;
  vx::CCITTEncodeRowMH(white.data(), 1728, reversed, 2, failed);
  ASSERT_EQ(reversed.Size(), mh.Size());
  // Mirrors each byte of the FillOrder 1 output by moving bit b to bit 7 - b. FillOrder 2 output
  // must equal these mirrored bytes byte for byte.
  for (int64_t i = 0; i < mh.Size(); ++i) {
    uint8_t r = 0;
    for (int b = 0; b < 8; ++b) {
      r = static_cast<uint8_t>(r | ((mh.Memory()[i] >> b) & 1) << (7 - b));
    }
    EXPECT_EQ(reversed.Memory()[i], r);
  }
  // A stream that takes nothing reports the short write.
  FullStream full(0);
  // FullStream(0) takes no bytes, so the first write comes up short and must set failed.
  vx::CCITTEncodeRowMH(white.data(), 1728, full, 1, failed);
  EXPECT_TRUE(failed);
}

// Walks an LZW code stream: the number of codes and, for every Clear after the first, the table size
// when it came.
void WalkLzw(const std::vector<uint8_t>& Data, int& Codes, std::vector<int>& ClearAt, bool& Ended) {
  // Reads codes most significant bit first. The table starts at 258 entries: 256 literal bytes,
  // then Clear (256) and end (257).
  int64_t bit = 0;
  int width = 9;
  int count = 258;
  bool first = true;
  Codes = 0;
  Ended = false;
  while (bit + width <= static_cast<int64_t>(Data.size()) * 8) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++bit) {
      code = code << 1 | ((Data[static_cast<size_t>(bit >> 3)] >> (7 - (bit & 7))) & 1);
    }
    ++Codes;
    // A Clear resets width and table size. Each Clear after the stream's first code records the
    // table size it interrupted.
    if (code == 256) {
      if (Codes > 1) {
        ClearAt.push_back(count);
      }
      width = 9;
      count = 258;
      first = true;
      continue;
    }
    // The end code stops the walk. Running out of data before it leaves Ended false.
    if (code == 257) {
      Ended = true;
      return;
    }
    // The first code after a Clear adds no entry, since there is no previous string to extend.
    // Every later code adds one.
    if (!first) {
      ++count;
    }
    first = false;
    // The width grows one code early. When the table reaches 511 entries the next code is read
    // with 10 bits, and so on at 1,023 and 2,047, up to 12.
    width = count >= 2047 ? 12 : count >= 1023 ? 11 : count >= 511 ? 10 : 9;
  }
}

TEST_F(TIFFWriterTest, LongLZWStripsClearTheTableAndDecodeInLibtiff) {
  // Noise: nearly every byte starts a new string, so one strip passes 4,093 codes several times.
  vx::TImageIO io;
  TVxBitmap& b = *io.VxBitmap();
  // 257 pixels x 3 bytes make rows of 771 bytes. The first 95 rows take any byte value, and the
  // rest only 0 to 3, which gives long repeated strings.
  ASSERT_TRUE(b.Allocate(257, 190, vx::vx24RGB));
  std::mt19937 rng(7);
  for (int y = 0; y < 190; ++y) {
    for (int x = 0; x < 257 * 3; ++x) {
      b.GetScanLine(y)[x] = static_cast<uint8_t>(rng() % (y < 95 ? 256 : 4));
    }
  }
  io.Params().SetTIFF_Compression(vx::ioTIFF_LZW);
  // One strip holds all 190 rows, so the whole picture goes through a single code stream and must
  // outlast several table resets.
  io.Params().SetTIFF_StripCount(1);
  const std::string file = P("noise.tif");
  io.SaveToFileTIFF(file);
  ASSERT_FALSE(io.Aborting());
  EXPECT_TRUE(NearImage(b, NetpbmPixels("/usr/bin/tifftopnm " + file), 0));
  ToolOutput("/usr/bin/tiffcp -c none " + file + " " + P("plain.tif"));
  EXPECT_TRUE(NearImage(b, NetpbmPixels("/usr/bin/tifftopnm " + P("plain.tif")), 0));

  // The encoder alone: rows of noise joined into one stream, then the same rows decoded back.
  std::vector<std::vector<uint8_t>> rows;
  for (int r = 0; r < 40; ++r) {
    // 40 rows of 1,000 pattern bytes, each seeded differently.
    rows.push_back(Pattern(1000, static_cast<uint32_t>(r + 1)));
  }
  vx::TMemoryStream stream;
  void* state = nullptr;
  // state carries the encoder across calls, so the 40 rows become one continuous code stream.
  for (const auto& row : rows) {
    vx::TIFFLZWEncode(row.data(), static_cast<int>(row.size()), stream, state);
  }
  // The call with no data ends the stream and leaves state null.
  vx::TIFFLZWEncode(nullptr, 0, stream, state);
  EXPECT_EQ(state, nullptr);
  const std::vector<uint8_t> code(stream.Memory(), stream.Memory() + stream.Size());
  int codes = 0;
  std::vector<int> clearAt;
  bool ended = false;
  WalkLzw(code, codes, clearAt, ended);
  EXPECT_TRUE(ended);
  // More than 5 x 4,093 codes must come with at least five Clears. Each must come when the table
  // holds exactly 4,094 entries.
  EXPECT_GT(codes, 4093 * 5);
  ASSERT_GE(clearAt.size(), 5u);
  for (int at : clearAt) {
    EXPECT_EQ(at, 4094);
  }
  void* decoder = nullptr;
  for (const auto& row : rows) {
    // Each call with the same decoder state is expected to return the next 1,000 bytes of the
    // stream, so the rows come back in the order they were encoded.
    const uint8_t* out = vx::TIFFLZWDecode(code.data(), static_cast<int64_t>(code.size()), 1000, decoder, 1);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::memcmp(out, row.data(), row.size()), 0);
  }
  vx::TIFFLZWFree(decoder);
}

// The tags of the first directory by number: their values as tiffdump prints them (the first few of
// long arrays), and their counts.
std::map<uint16_t, std::string> Tags(const std::string& File,
                                     std::map<uint16_t, uint32_t>* Counts = nullptr) {
  // Only the first directory is read. A tag listed twice keeps its last value and count.
  std::map<uint16_t, std::string> out;
  const auto dirs = TiffDump(File);
  if (!dirs.empty()) {
    for (const DumpedTag& t : dirs[0]) {
      out[t.Tag] = t.Values;
      if (Counts != nullptr) {
        (*Counts)[t.Tag] = t.Count;
      }
    }
  }
  return out;
}

TEST_F(TIFFWriterTest, FittingAndStripsGiveTheTagsTheSettingsAsk) {
  struct Case {
    const char* name;
    Kind kind;
    int width;
    int height;
    vx::TIOTIFFCompression compression;
    int stripCount;
    std::map<uint16_t, std::string> expect;
    std::vector<uint16_t> absent;
  };
  // Tags checked by number: 259 Compression, 262 Photometric, 277 SamplesPerPixel, 278
  // RowsPerStrip, 258 BitsPerSample, 317 Predictor, 338 ExtraSamples and 320 ColorMap. absent
  // lists tags that must not appear.
  const Case cases[] = {
      // 2,000 rows of 900 bytes: three strips' worth of 512 KiB, so 666 rows a strip in four strips.
      {"lzw-rgb",
       kRGB24,
       300,
       2000,
       vx::ioTIFF_LZW,
       0,
       {{259, "5"}, {262, "2"}, {317, "2"}, {278, "666"}, {277, "3"}},
       {338}},
      {"lzw-alpha", kAlpha, 40, 30, vx::ioTIFF_LZW, 0, {{277, "4"}, {338, "2"}, {258, "8 8 8 8"}}, {317}},
      {"zip-alpha", kAlpha, 40, 30, vx::ioTIFF_ZIP, 0, {{277, "3"}, {259, "32946"}}, {338, 317}},
      {"jpeg-rgb", kRGB24, 40, 30, vx::ioTIFF_JPEG, 0, {{259, "7"}, {262, "6"}, {278, "30"}}, {317}},
      {"one-strip", kRGB24, 1000, 200, vx::ioTIFF_UNCOMPRESSED, 0, {{278, "200"}}, {}},
      {"ten-rows-three", kRGB24, 8, 10, vx::ioTIFF_UNCOMPRESSED, 3, {{278, "3"}}, {}},
      {"more-strips-than-rows", kRGB24, 8, 10, vx::ioTIFF_PACKBITS, 50, {{278, "1"}, {259, "32773"}}, {}},
      {"grey-lzw", kGrey, 40, 30, vx::ioTIFF_LZW, 0, {{258, "8"}, {262, "1"}, {277, "1"}}, {317, 320}},
      {"palette-lzw", kPalette, 40, 30, vx::ioTIFF_LZW, 0, {{262, "3"}, {258, "8"}, {277, "1"}}, {317}},
      {"palette-jpeg", kPalette, 40, 30, vx::ioTIFF_JPEG, 0, {{262, "3"}, {259, "1"}}, {}},
      {"cmyk-packbits", kCMYK, 40, 30, vx::ioTIFF_PACKBITS, 0, {{262, "5"}, {277, "4"}}, {}},
      {"g4", kOneBit, 40, 30, vx::ioTIFF_G4FAX, 0, {{259, "4"}, {262, "0"}, {293, "0"}, {327, "0"}}, {}},
      {"g3-2d", kOneBit, 40, 30, vx::ioTIFF_G3FAX2D, 0, {{259, "3"}, {292, "1"}, {266, "1"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::TImageIO io;
    MakeImage(io, c.kind, c.width, c.height);
    io.Params().SetTIFF_Compression(c.compression);
    // A strip count of 0 leaves the rows per strip to the writer's fitting. The other counts ask
    // for that many strips.
    io.Params().SetTIFF_StripCount(c.stripCount);
    const std::string file = P(std::string(c.name) + ".tif");
    io.SaveToFileTIFF(file);
    ASSERT_FALSE(io.Aborting());
    // Only the exit status matters here. The tag checks below do the rest.
    ToolOutput("/usr/bin/tiffinfo -D " + file);
    std::map<uint16_t, uint32_t> counts;
    const auto tags = Tags(file, &counts);
    for (const auto& [tag, value] : c.expect) {
      ASSERT_TRUE(tags.count(tag)) << tag;
      EXPECT_EQ(tags.at(tag), value) << tag;
    }
    for (uint16_t tag : c.absent) {
      EXPECT_FALSE(tags.count(tag)) << tag;
    }
    // Every row is in some strip: the rows per strip times the strips cover the height.
    const int rows = std::stoi(tags.at(278));
    EXPECT_EQ(counts.at(273), static_cast<uint32_t>((c.height + rows - 1) / rows));
    EXPECT_EQ(counts.at(279), counts.at(273));
    // A palette saved with LZW must leave the parameters as a palette. It must write a full
    // ColorMap: 3 x 256 = 768 entries, whatever the colour count.
    if (c.kind == kPalette && c.compression == vx::ioTIFF_LZW) {
      EXPECT_EQ(io.Params().TIFF_PhotometInterpret(), vx::ioTIFF_RGBPALETTE);
      EXPECT_EQ(counts.at(320), 768u);
    }
  }
}

TEST_F(TIFFWriterTest, FaxLoadedAsTwoDimensionalIsSavedBackSo) {
  vx::TImageIO io;
  MakeFax(*io.VxBitmap(), 200, 20, 3);
  io.Params().SetSamplesPerPixel(1);
  io.Params().SetBitsPerSample(1);
  io.Params().SetTIFF_PhotometInterpret(vx::ioTIFF_WHITEISZERO);
  // The first save uses the default compression. tiffcp then recodes the file as 2-D Group 3 for
  // the load below.
  io.SaveToFileTIFF(P("src.tif"));
  ASSERT_FALSE(io.Aborting());
  ToolOutput("/usr/bin/tiffcp -c g3:2d " + P("src.tif") + " " + P("fax.tif"));
  vx::TImageIO loaded;
  loaded.LoadFromFileTIFF(P("fax.tif"));
  ASSERT_FALSE(loaded.Aborting());
  // The loader must record 2-D Group 3. The next save must then write Compression 3 with T4Options
  // (292) 1, the 2-D option.
  ASSERT_EQ(loaded.Params().TIFF_Compression(), vx::ioTIFF_G3FAX2D);
  loaded.SaveToFileTIFF(P("again.tif"));
  ASSERT_FALSE(loaded.Aborting());
  const auto tags = Tags(P("again.tif"));
  EXPECT_EQ(tags.at(259), "3");
  EXPECT_EQ(tags.at(292), "1");
  EXPECT_TRUE(NearImage(*io.VxBitmap(), NetpbmPixels("/usr/bin/tifftopnm " + P("again.tif")), 0));
}

TEST_F(TIFFWriterTest, DeflateLevelOutsideItsRangeIsClamped) {
  // Levels below, inside and far above the usual range must each save and decode exactly.
  for (int level : {-5, 0, 2, 3, 1000}) {
    SCOPED_TRACE(level);
    vx::TImageIO io;
    MakeImage(io, kRGB24, 50, 40);
    io.Params().SetTIFF_Compression(vx::ioTIFF_DEFLATE);
    io.Params().SetTIFF_ZIPCompression(level);
    const std::string file = P("zip" + std::to_string(level) + ".tif");
    io.SaveToFileTIFF(file);
    ASSERT_FALSE(io.Aborting());
    EXPECT_TRUE(NearImage(*io.VxBitmap(), NetpbmPixels("/usr/bin/tifftopnm " + file), 0));
  }
}

TEST_F(TIFFWriterTest, FailedSavesLeaveTheOldFileAndWriteNoStructure) {
  const std::string file = P("keep.tif");
  // 777 pattern bytes stand for an earlier file. Every refused save below must leave them
  // untouched.
  const std::vector<uint8_t> old = Pattern(777);
  WriteBytes(file, old);
  // Output that would pass the offsets' reach (lowered here) is refused half-way.
  vx::SetTIFFOutputLimitForTests(10000);
  // Noise, so that no compression brings it under the limit.
  auto noise = [](vx::TImageIO& IO) {
    MakeImage(IO, kRGB24, 200, 100);
    for (int y = 0; y < 100; ++y) {
      const std::vector<uint8_t> row = Pattern(600, static_cast<uint32_t>(y + 1));
      std::memcpy(IO.VxBitmap()->GetScanLine(y), row.data(), row.size());
    }
  };
  for (vx::TIOTIFFCompression c :
       {vx::ioTIFF_UNCOMPRESSED, vx::ioTIFF_LZW, vx::ioTIFF_ZIP, vx::ioTIFF_JPEG}) {
    vx::TImageIO io;
    noise(io);
    io.Params().SetTIFF_Compression(c);
    io.SaveToFileTIFF(file);
    // The save must abort and leave the old bytes in place, for every compression.
    EXPECT_TRUE(io.Aborting()) << c;
    EXPECT_EQ(ReadBytes(file), old) << c;
  }
  // Into a stream: nothing past the limit, no page counted.
  vx::TMemoryStream mem;
  vx::TImageIO io;
  noise(io);
  std::atomic<bool> aborting{false};
  vx::TProgressRec progress;
  progress.Aborting = &aborting;
  // Writing to a stream returns the page count, here 0. It must set the aborting flag and stop at
  // or before the 10,000-byte limit.
  EXPECT_EQ(vx::WriteTIFFImage(mem, false, io.VxBitmap(), progress, io.Params()), 0);
  EXPECT_TRUE(aborting.load());
  EXPECT_LE(mem.Size(), 10000);
  // Lifts the lowered limit before the short-write checks, so only the full stream can stop them.
  vx::SetTIFFOutputLimitForTests(0);
  // A short write (a full disk) stops the rows too.
  for (int room : {4, 100, 5000}) {
    FullStream full(room);
    // progress still points at aborting, so the flag is cleared before each write.
    aborting = false;
    EXPECT_EQ(vx::WriteTIFFImage(full, false, io.VxBitmap(), progress, io.Params()), 0) << room;
    EXPECT_TRUE(aborting.load()) << room;
  }
}

TEST_F(TIFFWriterTest, MetadataOfTheLoadedFileIsWrittenAgain) {
  const std::string src = P("meta.tif");
  ASSERT_EQ(
      Shell("/usr/bin/convert -size 30x20 gradient:red-blue -profile "
            "/usr/share/color/icc/colord/AdobeRGB1998.icc -compress none " +
            src + " && /usr/bin/exiftool -q -overwrite_original -XMP-dc:Title=Kept -IPTC:ObjectName=Named " +
            src),
      0);
  vx::TImageIO io;
  // The source holds an ICC profile, an XMP title and an IPTC name. The save must carry all three
  // from the loaded parameters into the new file.
  io.LoadFromFileTIFF(src);
  ASSERT_FALSE(io.Aborting());
  io.Params().SetTIFF_Compression(vx::ioTIFF_LZW);
  io.Params().SetTIFF_PageName("Page one");
  io.Params().SetTIFF_DocumentName("The document");
  const std::string out = P("again.tif");
  io.SaveToFileTIFF(out);
  ASSERT_FALSE(io.Aborting());
  std::string tags;
  // exiftool -s three times prints bare values, one per line, in the order asked. That order is
  // what the expected string depends on.
  ASSERT_EQ(RunTool({"/usr/bin/exiftool", "-s", "-s", "-s", "-XMP-dc:Title", "-IPTC:ObjectName", "-PageName",
                     "-DocumentName", out},
                    &tags),
            0);
  EXPECT_EQ(tags, "Kept\nNamed\nPage one\nThe document\n");
  const vx::TVxICC& icc = io.Params().InputICCProfile();
  // The profile is looked for only when a valid one was loaded and not applied to the pixels.
  if (icc.IsValid() && !icc.IsApplied()) {
    std::string description;
    RunTool({"/usr/bin/exiftool", "-s3", "-ICC_Profile:ProfileDescription", out}, &description);
    EXPECT_NE(description.find("Adobe"), std::string::npos) << description;
  }
}

TEST_F(TIFFWriterTest, ColourPicturesFittedToOtherLayoutsReadInLibtiff) {
  enum Check { kTifftopnm, kInks, kBlackWhite, kValidOnly };
  struct Case {
    const char* name;
    int samples;
    int bits;
    vx::TIOTIFFPhotometInterpret photo;
    int colours;
    vx::TIOTIFFCompression compression;
    Check check;
    std::map<uint16_t, std::string> expect;
  };
  // Each case fits an RGB picture to another layout. colours 0 means a grey or a free-colour
  // gradient, and n > 0 means n flat colours. The check names how the pixels are compared, and
  // kValidOnly checks only tiffinfo, tiffcp and the tags.
  const Case cases[] = {
      {"grey16", 1, 16, vx::ioTIFF_BLACKISZERO, 0, vx::ioTIFF_ZIP, kTifftopnm, {{258, "16"}, {262, "1"}}},
      {"palette4",
       1,
       4,
       vx::ioTIFF_RGBPALETTE,
       12,
       vx::ioTIFF_PACKBITS,
       kTifftopnm,
       {{258, "4"}, {262, "3"}}},
      {"palette2", 1, 2, vx::ioTIFF_RGBPALETTE, 4, vx::ioTIFF_LZW, kTifftopnm, {{258, "2"}, {262, "3"}}},
      {"two-colours",
       1,
       1,
       vx::ioTIFF_BLACKISZERO,
       2,
       vx::ioTIFF_G4FAX,
       kBlackWhite,
       {{259, "4"}, {262, "0"}}},
      {"inks", 4, 8, vx::ioTIFF_CMYK, 0, vx::ioTIFF_LZW, kInks, {{262, "5"}, {277, "4"}}},
      {"lab", 3, 8, vx::ioTIFF_CIELAB, 0, vx::ioTIFF_UNCOMPRESSED, kValidOnly, {{262, "8"}, {277, "3"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::TImageIO io;
    TVxBitmap& b = *io.VxBitmap();
    ASSERT_TRUE(b.Allocate(33, 21, vx::vx24RGB));
    for (int y = 0; y < 21; ++y) {
      for (int x = 0; x < 33; ++x) {
        // std::max guards the modulo against colours 0. k then cycles through at most colours
        // values.
        const int k = (x / 4 + y / 3 * 2) % std::max(c.colours, 1);
        const auto grey = static_cast<uint8_t>((x * 7 + y * 5) % 256);
        vx::TRGB px{static_cast<uint8_t>(k * 20), static_cast<uint8_t>(200 - k * 15),
                    static_cast<uint8_t>(k * 41)};
        if (c.colours == 0) {
          px = c.photo == vx::ioTIFF_BLACKISZERO
                   ? vx::TRGB{grey, grey, grey}
                   : vx::TRGB{grey, static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 12)};
        }
        b.SetPixels_vx24RGB(x, y, px);
      }
    }
    io.Params().SetSamplesPerPixel(c.samples);
    io.Params().SetBitsPerSample(c.bits);
    io.Params().SetTIFF_PhotometInterpret(c.photo);
    io.Params().SetTIFF_Compression(c.compression);
    const std::string file = P(std::string(c.name) + ".tif");
    io.SaveToFileTIFF(file);
    ASSERT_FALSE(io.Aborting());
    const std::string info = ToolOutput("/usr/bin/tiffinfo -D " + file);
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    ToolOutput("/usr/bin/tiffcp " + file + " " + P("copy.tif"));
    const auto tags = Tags(file);
    for (const auto& [tag, value] : c.expect) {
      ASSERT_TRUE(tags.count(tag)) << tag;
      EXPECT_EQ(tags.at(tag), value) << tag;
    }
    if (c.check == kTifftopnm) {
      EXPECT_TRUE(NearImage(b, NetpbmPixels("/usr/bin/tifftopnm " + file + " | /usr/bin/pamdepth 255"), 0));
    } else if (c.check == kBlackWhite) {
      // The darker colour by the usual grey weights is black.
      const RawImage theirs = NetpbmPixels("/usr/bin/tifftopnm " + file);
      ASSERT_EQ(theirs.pixels.size(), size_t{33} * 21 * 3);
      auto grey = [](vx::TRGB p) { return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b; };
      // Pixels (0,0) and (4,0) hold k = 0 and k = 1, the picture's only two colours. By these
      // weights k = 0 (0,200,0) gives 117.4 and k = 1 (20,185,41) gives about 119.2. k = 0 is the
      // darker, and tifftopnm must show it as 0, the other as 255.
      const double darkest = std::min(grey(b.Pixels(0, 0)), grey(b.Pixels(4, 0)));
      for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 33; ++x) {
          const bool dark = grey(b.Pixels(x, y)) == darkest;
          ASSERT_EQ(theirs.At(x, y)[0], dark ? 0 : 255) << x << "," << y;
        }
      }
    } else if (c.check == kInks) {
      const std::string inks = PillowBytes(file, "CMYK");
      ASSERT_EQ(inks.size(), size_t{33} * 21 * 4);
      for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 33; ++x) {
          // Pillow's inks must equal 255 minus each of the four inks RGBToCMYK gives, exactly,
          // since LZW loses nothing.
          const vx::TCMYK ours = vx::RGBToCMYK(b.Pixels(x, y));
          const auto* t =
              reinterpret_cast<const uint8_t*>(inks.data()) + (static_cast<size_t>(y) * 33 + x) * 4;
          ASSERT_EQ(255 - ours.c, t[0]) << x << "," << y;
          ASSERT_EQ(255 - ours.m, t[1]) << x << "," << y;
          ASSERT_EQ(255 - ours.y, t[2]) << x << "," << y;
          ASSERT_EQ(255 - ours.k, t[3]) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(TIFFWriterTest, PhotoWithEXIFKeepsItInTheImageDirectory) {
  const std::string src = P("photo.jpg");
  ASSERT_EQ(Shell("/usr/bin/convert -size 40x30 gradient:green-yellow " + src +
                  " && /usr/bin/exiftool -q -overwrite_original -Make=Maker -Model=Camera "
                  "'-DateTimeOriginal=2024:05:06 07:08:09' -ExposureTime=1/250 -Orientation#=1 " +
                  src),
            0);
  vx::TImageIO io;
  // The loaded JPEG must carry EXIF data into the parameters. The TIFF save must then write the
  // camera fields readable by exiftool.
  io.LoadFromFileJpeg(src);
  ASSERT_FALSE(io.Aborting());
  ASSERT_TRUE(io.Params().EXIF_HasEXIFData());
  io.Params().SetTIFF_Compression(vx::ioTIFF_LZW);
  const std::string out = P("photo.tif");
  io.SaveToFileTIFF(out);
  ASSERT_FALSE(io.Aborting());
  const std::string info = ToolOutput("/usr/bin/tiffinfo -D " + out);
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  std::string tags;
  ASSERT_EQ(
      RunTool({"/usr/bin/exiftool", "-s3", "-Make", "-Model", "-DateTimeOriginal", "-ExposureTime", out},
              &tags),
      0);
  EXPECT_EQ(tags, "Maker\nCamera\n2024:05:06 07:08:09\n1/250\n");
  EXPECT_TRUE(NearImage(*io.VxBitmap(), NetpbmPixels("/usr/bin/tifftopnm " + out), 0));
}

// The picture as libtiff's RGBA interface reads it (tiff2rgba), through tifftopnm.
RawImage LibtiffRGBA(const std::string& File) {
  // tiff2rgba writes a copy beside the file, and tifftopnm reads that copy. Its stderr is
  // discarded, but a nonzero exit still fails the test.
  const std::string rgba = File + ".rgba.tif";
  EXPECT_EQ(Shell("/usr/bin/tiff2rgba -n " + File + " " + rgba + " 2>/dev/null"), 0);
  return NetpbmPixels("/usr/bin/tifftopnm " + rgba);
}

// JPEG-compressed and old-style JPEG pages: the tags follow the JPEG stream (a CMYK strip holds the inks
// as TIFF has them, a grey old-style page says grey, a colour one the sampling its frame has), and
// 1-bit rows get zero padding whatever the buffer holds past the picture. libtiff (tiffinfo, tifftopnm)
// and Pillow read the pictures, and two saves give the same bytes.
TEST_F(TIFFWriterTest, JpegPagesAndOneBitRowsAsWritten) {
  // kExact needs an exact tifftopnm match. The other checks allow JPEG error: 12 ink levels, 8
  // grey levels or 24 per channel.
  enum Check { kInksOfCMYK, kInksOfRGB, kGreyLevels, kColours, kExact };
  struct Case {
    const char* name;
    Kind kind;
    vx::TIOTIFFCompression compression;
    vx::TIOJPEGColorspace space;
    Check check;
    std::map<uint16_t, std::string> expect;
    std::vector<uint16_t> absent;
  };
  // Tag 530 is YCbCrSubSampling. It must be absent from CMYK and grey pages and read "2 2" on
  // old-style colour pages.
  const Case cases[] = {
      {"cmyk-as-jpeg-cmyk",
       kCMYK,
       vx::ioTIFF_JPEG,
       vx::ioJPEG_CMYK,
       kInksOfCMYK,
       {{259, "7"}, {262, "5"}, {277, "4"}, {258, "8 8 8 8"}},
       {530}},
      {"rgb-as-jpeg-cmyk",
       kRGB24,
       vx::ioTIFF_JPEG,
       vx::ioJPEG_CMYK,
       kInksOfRGB,
       {{259, "7"}, {262, "5"}, {277, "4"}},
       {530}},
      {"grey-as-old-jpeg",
       kGrey,
       vx::ioTIFF_OLDJPEG,
       vx::ioJPEG_GRAYLEV,
       kGreyLevels,
       {{259, "6"}, {262, "1"}, {277, "1"}, {258, "8"}},
       {530}},
      {"rgb-as-old-jpeg-grey",
       kRGB24,
       vx::ioTIFF_OLDJPEG,
       vx::ioJPEG_GRAYLEV,
       kGreyLevels,
       {{259, "6"}, {262, "1"}, {277, "1"}},
       {530}},
      {"rgb-as-old-jpeg-ycbcr",
       kRGB24,
       vx::ioTIFF_OLDJPEG,
       vx::ioJPEG_YCbCr,
       kColours,
       {{259, "6"}, {262, "6"}, {277, "3"}, {258, "8 8 8"}, {530, "2 2"}},
       {}},
      // Readers decode three components of such a page as YCbCr: RGB is written so.
      {"rgb-as-old-jpeg-rgb",
       kRGB24,
       vx::ioTIFF_OLDJPEG,
       vx::ioJPEG_RGB,
       kColours,
       {{259, "6"}, {262, "6"}, {277, "3"}, {530, "2 2"}},
       {}},
      {"1bit-none", kOneBit, vx::ioTIFF_UNCOMPRESSED, vx::ioJPEG_YCbCr, kExact, {{258, "1"}}, {}},
      {"1bit-lzw", kOneBit, vx::ioTIFF_LZW, vx::ioJPEG_YCbCr, kExact, {{259, "5"}}, {}},
      {"1bit-packbits", kOneBit, vx::ioTIFF_PACKBITS, vx::ioJPEG_YCbCr, kExact, {{259, "32773"}}, {}},
      {"1bit-zip", kOneBit, vx::ioTIFF_ZIP, vx::ioJPEG_YCbCr, kExact, {{259, "32946"}}, {}},
  };
  // The PPM header below spells out 61 and 36, so it must change with these.
  constexpr int W = 61;
  constexpr int H = 36;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> runs;
    vx::TImageIO io;
    // io keeps an untouched reference picture. Each save uses its own object, so the padding set
    // in run 1 never reaches the reference.
    MakeImage(io, c.kind, W, H, true);
    TVxBitmap& original = *io.VxBitmap();
    for (int run = 0; run < 2; ++run) {
      vx::TImageIO save;
      MakeImage(save, c.kind, W, H, true);
      // Run 1 fills the unused bits at each 1-bit row's end; 61 pixels leave 3 spare bits in the
      // eighth byte. Identical bytes from both runs then show the writer zeroes them. For the
      // other kinds the two runs must simply match.
      if (run == 1 && c.kind == kOneBit) {
        SetOneBitRowPadding(*save.VxBitmap());
      }
      save.Params().SetTIFF_Compression(c.compression);
      save.Params().SetTIFF_JPEGColorSpace(c.space);
      save.Params().SetTIFF_JPEGQuality(95);
      const std::string file = P(std::string(c.name) + std::to_string(run) + ".tif");
      save.SaveToFileTIFF(file);
      ASSERT_FALSE(save.Aborting());
      runs.push_back(ReadBytes(file));
    }
    EXPECT_TRUE(runs[0] == runs[1]);
    const std::string file = P(std::string(c.name) + "0.tif");
    const std::string info = ToolOutput("/usr/bin/tiffinfo -D " + file);
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    // libtiff warns about every old-style JPEG page, and about nothing else here.
    const size_t deprecated = info.find("Warning, Deprecated and troublesome old-style JPEG");
    // The search for "Warning" resumes just past the old-style JPEG notice, so that one warning is
    // allowed and any other fails. Without the notice it searches from the start.
    EXPECT_EQ(deprecated != std::string::npos, c.compression == vx::ioTIFF_OLDJPEG) << info;
    EXPECT_EQ(info.find("Warning", deprecated == std::string::npos ? 0 : deprecated + 10), std::string::npos)
        << info;
    const auto tags = Tags(file);
    for (const auto& [tag, value] : c.expect) {
      ASSERT_TRUE(tags.count(tag)) << tag;
      EXPECT_EQ(tags.at(tag), value) << tag;
    }
    for (const uint16_t tag : c.absent) {
      EXPECT_EQ(tags.count(tag), 0u) << tag;
    }
    int worst = 0;
    if (c.check == kInksOfCMYK || c.check == kInksOfRGB) {
      const std::string inks = PillowBytes(file, "CMYK");
      ASSERT_EQ(inks.size(), size_t{W} * H * 4);
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const vx::TCMYK ours =
              c.check == kInksOfCMYK ? original.Pixels_vxCMYK(x, y) : vx::RGBToCMYK(original.Pixels(x, y));
          const auto* t =
              reinterpret_cast<const uint8_t*>(inks.data()) + (static_cast<size_t>(y) * W + x) * 4;
          // The differences keep their sign before the absolute value. An ink stored the wrong way
          // round would show up as a difference near 255.
          const int diffs[4] = {255 - ours.c - t[0], 255 - ours.m - t[1], 255 - ours.y - t[2],
                                255 - ours.k - t[3]};
          for (const int d : diffs) {
            worst = std::max(worst, std::abs(d));
          }
        }
      }
      // JPEG at quality 95 on a smooth picture: a few levels; a negative would be off by up to 255.
      EXPECT_LE(worst, 12);
    } else if (c.check == kGreyLevels) {
      // libtiff only: Pillow takes every old-style JPEG page for YCbCr and reads no grey one.
      const RawImage theirs = NetpbmPixels("/usr/bin/tifftopnm " + file);
      ASSERT_EQ(theirs.width, W);
      ASSERT_EQ(theirs.height, H);
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const vx::TRGB p = original.Pixels(x, y);
          // Integer weights per thousand, with 500 to round. (200,100,0) gives (59,800 + 58,700 +
          // 500) / 1,000 = 119.
          const int grey = c.kind == kGrey ? p.r : (p.r * 299 + p.g * 587 + p.b * 114 + 500) / 1000;
          worst = std::max(worst, std::abs(theirs.At(x, y)[0] - grey));
        }
      }
      EXPECT_LE(worst, 8);
    } else if (c.check == kColours) {
      // tifftopnm reads no YCbCr: libtiff's own RGBA reading (tiff2rgba) and Pillow do.
      EXPECT_TRUE(NearImage(original, LibtiffRGBA(file), 24));
      EXPECT_TRUE(NearImage(original, ParsePpm("P6 61 36 255\n" + PillowBytes(file, "RGB")), 24));
    } else {
      EXPECT_TRUE(NearImage(original, NetpbmPixels("/usr/bin/tifftopnm " + file), 0));
    }
    // And our own reader gives the picture back: inks read natively, the rest as libtiff reads it.
    vx::TImageIO back;
    // The inks are read in their native format so the loader keeps CMYK. The rest are read as
    // libtiff reads them and compared against its output.
    back.Params().SetIsNativePixelFormat(c.check == kInksOfCMYK || c.check == kInksOfRGB);
    back.LoadFromFileTIFF(file);
    ASSERT_FALSE(back.Aborting());
    TVxBitmap& read = *back.VxBitmap();
    if (c.check == kInksOfCMYK || c.check == kInksOfRGB) {
      ASSERT_EQ(read.PixelFormat(), vx::vxCMYK);
      int worstOurs = 0;
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const vx::TCMYK want =
              c.check == kInksOfCMYK ? original.Pixels_vxCMYK(x, y) : vx::RGBToCMYK(original.Pixels(x, y));
          const vx::TCMYK got = read.Pixels_vxCMYK(x, y);
          worstOurs = std::max({worstOurs, std::abs(want.c - got.c), std::abs(want.m - got.m),
                                std::abs(want.y - got.y), std::abs(want.k - got.k)});
        }
      }
      EXPECT_LE(worstOurs, 12);
    } else if (c.check == kColours) {
      EXPECT_TRUE(NearImage(read, LibtiffRGBA(file), 24));
    } else {
      EXPECT_TRUE(NearImage(read, NetpbmPixels("/usr/bin/tifftopnm " + file), c.check == kExact ? 0 : 24));
    }
  }
}

// Old-style JPEG pages hold grey or YCbCr only: CMYK is refused with a message and leaves the old file as
// it was; YCCK is written as YCbCr.
TEST_F(TIFFWriterTest, OldStyleJpegRefusesCMYK) {
  const std::string file = P("old.tif");
  const std::vector<uint8_t> old = Pattern(321);
  WriteBytes(file, old);
  vx::TImageIO io;
  MakeImage(io, kRGB24, 20, 10, true);
  io.Params().SetTIFF_Compression(vx::ioTIFF_OLDJPEG);
  io.Params().SetTIFF_JPEGColorSpace(vx::ioJPEG_CMYK);
  // The save must throw with "CMYK" in its message. Reaching the next line means it saved, and
  // that is reported as a failure.
  try {
    io.SaveToFileTIFF(file);
    ADD_FAILURE() << "saved";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("CMYK"), std::string::npos) << e.what();
  }
  // The refused save must leave the 321 pattern bytes untouched.
  EXPECT_EQ(ReadBytes(file), old);
  // The same object with YCCK must save as a 3-sample YCbCr page (Photometric 6).
  io.Params().SetTIFF_JPEGColorSpace(vx::ioJPEG_YCbCrK);
  io.SaveToFileTIFF(file);
  ASSERT_FALSE(io.Aborting());
  const auto tags = Tags(file);
  EXPECT_EQ(tags.at(262), "6");
  EXPECT_EQ(tags.at(277), "3");
  EXPECT_TRUE(NearImage(*io.VxBitmap(), LibtiffRGBA(file), 24));
}

// Every parameter the property bag names, as text: what a save must leave as it found it.
std::map<std::string, std::string> AllProperties(const vx::TIOParamsVals& Params) {
  std::map<std::string, std::string> all;
  // Takes every key the parameters report, so a property added later is covered without changing
  // this test.
  for (const std::string& key : vx::TIOParamsVals::PropertyKeysForTests()) {
    all[key] = Params.GetProperty(key);
  }
  return all;
}

// The keys whose values differ, with both values, for a readable failure.
std::string Changed(const std::map<std::string, std::string>& Before,
                    const std::map<std::string, std::string>& After) {
  std::string out;
  for (const auto& [key, value] : Before) {
    // at() throws std::out_of_range if After lacks a key from Before. The failure then ends the
    // test instead of printing a difference.
    if (After.at(key) != value) {
      out += key + ": " + value + " -> " + After.at(key) + "\n";
    }
  }
  return out;
}

// An old-style JPEG page writes RGB and YCCK as YCbCr, but only in the file: the parameters come out of
// the writer as they went in, so the I/O object's next save, with JPEG compression, still writes RGB.
TEST_F(TIFFWriterTest, OldStyleJpegSaveLeavesTheParametersAsFound) {
  // RGB and YCCK are written as YCbCr, and grey is a control. Each must leave every property
  // exactly as before the write.
  for (const vx::TIOJPEGColorspace space : {vx::ioJPEG_RGB, vx::ioJPEG_YCbCrK, vx::ioJPEG_GRAYLEV}) {
    SCOPED_TRACE(static_cast<int>(space));
    vx::TImageIO io;
    MakeImage(io, kRGB24, 20, 10, true);
    io.Params().SetTIFF_Compression(vx::ioTIFF_OLDJPEG);
    io.Params().SetTIFF_JPEGColorSpace(space);
    const auto before = AllProperties(io.Params());
    vx::TMemoryStream page;
    std::atomic<bool> aborting{false};
    vx::TProgressRec progress;
    progress.Aborting = &aborting;
    // One page written into an empty stream returns a count of 1.
    ASSERT_EQ(vx::WriteTIFFImage(page, false, io.VxBitmap(), progress, io.Params()), 1);
    EXPECT_EQ(Changed(before, AllProperties(io.Params())), "");
    EXPECT_EQ(io.Params().TIFF_JPEGColorSpace(), space);
    // For RGB, the file's Photometric is 6 (YCbCr). The following JPEG save from the same
    // parameters must still write 2 (RGB).
    if (space == vx::ioJPEG_RGB) {
      io.SaveToFileTIFF(P("old.tif"));
      ASSERT_FALSE(io.Aborting());
      EXPECT_EQ(Tags(P("old.tif")).at(262), "6");
      io.Params().SetTIFF_Compression(vx::ioTIFF_JPEG);
      io.SaveToFileTIFF(P("next.tif"));
      ASSERT_FALSE(io.Aborting());
      EXPECT_EQ(Tags(P("next.tif")).at(262), "2");
    }
  }
}

// A page inserted in the middle goes in front of the page at its index and keeps every page after it;
// an index past the end appends. tiffinfo lists the pages in the order meant, and each reads back.
TEST_F(TIFFWriterTest, InsertedPagesKeepThePagesAfterThem) {
  struct Step {
    int index;
    int width;  // tells the pages apart
    int pages;  // the count the writer gives back
    std::vector<int> order;
  };
  // Each step writes a page of a distinct width into the same stream. The list gives the widths
  // that must appear, in order, after that step.
  const Step steps[] = {
      {0, 10, 1, {10}},                  // the new file
      {1, 11, 2, {10, 11}},              // appended
      {1, 12, 3, {10, 12, 11}},          // in the middle
      {0, 13, 4, {13, 10, 12, 11}},      // in front
      {2, 14, 5, {13, 10, 14, 12, 11}},  // in the middle again
      {99, 15, 6, {13, 10, 14, 12, 11, 15}},
  };
  vx::TMemoryStream mem;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(s.width);
    vx::TImageIO io;
    MakeImage(io, kRGB24, s.width, 7);
    io.Params().SetTIFF_ImageIndex(s.index);
    io.Params().SetTIFF_Compression(vx::ioTIFF_LZW);
    std::atomic<bool> aborting{false};
    vx::TProgressRec progress;
    progress.Aborting = &aborting;
    // The second argument says whether the stream already holds pages. Only the first step starts
    // a new file.
    EXPECT_EQ(vx::WriteTIFFImage(mem, i > 0, io.VxBitmap(), progress, io.Params()), s.pages);
    ASSERT_FALSE(aborting.load());
    const std::string file = P("pages.tif");
    // Copies the stream to disk after every step so the command-line tools see the file as it
    // stands then.
    WriteBytes(file, std::vector<uint8_t>(mem.Memory(), mem.Memory() + mem.Size()));
    const std::string info = ToolOutput("/usr/bin/tiffinfo " + file);
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    std::vector<int> widths;
    // Tag 256 (ImageWidth) tells the pages apart, one width per directory in chain order.
    for (const auto& dir : TiffDump(file)) {
      for (const DumpedTag& t : dir) {
        if (t.Tag == 256) {
          widths.push_back(std::stoi(t.Values));
        }
      }
    }
    EXPECT_EQ(widths, s.order);
    // Every page decodes in libtiff (tiffsplit writes one file per page).
    ASSERT_EQ(Shell("cd " + dir.Path().string() +
                    " && rm -f split* && /usr/bin/tiffsplit pages.tif split && "
                    "test $(ls split*.tif | wc -l) = " +
                    std::to_string(s.pages) +
                    " && for f in split*.tif; do /usr/bin/tifftopnm $f >/dev/null 2>&1 || exit 1; done"),
              0);
  }
}

}  // namespace
}  // namespace vxtest
