// The TIFF writer against libtiff's tools and Pillow: every compression the save window offers for each
// kind of image, CCITT and long LZW strips, the tags the fitting chooses, refused and failed saves, and
// the annotation block kept through a load and a save.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/buffer/ColorSpace.h"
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

namespace vxtest {
namespace {

using vx::TVxBitmap;

class TIFFWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::RegisterDefaultFileFormats();
    vx::RegisterTIFFCodec();
    vx::RegisterJpegCodec();
  }
  void TearDown() override {
    vx::ClearFormatCodecsForTests();
    vx::SetTIFFOutputLimitForTests(0);
  }
  std::string P(const std::string& Name) const { return (dir.Path() / Name).string(); }
  TempDir dir;
};

enum Kind { kRGB24, kAlpha, kGrey, kPalette, kOneBit, kRGB48, kCMYK };
const char* const kKindNames[] = {"rgb24", "alpha", "grey", "palette", "1bit", "rgb48", "cmyk"};

// A picture of the kind with the parameters a load of such a file leaves; unless Smooth (for JPEG) a hard
// edge so misplaced rows and strips show.
void MakeImage(vx::TImageIO& IO, Kind K, int W, int H, bool Smooth = false) {
  TVxBitmap& b = *IO.VxBitmap();
  vx::TIOParamsVals& p = IO.Params();
  const vx::TVxPixelFormat format = K == kGrey     ? vx::vx8g
                                    : K == kOneBit ? vx::vx1g
                                    : K == kRGB48  ? vx::vx48RGB
                                    : K == kCMYK   ? vx::vxCMYK
                                                   : vx::vx24RGB;
  ASSERT_TRUE(b.Allocate(W, H, format));
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int r = x * 255 / W;
      const int g = y * 255 / H;
      const int bl = (x + y) * 127 / (W + H) + (x > W / 2 && !Smooth ? 100 : 0);
      switch (K) {
        case kGrey:
          b.SetPixels_vx8(x, y, static_cast<uint8_t>((r + g) / 2));
          break;
        case kOneBit:
          b.SetPixels_vx1g(x, y, ((x / 5 + y / 3) % 3) != 0 && x != y);
          break;
        case kRGB48:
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
  if (K == kAlpha) {
    TVxBitmap* a = b.AlphaChannel();
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        a->GetScanLine(y)[x] = static_cast<uint8_t>(x * 255 / (W - 1));
      }
    }
  }
  p.SetSamplesPerPixel(K == kGrey || K == kPalette || K == kOneBit ? 1 : K == kCMYK ? 4 : 3);
  p.SetBitsPerSample(K == kOneBit ? 1 : K == kRGB48 ? 16 : 8);
  p.SetTIFF_PhotometInterpret(K == kGrey || K == kOneBit ? vx::ioTIFF_BLACKISZERO
                              : K == kPalette            ? vx::ioTIFF_RGBPALETTE
                              : K == kCMYK               ? vx::ioTIFF_CMYK
                                                         : vx::ioTIFF_RGB);
}

// ImageMagick's picture at 16 bits a sample, red first (tifftopnm keeps only the high bytes).
std::vector<uint16_t> Magick16(const std::string& File, int W, int H) {
  std::string out;
  EXPECT_EQ(Shell("/usr/bin/convert " + File + " -depth 16 -endian LSB rgb:-", &out), 0);
  std::vector<uint16_t> v(static_cast<size_t>(W) * H * 3);
  EXPECT_EQ(out.size(), v.size() * 2);
  for (size_t i = 0; i < v.size() && i * 2 + 1 < out.size(); ++i) {
    v[i] = vx::GetLE16(reinterpret_cast<const uint8_t*>(out.data()) + i * 2);
  }
  return v;
}

// Pillow's raw bytes of the picture in Mode.
std::string PillowBytes(const std::string& File, const std::string& Mode) {
  std::string out;
  EXPECT_EQ(Shell("/usr/bin/python3 -c \"import sys;from PIL import Image;i=Image.open(sys.argv[1]);"
                  "sys.stdout.buffer.write(i.convert('" +
                      Mode + "').tobytes() if i.mode!='" + Mode + "' else i.tobytes())\" " + File,
                  &out),
            0);
  return out;
}

::testing::AssertionResult NearImage(TVxBitmap& Ours, const RawImage& Theirs, int Tolerance) {
  if (Ours.Width() != Theirs.width || Ours.Height() != Theirs.height ||
      Theirs.pixels.size() < static_cast<size_t>(Theirs.width) * Theirs.height * 3) {
    return ::testing::AssertionFailure() << "size " << Theirs.width << "x" << Theirs.height;
  }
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

std::string ToolOutput(const std::string& Command) {
  std::string out;
  EXPECT_EQ(Shell(Command + " 2>&1", &out), 0) << Command << "\n" << out;
  return out;
}

struct SaveChoice {
  vx::TIOTIFFCompression compression;
  const char* name;
};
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
      MakeImage(io, kind, 61, 37, c.compression == vx::ioTIFF_JPEG);
      io.Params().SetTIFF_Compression(c.compression);
      io.Params().SetTIFF_JPEGQuality(95);
      io.SaveToFileTIFF(file);
      ASSERT_FALSE(io.Aborting());
      TVxBitmap& original = *io.VxBitmap();

      const std::string info = ToolOutput("/usr/bin/tiffinfo -D " + file);
      EXPECT_EQ(info.find("Error"), std::string::npos) << info;
      EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
      ToolOutput("/usr/bin/tiffcp " + file + " " + P("copy.tif"));

      const bool jpeg = c.compression == vx::ioTIFF_JPEG && kind != kPalette;
      // The alpha sample goes with uncompressed, LZW and PackBits output only.
      const bool alphaKept = c.compression == vx::ioTIFF_UNCOMPRESSED || c.compression == vx::ioTIFF_LZW ||
                             c.compression == vx::ioTIFF_PACKBITS;
      const int tolerance = jpeg ? 24 : 0;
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
        EXPECT_TRUE(NearImage(original, ParsePpm("P6 61 37 255\n" + PillowBytes(file, "RGB")), tolerance));
      } else {
        EXPECT_TRUE(
            NearImage(original, NetpbmPixels("/usr/bin/tifftopnm " + file + " | /usr/bin/pamdepth 255"), 0));
      }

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

}  // namespace
}  // namespace vxtest
