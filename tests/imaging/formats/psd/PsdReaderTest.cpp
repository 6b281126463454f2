// PSD reader: ImageMagick's files read with ImageMagick's pixels, the modes no tool writes from the fixture
// script, metadata as exiftool sees it, the one-layer transparency, the RLE coder and the hostile table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/buffer/Numeric.h"
#include "imaging/formats/psd/PsdFile.h"
#include "tests/imaging/formats/psd/PsdTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;

// The fixture script's sample of channel c at (x, y).
uint8_t Sample(int x, int y, int c) {
  // The fixture script's formula, masked to one byte; for example (1, 1, 0) gives 16 + 40 = 56,
  // and channel 1 at the same spot gives 126.
  return static_cast<uint8_t>((x * 16 + y * 40 + c * 70) & 255);
}

uint16_t Sample16(int x, int y, int c) {
  // The high byte is the 8-bit sample and the low byte is x * 3 + c; for example (1, 1, 0) gives
  // 56 * 256 + 3 = 14339.
  return static_cast<uint16_t>(Sample(x, y, c) * 256 + x * 3 + c);
}

// Runs convert with the arguments followed by the output path, through the shell with each
// argument in single quotes so parentheses reach convert unchanged. A failed run is recorded but
// the path is still returned.
std::filesystem::path Magick(const std::filesystem::path& Folder, const std::string& Name,
                             const std::vector<std::string>& Args) {
  const std::filesystem::path out = Folder / Name;
  std::vector<std::string> all = {"/usr/bin/convert"};
  all.insert(all.end(), Args.begin(), Args.end());
  all.push_back(out.string());
  std::string cmd;
  for (const std::string& a : all) {
    cmd += "'" + a + "' ";
  }
  EXPECT_EQ(RunTool({"/bin/sh", "-c", cmd}), 0) << cmd;
  return out;
}

// Each ImageMagick file read in its own layout, sample by sample against ImageMagick's own reading.
TEST(PsdReader, ImageMagickFilesReadWithItsPixels) {
  TempDir dir;
  // The fixed seed makes the plasma the same on every run, so the reader and ImageMagick see the
  // same pixels.
  const std::vector<std::string> plasma = {"-size", "37x23", "-seed", "7", "plasma:fractal"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    TVxPixelFormat format;
    const char* kind;  // ImageMagick's raw layout to compare with
    int depth;
  };
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = plasma;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  // The bitmap case compares against 8-bit gray, where each 1-bit pixel comes out as 0 or 255, and
  // both CMYK depths are read into the same 8-bit-per-ink format.
  const std::vector<Case> cases = {
      {"grey8.psd", with({"-colorspace", "Gray", "-depth", "8"}), vx8g, "gray", 8},
      {"grey16.psd", with({"-colorspace", "Gray", "-depth", "16"}), vx16g, "gray", 16},
      {"indexed.psd", with({"-depth", "8", "-colors", "50", "-type", "Palette"}), vx8p, "rgb", 8},
      {"rgb8.psd", with({"-depth", "8"}), vx24RGB, "rgb", 8},
      {"rgb16.psd", with({"-depth", "16"}), vx48RGB, "rgb", 16},
      {"cmyk8.psd", with({"-colorspace", "CMYK", "-depth", "8"}), vxCMYK, "cmyk", 8},
      {"cmyk16.psd", with({"-colorspace", "CMYK", "-depth", "16"}), vxCMYK, "cmyk", 16},
      {"bitmap.psd", with({"-monochrome", "-depth", "1"}), vx1g, "gray", 8},
      {"rgb-rle.psd", with({"-depth", "8", "-compress", "RLE"}), vx24RGB, "rgb", 8},
      {"three.psd",
       {"-size", "30x20", "xc:blue", "(", "-size", "10x8", "xc:red", ")", "(", "-size", "6x6", "xc:lime", ")",
        "-depth", "8"},
       vx24RGB,
       "rgb",
       8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = Magick(dir.Path(), c.name, c.args);
    TVxBitmap bmp;
    TIOParamsVals params;
    // Keeps the file's own layout; without it an indexed file comes back as vx24RGB, as the
    // transparency-index test shows.
    params.SetIsNativePixelFormat(true);
    std::vector<TPsdLayer> layers;
    ASSERT_TRUE(ReadPsd(ReadBytes(file), bmp, params, &layers));
    ASSERT_EQ(bmp.PixelFormat(), c.format);
    // ImageMagick does not read back the indexed files it writes; Pillow does.
    const std::vector<uint8_t> ref =
        c.format == vx8p ? (PillowRGB(file, dir.Path() / "pillow.rgb"), ReadBytes(dir.Path() / "pillow.rgb"))
                         : MagickRaw(file.string() + "[0]", c.kind, c.depth, dir.Path());
    const int w = bmp.Width();
    const int h = bmp.Height();
    const int n = std::string(c.kind) == "gray" ? 1 : std::string(c.kind) == "rgb" ? 3 : 4;
    const int bytes = c.depth / 8;
    // For example, rgb16 at 37 x 23 must give 37 * 23 * 3 * 2 = 5106 reference bytes.
    ASSERT_EQ(ref.size(), size_t(w) * h * n * bytes);
    int bad = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = bmp.GetScanLine(y);
      for (int x = 0; x < w; ++x) {
        for (int k = 0; k < n; ++k) {
          const uint8_t* r = ref.data() + ((int64_t(y) * w + x) * n + k) * bytes;
          // The reference is most significant byte first, so two bytes join as high * 256 + low.
          const int want = bytes == 2 ? r[0] * 256 + r[1] : r[0];
          int got = 0;
          switch (c.format) {
            case vx8g:
              got = row[x];
              break;
            case vx16g:
              got = bmp.Pixels_vx16g(x, y);
              break;
            case vx8p: {
              const TRGB p = bmp.GetPalette(row[x]);
              got = k == 0 ? p.r : k == 1 ? p.g : p.b;
              break;
            }
            case vx24RGB:
              // Pixels are stored blue, green, red, so channel k, counting red as 0, sits at 2 -
              // k.
              got = row[3 * x + 2 - k];
              break;
            case vx48RGB: {
              const TRGB48 p = bmp.Pixels_vx48RGB(x, y);
              got = k == 0 ? p.r : k == 1 ? p.g : p.b;
              break;
            }
            case vxCMYK: {
              // Stored inverted; ImageMagick gives ink, our bytes hold the high byte of 16-bit samples.
              got = 255 - row[4 * x + k];
              break;
            }
            case vx1g:
              got = bmp.Pixels_vx1g(x, y) ? 255 : 0;
              break;
            default:
              break;
          }
          // For 16-bit CMYK only the high byte is kept, so the reference is shifted down by 8 to
          // match it.
          const int expect = c.format == vxCMYK && bytes == 2 ? want >> 8 : want;
          // Mismatches are counted so that one expectation reports the total, instead of thousands
          // of failures.
          bad += got != expect;
        }
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_FALSE(bmp.HasAlphaChannel());
    // The bitmap case reports 1 bit per sample even though its reference was taken at depth 8.
    EXPECT_EQ(params.BitsPerSample(), c.format == vx1g ? 1 : c.depth);
  }
}

// A one-layer file's transparency becomes the image's alpha, placed where ImageMagick places the layer.
TEST(PsdReader, OneLayerTransparencyAtItsOffset) {
  TempDir dir;
  // A 20 x 10 layer with alpha set to 60 % is placed at +7+5 on a 40 x 30 canvas.
  const std::filesystem::path file =
      Magick(dir.Path(), "layer.psd",
             {"-size", "20x10", "-seed", "3", "plasma:", "-depth", "8", "-alpha", "set", "-channel", "A",
              "-evaluate", "set", "60%", "+channel", "-repage", "40x30+7+5"});
  std::string geometry;
  // Frame [1] is the layer; identify gives its offset and size, which place the expected alpha.
  ASSERT_EQ(RunTool({"/usr/bin/identify", "-format", "%X %Y %w %h", file.string() + "[1]"}, &geometry), 0);
  int ox = 0, oy = 0, lw = 0, lh = 0;
  std::istringstream(geometry) >> ox >> oy >> lw >> lh;
  ASSERT_EQ(ox, 7);
  const std::vector<uint8_t> layerRGBA = MagickRaw(file.string() + "[1]", "rgba", 8, dir.Path());
  // The merged image of a transparent file is stored blended over white; Pillow gives it as stored.
  ASSERT_EQ(PillowRGB(file, dir.Path() / "merged.rgb"), "RGBA");
  const std::vector<uint8_t> rgb = ReadBytes(dir.Path() / "merged.rgb");

  const std::vector<uint8_t> bytes = ReadBytes(file);
  TVxBitmap bmp;
  TIOParamsVals params;
  ASSERT_TRUE(ReadPsdCodec(bytes, bmp, params));
  ASSERT_EQ(bmp.PixelFormat(), vx24RGB);
  ASSERT_TRUE(bmp.HasAlphaChannel());
  ASSERT_EQ(rgb.size(), size_t(bmp.Width()) * bmp.Height() * 3);
  int badColour = 0;
  int badAlpha = 0;
  for (int y = 0; y < bmp.Height(); ++y) {
    for (int x = 0; x < bmp.Width(); ++x) {
      const TRGB p = bmp.Pixels_vx24RGB(x, y);
      const uint8_t* r = rgb.data() + (int64_t(y) * bmp.Width() + x) * 3;
      badColour += p.r != r[0] || p.g != r[1] || p.b != r[2];
      const int lx = x - ox;
      const int ly = y - oy;
      // Outside the layer's rectangle the alpha must be 0; inside, it is the fourth byte of the
      // layer's RGBA sample.
      const int want =
          lx >= 0 && ly >= 0 && lx < lw && ly < lh ? layerRGBA[(int64_t(ly) * lw + lx) * 4 + 3] : 0;
      badAlpha += bmp.Alpha(x, y) != want;
    }
  }
  EXPECT_EQ(badColour, 0);
  EXPECT_EQ(badAlpha, 0);
  // 60 % of 255 is 153.
  EXPECT_EQ(bmp.Alpha(ox, oy), 153);  // 60 %

  // With the thumbnail asked for, the layer is not applied; with layers asked for, both are there.
  std::vector<TPsdLayer> layers;
  TVxBitmap again;
  TIOParamsVals p2;
  ASSERT_TRUE(ReadPsd(bytes, again, p2, &layers, true));
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].PosX, 7);
  EXPECT_EQ(layers[0].PosY, 5);
  EXPECT_EQ(layers[0].Bitmap->Width(), 20);
  EXPECT_TRUE(again.IsEmpty()) << "the merged image is not decoded when layers are loaded";
}

// A layer reaching past the image's top-left corner gives its alpha there; a layer past the per-image
// limit is passed over and the merged image still read.
TEST(PsdReader, OneLayerAtANegativeOffsetAndOnePastTheLimit) {
  const std::vector<uint8_t> bytes = ReadBytes(PsdFixtures() / "layer-offset.psd");
  std::string geometry;
  ASSERT_EQ(RunTool({"/usr/bin/identify", "-format", "%X %Y",
                     (PsdFixtures() / "layer-offset.psd").string() + "[1]"},
                    &geometry),
            0);
  EXPECT_EQ(geometry, "-2 -1");
  // The image is 7 x 5 = 35 pixels, which fits under 40, while the layer spans 8 x 8 = 64 pixels;
  // so at 40 only the layer is passed over.
  for (uint64_t limit : {kDefaultMaxImagePixels, uint64_t{40}}) {
    SetMaxImagePixels(limit);
    TVxBitmap bmp;
    TIOParamsVals params;
    ASSERT_TRUE(ReadPsdCodec(bytes, bmp, params));
    ASSERT_EQ(bmp.Width(), 7);
    // TRGB's aggregate order puts blue first (xc:blue below reads as {255, 0, 0}), so channel 2
    // comes first.
    EXPECT_EQ(bmp.Pixels_vx24RGB(1, 1), (TRGB{Sample(1, 1, 2), Sample(1, 1, 1), Sample(1, 1, 0)}));
    if (limit == 40) {
      EXPECT_FALSE(bmp.HasAlphaChannel());
      continue;
    }
    ASSERT_TRUE(bmp.HasAlphaChannel());
    int bad = 0;
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        // The layer sits at (-2, -1), so image pixel (x, y) is layer pixel (x + 2, y + 1).
        const int lx = x + 2;
        const int ly = y + 1;
        // For example, image (0, 0) is layer (2, 1), which gives 60 + 1 - 9 = 52; past the layer's
        // eighth column or row the alpha is 0.
        const int want = lx < 8 && ly < 8 ? (lx * 30 + ly - 9) & 255 : 0;
        bad += bmp.Alpha(x, y) != want;
      }
    }
    EXPECT_EQ(bad, 0);
  }
  // The limit is global, so it is set back for the tests that follow.
  SetMaxImagePixels(kDefaultMaxImagePixels);
}

// Channel data overrunning the layer info ends the layers; those read whole before it stay.
TEST(PsdReader, LayersBeforeAnOverrunStay) {
  TVxBitmap bmp;
  TIOParamsVals params;
  std::vector<TPsdLayer> layers;
  // The last argument asks for the layers, so the overrun stops the layer list while the read as a
  // whole still succeeds.
  ASSERT_TRUE(ReadPsd(ReadBytes(PsdFixtures() / "layers-overrun.psd"), bmp, params, &layers, true));
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].Bitmap->Pixels_vx24RGB(6, 4), (TRGB{0, 0, 0x42}));
  EXPECT_EQ(layers[0].Name, "abc");
}

// Three layers (ImageMagick writes its first image as the merged one): only the merged image, and with
// layers asked for, the three layers without it.
TEST(PsdReader, ThreeLayersGiveTheMergedImageOnly) {
  TempDir dir;
  const std::filesystem::path file =
      Magick(dir.Path(), "three.psd",
             {"-size", "30x20",   "xc:blue", "(", "-size", "10x8", "xc:red",    ")", "(",      "-size",
              "6x6",   "xc:lime", ")",       "(", "-size", "4x4",  "xc:yellow", ")", "-depth", "8"});
  const std::vector<uint8_t> bytes = ReadBytes(file);
  TVxBitmap bmp;
  TIOParamsVals params;
  std::vector<TPsdLayer> layers;
  // With layers not asked for, the list stays empty even though the file holds three.
  ASSERT_TRUE(ReadPsd(bytes, bmp, params, &layers, false));
  EXPECT_TRUE(layers.empty());
  EXPECT_EQ(bmp.Width(), 30);
  // {255, 0, 0} in TRGB's blue-first order is the blue merged image.
  EXPECT_EQ(bmp.Pixels_vx24RGB(0, 0), (TRGB{255, 0, 0}));
  TVxBitmap none;
  ASSERT_TRUE(ReadPsd(bytes, none, params, &layers, true));
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(layers[0].Bitmap->Width(), 10);
  EXPECT_EQ(layers[0].Bitmap->Pixels_vx24RGB(3, 3), (TRGB{0, 0, 255}));
  // The layers are red, lime and yellow in order, so layers[2] is the 4 x 4 yellow one, {0, 255,
  // 255} blue-first.
  EXPECT_EQ(layers[2].Bitmap->Pixels_vx24RGB(3, 3), (TRGB{0, 255, 255}));
}

// The modes and codings of the fixture script, against the formula that made them.
TEST(PsdReader, ScriptFixturesReadSampleForSample) {
  struct Case {
    const char* file;
    TVxPixelFormat format;
    int channels;
    bool wide;
    bool alpha;
  };
  // The lab16 and multichannel files carry an extra channel that becomes alpha; both 16-bit files
  // except duotone are compared through their 8-bit values.
  const Case cases[] = {
      {"lab8-raw.psd", vxCIELab, 3, false, false}, {"lab16-rle.psd", vxCIELab, 3, true, true},
      {"duotone8.psd", vx8g, 1, false, false},     {"duotone16-rle.psd", vx16g, 1, true, false},
      {"multichannel8.psd", vx8g, 1, false, true}, {"rgb8-raw.psd", vx24RGB, 3, false, false},
      {"rgb8-rle.psd", vx24RGB, 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TVxBitmap bmp;
    TIOParamsVals params;
    params.SetIsNativePixelFormat(true);
    ASSERT_TRUE(ReadPsdFile(PsdFixtures() / c.file, bmp, params));
    ASSERT_EQ(bmp.PixelFormat(), c.format);
    ASSERT_EQ(bmp.Width(), 7);
    ASSERT_EQ(bmp.Height(), 5);
    EXPECT_EQ(bmp.HasAlphaChannel(), c.alpha);
    int bad = 0;
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x) {
        const uint8_t* px = bmp.GetScanLine(y);
        for (int k = 0; k < c.channels; ++k) {
          int got = 0;
          // Only 16-bit gray keeps the full Sample16; other formats compare with the 8-bit Sample.
          int want = c.wide && c.format == vx16g ? Sample16(x, y, k) : Sample(x, y, k);
          switch (c.format) {
            case vxCIELab:
              got = px[3 * x + k];
              // The a and b samples come out offset by 128 modulo 256; for example, Sample(0, 0,
              // 1) = 70 is expected as (70 - 128) & 255 = 198.
              want = k == 0 ? want : (want - 128) & 255;
              break;
            case vx8g:
              got = px[x];
              break;
            case vx16g:
              got = bmp.Pixels_vx16g(x, y);
              break;
            case vx24RGB:
              got = px[3 * x + 2 - k];
              break;
            default:
              break;
          }
          bad += got != want;
        }
        if (c.alpha) {
          // The alpha channel is the one after the colour channels, so it follows the same formula
          // at index channels.
          bad += bmp.Alpha(x, y) != Sample(x, y, c.channels);
        }
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

TEST(PsdReader, BitmapKeepsEveryPixelOfATenPixelRow) {
  TVxBitmap bmp;
  TIOParamsVals params;
  ASSERT_TRUE(ReadPsdFile(PsdFixtures() / "bitmap10.psd", bmp, params));
  ASSERT_EQ(bmp.PixelFormat(), vx1g);
  for (int y = 0; y < 3; ++y) {
    // Each 10-pixel row needs two bytes: 0xA5 ^ y, then 0xC0 | y, of which only the top two bits
    // are pixels.
    const uint32_t bits = (uint32_t(0xA5 ^ y) << 8) | (0xC0 | y);
    for (int x = 0; x < 10; ++x) {
      // The bits run most significant first, and a set bit is black, which reads as false; for
      // example, row 0 is 0xA5C0, so pixel 0 is black.
      const bool black = (bits >> (15 - x)) & 1;
      EXPECT_EQ(bmp.Pixels_vx1g(x, y), !black) << x << "," << y;
    }
  }
}

TEST(PsdReader, TransparencyIndexMakesThatIndexTransparent) {
  TVxBitmap bmp;
  TIOParamsVals params;
  params.SetIsNativePixelFormat(true);
  ASSERT_TRUE(ReadPsdFile(PsdFixtures() / "indexed-t3.psd", bmp, params));
  ASSERT_EQ(bmp.PixelFormat(), vx8p);
  EXPECT_EQ(bmp.GetPalette(3), (TRGB{7, 252, 3}));
  for (int x = 0; x < 8; ++x) {
    // In row 1 only column 3 is expected to be transparent.
    EXPECT_EQ(bmp.Alpha(x, 1), x == 3 ? 0 : 255) << x;
  }
  // Converted to RGB, the transparency stays.
  TVxBitmap rgb;
  TIOParamsVals p2;
  // Without the native flag the indexed file is converted to vx24RGB.
  ASSERT_TRUE(ReadPsdFile(PsdFixtures() / "indexed-t3.psd", rgb, p2));
  EXPECT_EQ(rgb.PixelFormat(), vx24RGB);
  EXPECT_EQ(rgb.Pixels_vx24RGB(5, 0), (TRGB{7, 250, 5}));
  EXPECT_EQ(rgb.Alpha(3, 0), 0);
}

// A -128 control byte does nothing, and neither a literal nor a run of 128 writes past a 6-byte row.
TEST(PsdReader, RleNoOpByteAndRunsCutAtTheRow) {
  TVxBitmap bmp;
  TIOParamsVals params;
  params.SetIsNativePixelFormat(true);
  ASSERT_TRUE(ReadPsdFile(PsdFixtures() / "minus128.psd", bmp, params));
  ASSERT_EQ(bmp.PixelFormat(), vx8g);
  const uint8_t row0[6] = {0x11, 0x11, 0x11, 0x11, 0x21, 0x22};
  EXPECT_EQ(std::memcmp(bmp.GetScanLine(0), row0, 6), 0);
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(bmp.GetScanLine(1)[x], 0x44);
  }
  uint8_t out[8] = {};
  const uint8_t run[] = {0x81, 0x44};
  // 0x81 is -127, a run of 128 copies, but only five bytes of room are given; five are written and
  // out[5] stays 0.
  EXPECT_EQ(psd::UnpackBits(run, 2, out, 5), 5);
  EXPECT_EQ(out[5], 0) << "nothing past the row";
  const uint8_t cut[] = {0x05, 1, 2};  // literal of 6 with 2 bytes left
  // A literal that asks for six bytes with only two in the input yields the two it has.
  EXPECT_EQ(psd::UnpackBits(cut, 3, out, 8), 2);
}

TEST(PsdReader, PackBitsRunsAndLiteralsOfAtMost128) {
  std::vector<uint8_t> out;
  const std::vector<uint8_t> same(200, 0x5A);
  psd::PackBitsEncode(same.data(), 200, out);
  // 200 equal bytes make a run of 128 (header -127) and a run of 72 (header -71).
  EXPECT_EQ(out, (std::vector<uint8_t>{0x81, 0x5A, 0xB9, 0x5A}));  // -127 and -71
  std::vector<uint8_t> different(129);
  for (int i = 0; i < 129; ++i) {
    different[i] = static_cast<uint8_t>(i);
  }
  out.clear();
  psd::PackBitsEncode(different.data(), 129, out);
  // 129 distinct bytes make a 128-byte literal with header 127, then a 1-byte literal with header
  // 0 holding the byte 128, 131 bytes in all.
  ASSERT_EQ(out.size(), 1u + 128 + 1 + 1);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[129], 0);
  EXPECT_EQ(out[130], 128);
  // Any row comes back through the decoder.
  for (uint32_t seed = 1; seed < 40; ++seed) {
    std::vector<uint8_t> row = Pattern(300 + seed, seed);
    for (size_t i = 0; i < row.size(); ++i) {
      // Each row is limited to between one and five values, so runs of many lengths, and literals
      // between them, reach the encoder.
      row[i] = static_cast<uint8_t>(row[i] % (seed % 5 + 1));  // few values: runs of every length
    }
    out.clear();
    psd::PackBitsEncode(row.data(), static_cast<int64_t>(row.size()), out);
    std::vector<uint8_t> back(row.size());
    EXPECT_EQ(psd::UnpackBits(out.data(), static_cast<int64_t>(out.size()), back.data(),
                              static_cast<int64_t>(back.size())),
              static_cast<int64_t>(row.size()));
    EXPECT_EQ(back, row) << seed;
  }
}

// Record 2, dataset 120 is the IPTC caption; an empty string is returned when it is missing.
std::string IptcCaption(const TIOParamsVals& Params) {
  const TVxIPTCInfoList& iptc = Params.IPTC_Info();
  for (int i = 0; i < iptc.Count(); ++i) {
    if (iptc.GetRecordNumber(i) == 2 && iptc.GetDataSet(i) == 120) {
      return std::string(reinterpret_cast<const char*>(iptc.GetBuffer(i)), iptc.GetLength(i));
    }
  }
  return {};
}

// Expects exiftool's JSON layout, with the key in quotes followed by a colon and one space, and
// takes the first match. A string value runs to the next quote, with no escapes handled; any other
// value runs to a comma, newline or brace. An empty string is returned when the key is absent.
std::string JsonValue(const std::string& Json, const std::string& Key) {
  const std::string k = "\"" + Key + "\": ";
  const size_t at = Json.find(k);
  if (at == std::string::npos) {
    return {};
  }
  size_t from = at + k.size();
  if (Json[from] == '"') {
    ++from;
    return Json.substr(from, Json.find('"', from) - from);
  }
  return Json.substr(from, Json.find_first_of(",\n}", from) - from);
}

// Metadata exiftool adds to an ImageMagick file read as exiftool reads it.
TEST(PsdReader, ExiftoolMetadataReadEqual) {
  TempDir dir;
  const std::filesystem::path file = Magick(
      dir.Path(), "meta.psd", {"-size", "9x7", "-seed", "5", "plasma:", "-depth", "8", "-compress", "RLE"});
  const std::filesystem::path thumbIn =
      Magick(dir.Path(), "thumb.jpg", {"-size", "16x12", "-seed", "2", "plasma:"});
  // exiftool adds a JPEG thumbnail, an IPTC caption, an XMP title, resolutions of 300 and 150, and
  // an ICC profile copied from a system sRGB file.
  ASSERT_EQ(RunTool({"/usr/bin/exiftool", "-q", "-overwrite_original",
                     "-Photoshop:PhotoshopThumbnail<=" + thumbIn.string(), "-IPTC:Caption-Abstract=A caption",
                     "-XMP-dc:Title=A title", "-Photoshop:XResolution=300", "-Photoshop:YResolution=150",
                     "-ICC_Profile<=/usr/share/color/icc/colord/sRGB.icc", file.string()}),
            0);
  std::string json;
  // The -n option gives plain numbers, so the resolutions read as "300" and "150" and can be
  // compared with std::to_string.
  ASSERT_EQ(RunTool({"/usr/bin/exiftool", "-j", "-n", file.string()}, &json), 0);
  const std::filesystem::path thumb = dir.Path() / "extracted.jpg";
  std::string thumbBytes;
  // The thumbnail's own bytes are written out, so ImageMagick can decode them as the reference.
  ASSERT_EQ(RunTool({"/usr/bin/exiftool", "-b", "-PhotoshopThumbnail", file.string()}, &thumbBytes), 0);
  WriteFile(thumb, thumbBytes);
  std::string icc;
  ASSERT_EQ(RunTool({"/usr/bin/exiftool", "-b", "-ICC_Profile", file.string()}, &icc), 0);

  TVxBitmap bmp;
  TIOParamsVals params;
  ASSERT_TRUE(ReadPsdFile(file, bmp, params));
  EXPECT_EQ(IptcCaption(params), JsonValue(json, "Caption-Abstract"));
  EXPECT_NE(params.XMP_Info().find(JsonValue(json, "Title")), std::string::npos);
  EXPECT_EQ(std::to_string(params.DpiX()), JsonValue(json, "XResolution"));
  EXPECT_EQ(std::to_string(params.DpiY()), JsonValue(json, "YResolution"));
  ASSERT_EQ(params.InputICCProfile().RawLength(), icc.size());
  EXPECT_EQ(std::memcmp(params.InputICCProfile().Raw(), icc.data(), icc.size()), 0);
  EXPECT_TRUE(params.InputICCProfile().IsValid());
  // The thumbnail is kept as the EXIF bitmap beside the merged image.
  ASSERT_NE(params.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(bmp.Width(), 9) << "the merged image, not the thumbnail";

  // The thumbnail's pixels are those of the JPEG exiftool extracts, as ImageMagick decodes it.
  const std::vector<uint8_t> ref = MagickRaw(thumb.string(), "rgb", 8, dir.Path());
  TVxBitmap& t = *params.EXIF_Bitmap();
  ASSERT_EQ(ref.size(), size_t(t.Width()) * t.Height() * 3);
  int worst = 0;
  for (int y = 0; y < t.Height(); ++y) {
    for (int x = 0; x < t.Width(); ++x) {
      const TRGB p = t.Pixels(x, y);
      const uint8_t* r = ref.data() + (int64_t(y) * t.Width() + x) * 3;
      worst = std::max({worst, std::abs(p.r - r[0]), std::abs(p.g - r[1]), std::abs(p.b - r[2])});
    }
  }
  // A difference of up to 2 per channel allows for two JPEG decoders rounding differently.
  EXPECT_LE(worst, 2);

  // With the thumbnail asked for, it is the image.
  TVxBitmap small;
  TIOParamsVals p2;
  // Asking for the thumbnail makes it the decoded image, at its own size of 16 x 12.
  p2.SetGetThumbnail(true);
  ASSERT_TRUE(ReadPsdFile(file, small, p2));
  EXPECT_EQ(small.Width(), 16);
  EXPECT_EQ(small.Height(), 12);
}

// Named resources, an empty one among them: every resource after it is still read.
TEST(PsdReader, NamedAndEmptyResourcesKeepTheOnesAfter) {
  TVxBitmap bmp;
  TIOParamsVals params;
  ASSERT_TRUE(ReadPsdFile(PsdFixtures() / "resources.psd", bmp, params));
  EXPECT_EQ(params.DpiX(), 300);
  EXPECT_EQ(params.DpiY(), 150);
  EXPECT_EQ(IptcCaption(params), "Caption here");
  EXPECT_EQ(params.XMP_Info(), "<x:xmpmeta>");
  std::string json;
  ASSERT_EQ(RunTool({"/usr/bin/exiftool", "-j", "-n", (PsdFixtures() / "resources.psd").string()}, &json), 0);
  EXPECT_EQ(JsonValue(json, "Caption-Abstract"), "Caption here");
  // exiftool must read the same caption and resolution, which confirms that the fixture itself is
  // sound.
  EXPECT_EQ(JsonValue(json, "XResolution"), "300");
}

TEST(PsdReader, ParamsOnlyStopsBeforeThePixels) {
  TVxBitmap bmp;
  TIOParamsVals params;
  const std::vector<uint8_t> bytes = ReadBytes(PsdFixtures() / "resources.psd");
  TVxMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  rec.Aborting = &aborting;
  // The last argument stops the read after the header and resources: the bitmap stays empty, while
  // the width and resolution are filled in.
  ReadPSD(stream, bmp, params, nullptr, false, rec, true);
  EXPECT_FALSE(aborting);
  EXPECT_TRUE(bmp.IsEmpty());
  EXPECT_EQ(params.Width(), 1);
  EXPECT_EQ(params.DpiX(), 300);
}

// The hostile files of tests/fixtures/psd (make-fixtures.py), each read in a child under a deadline.
TEST(PsdReaderHostile, EveryFileRefusedOrReadCleanlyInTime) {
  // Each line names a fixture and what is expected; "read" means something must be decoded, and
  // anything else means the file must be refused.
  std::ifstream listing(PsdFixtures() / "hostile.txt");
  std::string line;
  int count = 0;
  while (std::getline(listing, line)) {
    std::istringstream fields(line);
    std::string name;
    std::string expect;
    fields >> name >> expect;
    SCOPED_TRACE(line);
    const std::vector<uint8_t> bytes = ReadBytes(PsdFixtures() / ("hostile-" + name + ".psd"));
    ASSERT_FALSE(bytes.empty());
    for (bool layers : {false, true}) {
      // Each read runs in a child under a 20-second deadline, so a crash or a hang fails only that
      // file and mode.
      const int rc = RunInChild(
          [&] {
            TVxBitmap bmp;
            TIOParamsVals params;
            std::vector<TPsdLayer> list;
            const bool ok = ReadPsd(bytes, bmp, params, &list, layers);
            // Success needs the flag still clear and either a merged image or at least one layer.
            return ok && (!bmp.IsEmpty() || !list.empty()) ? 0 : 1;
          },
          std::chrono::seconds(20));
      EXPECT_EQ(rc, expect == "read" ? 0 : 1) << (layers ? "with layers" : "merged");
    }
    ++count;
  }
  // Guards against a missing or shortened listing, which would otherwise pass with few or no
  // files.
  EXPECT_GE(count, 40);
}

TEST(PsdReaderHostile, EveryPrefixIsSafe) {
  for (const char* name : {"lab16-rle.psd", "resources.psd", "indexed-t3.psd"}) {
    const std::vector<uint8_t> whole = ReadBytes(PsdFixtures() / name);
    // Every prefix, from empty up to one byte short, must be refused.
    for (size_t n = 0; n < whole.size(); ++n) {
      std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(n));
      TVxBitmap bmp;
      TIOParamsVals params;
      EXPECT_FALSE(ReadPsd(part, bmp, params)) << name << " " << n;
    }
  }
}

// Sizes are checked against the per-image limit, not a fixed side.
TEST(PsdReaderHostile, SizesFollowThePerImageLimit) {
  const std::vector<uint8_t> bytes = ReadBytes(PsdFixtures() / "rgb8-raw.psd");  // 7 x 5
  TVxBitmap bmp;
  TIOParamsVals params;
  // The file has 7 x 5 = 35 pixels, so a limit of 34 refuses it and leaves the bitmap empty, while
  // 35 reads it: the limit counts pixels, not sides.
  SetMaxImagePixels(34);
  EXPECT_FALSE(ReadPsd(bytes, bmp, params));
  EXPECT_TRUE(bmp.IsEmpty());
  SetMaxImagePixels(35);
  EXPECT_TRUE(ReadPsd(bytes, bmp, params));
  // The limit is global, so it is set back for the tests that follow.
  SetMaxImagePixels(kDefaultMaxImagePixels);
}

}  // namespace
}  // namespace vxtest
