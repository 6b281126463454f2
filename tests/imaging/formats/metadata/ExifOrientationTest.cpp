// Turning images upright by their EXIF orientation, checked against ImageMagick's -auto-orient on grey,
// 24-bit, 48-bit and 1-bit images, and every other pixel format and the alpha channel by the same moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/metadata/ExifOrientation.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"

namespace vxtest {

using namespace vx;

namespace {

// ImageMagick's names of the EXIF orientations 1 to 8.
const char* const kOrientNames[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                    "LeftTop", "RightTop", "RightBottom", "LeftBottom"};

// Two columns by three rows, so every quarter turn swaps width and height and no orientation other
// than 1 leaves all six pixels in place.
constexpr int kWidth = 2;
constexpr int kHeight = 3;

// The header numbers and raw sample bytes of one PNM file; maxval stays 1 for P4, which has no
// maxval field.
struct Pnm {
  int width = 0;
  int height = 0;
  int maxval = 1;
  std::vector<uint8_t> raster;
};

// Skips the two magic bytes, then reads width, height and, except for P4, maxval, passing over
// whitespace and '#' comments. Everything after those numbers is the raster, so two files whose
// headers are spelled differently still compare equal on their rasters.
Pnm ParsePnm(const std::vector<uint8_t>& bytes) {
  Pnm p;
  size_t at = 2;
  auto number = [&] {
    while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') {
          ++at;
        }
      } else {
        ++at;
      }
    }
    int v = 0;
    while (at < bytes.size() && std::isdigit(bytes[at])) {
      v = v * 10 + (bytes[at++] - '0');
    }
    return v;
  };
  const bool bitmap = bytes.size() > 1 && bytes[1] == '4';
  p.width = number();
  p.height = number();
  if (!bitmap) {
    p.maxval = number();
  }
  // number() stops on the first non-digit, so the read position rests on the single whitespace
  // byte the format puts before the samples.
  ++at;  // the single blank before the raster
  // A file that ends right after its last number leaves the read position one past the end, and
  // the raster is then left empty.
  if (at <= bytes.size()) {
    p.raster.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  }
  return p;
}

// The image as a PNM file: P5 for grey, P6 for colour (16-bit big-endian for 48-bit), P4 for 1-bit
// (where a set bit is black, the opposite of ours).
std::vector<uint8_t> ToPnm(TVxBitmap& b) {
  const TVxPixelFormat f = b.PixelFormat();
  // P5, P6 and P4 are the binary grey, colour and bitmap PNM kinds; a P4 header has no maxval
  // line.
  const char* magic = f == vx8g ? "P5" : f == vx1g ? "P4" : "P6";
  std::string head =
      std::string(magic) + "\n" + std::to_string(b.Width()) + " " + std::to_string(b.Height()) + "\n";
  if (f != vx1g) {
    head += f == vx48RGB ? "65535\n" : "255\n";
  }
  std::vector<uint8_t> out(head.begin(), head.end());
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.GetScanLine(y);
    if (f == vx1g) {
      for (int i = 0; i < (b.Width() + 7) / 8; ++i) {
        // Bits past the last pixel are padding, zero in the file.
        const int used = std::min(8, b.Width() - 8 * i);
        // Inverting turns our set bits into PBM's black bits, and the mask keeps only the used
        // high bits. For width 2, used is 2, and 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps
        // bits 7 and 6.
        out.push_back(static_cast<uint8_t>(~row[i] & (0xFF00 >> used)));
      }
      continue;
    }
    for (int x = 0; x < b.Width(); ++x) {
      if (f == vx8g) {
        out.push_back(row[x]);
      } else if (f == vx24RGB) {
        // The scan line holds the three bytes in the reverse of the order P6 writes them.
        out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      } else {
        // Samples above 255 take two bytes each in PNM, written high byte first.
        const TRGB48 c = b.Pixels_vx48RGB(x, y);
        for (uint16_t w : {c.r, c.g, c.b}) {
          out.push_back(static_cast<uint8_t>(w >> 8));
          out.push_back(static_cast<uint8_t>(w & 0xFF));
        }
      }
    }
  }
  return out;
}

// Builds the same picture on every call for a format, so ImageMagick's input and the image turned
// here start identical.
std::unique_ptr<TVxBitmap> Sample(TVxPixelFormat f) {
  auto b = std::make_unique<TVxBitmap>(kWidth, kHeight, f);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int i = y * kWidth + x;
      switch (f) {
        case vx1g:
          // An L that no turn or mirror maps onto itself.
          b->SetPixels_vx1g(x, y, y == 0 || (y == 1 && x == 0));
          break;
        case vx8g:
          // Index i runs from 0 to 5, so the values 20, 57, …, 205 all differ, fit in a byte, and
          // give back their index as (v - 20) / 37.
          b->SetPixels_vx8(x, y, static_cast<uint8_t>(20 + 37 * i));
          break;
        case vx24RGB:
          b->SetPixels_vx24RGB(x, y,
                               TRGB{static_cast<uint8_t>(3 * i), static_cast<uint8_t>(100 + i),
                                    static_cast<uint8_t>(250 - 9 * i)});
          break;
        default:
          b->SetPixels_vx48RGB(
              x, y,
              TRGB48{static_cast<uint16_t>(1000 * i + 7), static_cast<uint16_t>(65535 - 511 * i),
                     static_cast<uint16_t>(257 * i + 300)});
          break;
      }
    }
  }
  return b;
}

// Returns the stored bytes of one pixel. For 1-bit images it returns the single bit, read with the
// leftmost pixel in the high bit, so x = 1 is bit 6 of byte 0; for other formats it returns
// BitCount / 8 bytes.
std::vector<uint8_t> PixelBytes(TVxBitmap& b, int x, int y) {
  const int bits = b.BitCount();
  const uint8_t* row = b.GetScanLine(y);
  if (bits == 1) {
    return {static_cast<uint8_t>((row[x / 8] >> (7 - x % 8)) & 1)};
  }
  const int n = bits / 8;
  return std::vector<uint8_t>(row + x * n, row + (x + 1) * n);
}

}  // namespace

// For each of the four formats, writes the sample as PNM and has convert tag it with the
// orientation's name and auto-orient it. The result must match ApplyExifOrientation in size,
// format and raster.
TEST(ExifOrientation, EightOrientationsAsImageMagickTurnsThem) {
  TempDir dir;
  for (TVxPixelFormat f : {vx8g, vx24RGB, vx48RGB, vx1g}) {
    auto source = Sample(f);
    const std::filesystem::path in = dir.Path() / "o.pnm";
    WriteBytes(in, ToPnm(*source));
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE("format " + std::to_string(f) + " orientation " + std::to_string(orientation));
      const std::filesystem::path out = dir.Path() / "out.pnm";
      // The output prefix fixes the PNM kind, and depth 16 keeps the 48-bit samples at two bytes
      // each.
      const std::string kind = f == vx8g ? "PGM:" : f == vx1g ? "PBM:" : "PPM:";
      ASSERT_EQ(RunTool({"/usr/bin/convert", in.string(), "-orient", kOrientNames[orientation - 1],
                         "-auto-orient", "-depth", f == vx48RGB ? "16" : "8", kind + out.string()}),
                0);
      const Pnm expected = ParsePnm(ReadBytes(out));

      auto turned = Sample(f);
      ApplyExifOrientation(*turned, orientation);
      ASSERT_EQ(turned->Width(), expected.width);
      ASSERT_EQ(turned->Height(), expected.height);
      ASSERT_EQ(turned->PixelFormat(), f);
      const Pnm ours = ParsePnm(ToPnm(*turned));
      EXPECT_EQ(ours.raster, expected.raster);
    }
  }
}

// Orientations 0 and 9 lie outside the EXIF range, and every format is still held to whatever the
// grey image does with them.
TEST(ExifOrientation, EveryPixelFormatAndTheAlphaChannelMoveTheSameWay) {
  // Where each pixel goes, read off a grey image whose pixels all differ.
  for (int orientation = 0; orientation <= 9; ++orientation) {
    auto grey = Sample(vx8g);
    ApplyExifOrientation(*grey, orientation);
    for (TVxPixelFormat f : {vx1g, vx8p, vx8g, vx16g, vx24RGB, vx32f, vxCMYK, vx48RGB, vxCIELab, vx32RGB}) {
      SCOPED_TRACE("format " + std::to_string(f) + " orientation " + std::to_string(orientation));
      TVxBitmap b(kWidth, kHeight, f);
      // Fills whole scan lines with noise seeded by the format, so padding and every channel byte
      // take part.
      std::vector<uint8_t> noise = Pattern(static_cast<size_t>(b.Rowlen()) * kHeight, 7 + f);
      for (int y = 0; y < kHeight; ++y) {
        std::memcpy(b.GetScanLine(y), noise.data() + y * b.Rowlen(), static_cast<size_t>(b.Rowlen()));
      }
      // Sets one palette entry to check that the turn leaves the palette alone.
      if (f == vx8p) {
        b.SetPalette(5, TRGB{1, 2, 3});
      }
      // The alpha plane takes the same distinct values as the grey sample, so after the turn it
      // must equal the turned grey image pixel for pixel.
      TVxBitmap* alpha = b.AlphaChannel();
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          alpha->SetPixels_vx8(x, y, static_cast<uint8_t>(20 + 37 * (y * kWidth + x)));
        }
      }
      // An untouched copy to read each pixel's source bytes from.
      TVxBitmap before(kWidth, kHeight, f);
      before.AssignImage(b);

      ApplyExifOrientation(b, orientation);
      ASSERT_EQ(b.Width(), grey->Width());
      ASSERT_EQ(b.Height(), grey->Height());
      ASSERT_TRUE(b.HasAlphaChannel());
      if (f == vx8p) {
        EXPECT_EQ(b.GetPalette(5), (TRGB{1, 2, 3}));
      }
      for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
          // Recovers the source index from the grey value; for example, 131 gives (131 - 20) / 37
          // = 3, which is source pixel (1,1).
          const int from = (grey->Pixels_vx8(x, y) - 20) / 37;
          EXPECT_EQ(PixelBytes(b, x, y), PixelBytes(before, from % kWidth, from / kWidth)) << x << "," << y;
          EXPECT_EQ(b.Alpha(x, y), grey->Pixels_vx8(x, y)) << x << "," << y;
        }
      }
    }
  }
}

}  // namespace vxtest
