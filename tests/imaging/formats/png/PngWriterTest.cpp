// PNG writer: pngcheck passes and Pillow reads our pixels for every colour type, depth, filter and
// interlace, the chunks the options ask for, the failure paths, and the I/O object's PNG wrappers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/buffer/ColorSpaceICC.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "imaging/formats/io/ImageIO.h"
#include "tests/imaging/formats/png/PngTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;

// Neither 29 nor 17 is a multiple of 8: a 1-bit row uses only 5 bits of its fourth byte, and the
// Adam7 interlace passes get partial blocks.
constexpr int kW = 29;
constexpr int kH = 17;

// A picture of at most Colours colours (Colours 0: any), or grey levels.
void Paint(TVxBitmap& Bmp, TVxPixelFormat Format, int Colours, uint32_t Seed) {
  // An ASSERT here only returns from Paint; the calling test carries on after a failed allocation.
  ASSERT_TRUE(Bmp.Allocate(kW, kH, Format));
  std::mt19937 rnd(Seed);
  std::vector<TRGB> set;
  // The colour set is drawn before the pixels, so one seed always yields the same picture. At
  // least one colour is drawn, even when Colours is 0.
  for (int i = 0; i < std::max(Colours, 1); ++i) {
    set.push_back(
        TRGB{static_cast<uint8_t>(rnd()), static_cast<uint8_t>(rnd()), static_cast<uint8_t>(rnd())});
  }
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // One random word per pixel feeds every format; grey, 16-bit grey, 1-bit and 48-bit pictures
      // ignore Colours.
      const auto r = static_cast<uint32_t>(rnd());
      switch (Format) {
        case vx8g:
          Bmp.SetPixels_vx8(x, y, static_cast<uint8_t>(r));
          break;
        case vx16g:
          Bmp.SetPixels_vx16g(x, y, static_cast<uint16_t>(r));
          break;
        case vx8p:
          // Palette indices run from 0 to Colours - 1, so vx8p needs Colours above 0.
          Bmp.SetPixels_vx8(x, y, static_cast<uint8_t>(r % static_cast<uint32_t>(Colours)));
          break;
        case vx1g:
          Bmp.SetPixels_vx1g(x, y, (r & 1) != 0);
          break;
        case vx48RGB:
          Bmp.SetPixels_vx48RGB(x, y,
                                TRGB48{static_cast<uint16_t>(r), static_cast<uint16_t>(r >> 7),
                                       static_cast<uint16_t>(r >> 13)});
          break;
        default:
          // With Colours 0, three bytes of the word form the colour. Otherwise the pixel is one of
          // the drawn colours, so a 24-bit picture has at most Colours distinct values.
          Bmp.SetPixels_vx24RGB(x, y,
                                Colours == 0 ? TRGB{static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8),
                                                    static_cast<uint8_t>(r >> 16)}
                                             : set[r % set.size()]);
      }
    }
  }
  // Entries past Colours are set to black; no pixel refers to them.
  if (Format == vx8p) {
    for (int i = 0; i < 256; ++i) {
      Bmp.SetPalette(i, i < Colours ? set[static_cast<size_t>(i)] : TRGB{0, 0, 0});
    }
  }
}

void MakeMask(TVxMask& Mask, bool OnlyFullOrNone, uint32_t Seed) {
  // The mask holds one byte of alpha per pixel. With OnlyFullOrNone, values below 100 become 0 and
  // the rest 255, so roughly 100 pixels in 256 are transparent.
  Mask.AllocateBits(kW, kH, 8);
  std::mt19937 rnd(Seed);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const auto v = static_cast<int>(rnd() % 256);
      Mask.SetPixel(x, y, OnlyFullOrNone ? (v < 100 ? 0 : 255) : v);
    }
  }
  Mask.SetFull(false);
}

// spp and bps are what is asked for; wantDepth and wantType are the IHDR bit depth and PNG colour
// type expected (0 grey, 2 RGB, 3 palette, 6 RGBA).
struct WriteCase {
  const char* name;
  TVxPixelFormat format;
  int colours;
  int spp;
  int bps;
  int mask;  // 0 none, 1 any values, 2 only 0 and 255
  int wantDepth;
  int wantType;
};

TEST(PngWriter, PngcheckPassesAndPillowReadsOurPixelsForEveryKind) {
  // Requests are not always honoured: a palette asked for at 16 or 4 bits is written at 8, two
  // colours asked for at 1 bit become 1-bit grey, and grey with an on-off mask becomes a palette
  // with tRNS.
  const WriteCase cases[] = {
      {"rgb", vx24RGB, 0, 3, 8, 0, 8, 2},
      {"rgba", vx24RGB, 0, 3, 8, 1, 8, 6},
      {"rgb-from-48", vx48RGB, 0, 3, 8, 0, 8, 2},
      {"rgb-from-grey", vx8g, 0, 3, 8, 0, 8, 2},
      {"grey8", vx8g, 0, 1, 8, 0, 8, 0},
      {"grey16", vx16g, 0, 1, 16, 0, 16, 0},
      {"grey16-from-8", vx8g, 0, 1, 16, 0, 16, 0},
      {"palette", vx24RGB, 200, 1, 8, 0, 8, 3},
      {"palette-from-8p", vx8p, 77, 1, 8, 0, 8, 3},
      {"palette-16-asked", vx24RGB, 60, 1, 16, 0, 8, 3},
      {"palette-4-asked", vx24RGB, 9, 1, 4, 0, 8, 3},
      {"palette-trns", vx24RGB, 100, 1, 8, 2, 8, 3},
      {"palette-trns-grey", vx8g, 0, 1, 8, 2, 8, 3},
      {"palette-trns-8p", vx8p, 40, 1, 8, 2, 8, 3},
      {"bw-from-two", vx24RGB, 2, 1, 1, 0, 1, 0},
      {"bw-1g", vx1g, 0, 1, 1, 0, 1, 0},
      {"rgb-from-1g", vx1g, 0, 3, 8, 0, 8, 2},
  };
  // n advances once per write, so the filter, the seed and the compression level n % 10 all change
  // from one write to the next across the 34 writes.
  const TIOPNGFilter filters[] = {ioPNG_FILTER_NONE, ioPNG_FILTER_SUB, ioPNG_FILTER_PAETH,
                                  ioPNG_FILTER_UP,   ioPNG_FILTER_AVG, ioPNG_FILTER_ALL};
  TempDir dir;
  int n = 0;
  for (const WriteCase& c : cases) {
    for (bool interlaced : {false, true}) {
      const TIOPNGFilter filter = filters[n++ % 6];
      const std::string label =
          std::string(c.name) + (interlaced ? "-i" : "") + "-f" + std::to_string(filter);
      SCOPED_TRACE(label);
      TVxBitmap bmp;
      Paint(bmp, c.format, c.colours, static_cast<uint32_t>(n));
      TVxMask mask;
      if (c.mask != 0) {
        MakeMask(mask, c.mask == 2, static_cast<uint32_t>(n));
      }
      TIOParamsVals params;
      params.SetSamplesPerPixel(c.spp);
      params.SetBitsPerSample(c.bps);
      params.SetPNG_Interlaced(interlaced);
      params.SetPNG_Filter(filter);
      params.SetPNG_Compression(n % 10);
      // pHYs stores pixels per metre. 72 dpi is 72 / 0.0254 = 2834.6, rounded to 2835, and 300 dpi
      // gives 11811; unit 1 means metres.
      params.SetDpiX(72);
      params.SetDpiY(300);
      // Here the background is only checked for a present bKGD chunk; its bytes are checked in
      // BackgroundChunkByColourType.
      params.SetPNG_Background(TRGB{30, 20, 10});
      params.PNG_TextKeys() = {"Title", "Software"};
      params.PNG_TextValues() = {"Caf\xC3\xA9", label};
      const std::filesystem::path file = dir.Path() / (label + ".png");
      ASSERT_TRUE(WritePngFile(file, bmp, params, c.mask != 0 ? &mask : nullptr));
      EXPECT_EQ(PngCheckComplaint(file), "");
      const PngFacts f = DescribePng(file);
      EXPECT_EQ(f.width, kW);
      EXPECT_EQ(f.height, kH);
      EXPECT_EQ(f.depth, c.wantDepth);
      EXPECT_EQ(f.colorType, c.wantType);
      EXPECT_EQ(f.interlace, interlaced ? 1 : 0);
      EXPECT_EQ(f.phys, "2835 11811 1");
      EXPECT_EQ(f.texts, (std::vector<std::string>{"Title=Caf\xC3\xA9", "Software=" + label}));
      // tRNS is expected only for palette output with a mask; RGBA output carries alpha in its
      // samples.
      EXPECT_EQ(f.hasTrns, c.wantType == 3 && c.mask != 0);
      EXPECT_FALSE(f.bkgd.empty());
      EXPECT_EQ(f.chunks.back(), "IEND");

      // What Pillow must see: the source's colours (two-colour images as black and white, darker
      // first), 16-bit grey whole, alpha from the mask; fully transparent palette pixels are entry 0.
      TRGB dark{};
      TRGB light{};
      // For a two-colour picture written at 1 bit, this finds the second colour and orders the
      // pair by brightness with weights 21, 71 and 8 (out of 100). The darker colour is then
      // expected as black and the lighter as white.
      if (c.bps == 1 && c.format != vx1g) {
        dark = bmp.Pixels(0, 0);
        for (int y = 0; y < kH; ++y) {
          for (int x = 0; x < kW; ++x) {
            if (!(bmp.Pixels(x, y) == dark)) {
              light = bmp.Pixels(x, y);
            }
          }
        }
        auto grey = [](TRGB t) { return t.r * 21 + t.g * 71 + t.b * 8; };
        if (grey(light) < grey(dark)) {
          std::swap(dark, light);
        }
      }
      int wrong = 0;
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const size_t i = static_cast<size_t>(y) * kW + x;
          // 16-bit grey from an 8-bit source is scaled by 257, so 200 is expected as 51400 and 255
          // as 65535.
          if (c.wantDepth == 16) {
            const uint16_t want = c.format == vx16g ? bmp.Pixels_vx16g(x, y) : bmp.Pixels_vx8(x, y) * 257;
            wrong += f.gray16.at(i) != want;
            continue;
          }
          TRGB want = bmp.Pixels(x, y);
          if (c.bps == 1 && c.format != vx1g) {
            const uint8_t v = want == dark ? 0 : 255;
            want = TRGB{v, v, v};
          }
          // Without a mask, every pixel must come back opaque.
          uint8_t alpha = c.mask != 0 ? static_cast<uint8_t>(mask.GetPixel(x, y)) : 255;
          // In palette output, any pixel that is not fully opaque is expected in the background
          // colour with alpha 0. Only on-off masks reach this branch in the cases above, so such
          // pixels had alpha 0 to begin with.
          if (c.wantType == 3 && c.mask != 0 && alpha != 255) {
            want = params.PNG_Background();
            alpha = 0;
          }
          const uint8_t* got = &f.rgba.at(i * 4);
          // A grey picture with transparency goes through a palette of 255 levels: one step off at most.
          const int slack = c.format == vx8g && c.wantType == 3 ? 1 : 0;
          // A pixel counts once however many of its channels differ, and the total must be zero.
          wrong += std::abs(got[0] - want.r) > slack || std::abs(got[1] - want.g) > slack ||
                   std::abs(got[2] - want.b) > slack || got[3] != alpha;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// The input profile goes into an iCCP chunk when it matches the rows we write, and Pillow gives its
// bytes back; a profile of another colour space, or one already applied to the pixels, is left out.
// The 1998 sRGB IEC61966-2.1 profile many cameras embed (ImageMagick's built-in picture carries it)
// is one the library calls incorrect: it was once left out. Every case is written twice, the second
// time with the bits past the picture in each 1-bit row set: the two files are the same bytes, pngcheck
// passes them and Pillow reads the picture.
TEST(PngWriter, ProfileAndRowPaddingAsWritten) {
  TempDir dir;
  const std::string srgb = (dir.Path() / "srgb-iec61966.icc").string();
  // ImageMagick writes the embedded profile of its built-in wizard picture to a .icc file; the
  // size check makes sure a profile came out.
  ASSERT_EQ(RunTool({"/usr/bin/convert", "wizard:", srgb}), 0);
  ASSERT_NE(ReadBytes(srgb).size(), 0u);
  const std::string rgb = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
  const std::string grey = "/usr/share/color/icc/ghostscript/default_gray.icc";
  const std::string cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  struct Case {
    const char* name;
    TVxPixelFormat format;
    int colours;
    int spp;
    int bps;
    std::string profile;
    bool applied;
    bool kept;
  };
  const Case cases[] = {
      {"rgb", vx24RGB, 0, 3, 8, rgb, false, true},
      {"rgb-srgb-iec61966", vx24RGB, 0, 3, 8, srgb, false, true},
      {"palette-srgb-iec61966", vx24RGB, 200, 1, 8, srgb, false, true},
      {"palette", vx24RGB, 200, 1, 8, rgb, false, true},
      {"grey", vx8g, 0, 1, 8, grey, false, true},
      {"bw", vx1g, 0, 1, 1, grey, false, true},
      {"bw-from-two", vx24RGB, 2, 1, 1, grey, false, true},
      {"grey-rows-rgb-profile", vx8g, 0, 1, 8, rgb, false, false},
      {"rgb-rows-grey-profile", vx24RGB, 0, 3, 8, grey, false, false},
      {"rgb-rows-cmyk-profile", vx24RGB, 0, 3, 8, cmyk, false, false},
      {"applied", vx24RGB, 0, 3, 8, rgb, true, false},
      {"bw-no-profile", vx1g, 0, 1, 1, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVxBitmap bmp;
    Paint(bmp, c.format, c.colours, 7);
    TIOParamsVals params;
    params.SetSamplesPerPixel(c.spp);
    params.SetBitsPerSample(c.bps);
    const std::vector<uint8_t> profile = c.profile.empty() ? std::vector<uint8_t>{} : ReadBytes(c.profile);
    // A named profile that reads back empty fails the case here, instead of quietly running
    // without a profile.
    ASSERT_EQ(profile.empty(), c.profile.empty());
    if (!profile.empty()) {
      params.InputICCProfile().LoadFromBuffer(profile.data(), profile.size());
      ASSERT_TRUE(params.InputICCProfile().IsValid());
    }
    if (c.applied) {
      TVxICC srgb;
      // Running one transform through the input profile marks it applied. Freeing the transform
      // afterwards must keep that mark.
      srgb.Assign_sRGBProfile();
      const uint8_t in[3] = {10, 20, 30};
      uint8_t out[3] = {};
      ASSERT_TRUE(params.InputICCProfile().Transform(srgb, vxcmsBGR, vxcmsBGR, 0, 0, in, out, 1));
      params.InputICCProfile().FreeTransform();
      ASSERT_TRUE(params.InputICCProfile().IsApplied());
    }
    std::vector<std::vector<uint8_t>> runs;
    // Run 1 differs from run 0 only for vx1g pictures. For the others, the second write checks
    // that the same input gives the same bytes.
    for (int run = 0; run < 2; ++run) {
      TVxBitmap picture;
      picture.Assign(bmp);
      if (run == 1 && picture.PixelFormat() == vx1g) {
        for (int y = 0; y < kH; ++y) {
          // kW / 8 is 3 and kW % 8 is 5, so 0xFF >> 5 = 0x07 sets the three bits after the row's
          // 29 pixels in its fourth byte.
          picture.GetScanLine(y)[kW / 8] |= static_cast<uint8_t>(0xFF >> (kW % 8));
        }
      }
      TMemoryStream stream;
      ASSERT_TRUE(WritePng(stream, picture, params));
      runs.emplace_back(stream.Memory(), stream.Memory() + stream.Size());
    }
    // Equal bytes show that the padding bits never reach the file.
    EXPECT_TRUE(runs[0] == runs[1]);
    const std::filesystem::path file = dir.Path() / (std::string(c.name) + ".png");
    WriteBytes(file, runs[1]);
    EXPECT_EQ(PngCheckComplaint(file), "");
    const PngFacts f = DescribePng(file);
    EXPECT_EQ(std::count(f.chunks.begin(), f.chunks.end(), "iCCP"), c.kept ? 1 : 0);
    // Pillow must return the profile byte for byte, and nothing at all when the profile was left
    // out.
    EXPECT_TRUE(f.icc == (c.kept ? profile : std::vector<uint8_t>{}));
    if (c.kept) {
      // The profile comes before the palette and the image data, as the chunk order requires.
      EXPECT_EQ(f.chunks[1], "iCCP");
    }
    int wrong = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t* got = &f.rgba.at((static_cast<size_t>(y) * kW + x) * 4);
        // For the converted two-colour picture, only black-or-white grey is checked, not which
        // source colour became which.
        if (c.bps == 1 && c.format != vx1g) {
          // Two colours: one black, one white.
          wrong += got[0] != got[1] || got[1] != got[2] || (got[0] != 0 && got[0] != 255);
          continue;
        }
        const TRGB want = bmp.Pixels(x, y);
        // No mask is given, so every pixel must be opaque.
        wrong += got[0] != want.r || got[1] != want.g || got[2] != want.b || got[3] != 255;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(PngWriter, DepthAskedForWithoutPaletteIsRaisedToEight) {
  TVxBitmap bmp;
  Paint(bmp, vx24RGB, 5, 3);
  TIOParamsVals params;
  params.SetSamplesPerPixel(1);
  params.SetBitsPerSample(4);
  TMemoryStream out;
  ASSERT_TRUE(WritePng(out, bmp, params));
  // The writer records the depth it used back into Params: 4 is asked for and 8 comes back.
  EXPECT_EQ(params.BitsPerSample(), 8);
}

TEST(PngWriter, TextPairsUpToTheShorterListAndUnusableKeywordsLeftOut) {
  TVxBitmap bmp;
  Paint(bmp, vx24RGB, 0, 1);
  TIOParamsVals params;
  // Keys and values pair by index up to the shorter list of five, so "Three" has no value. The
  // empty key and the all-space key are dropped together with their values "b" and "d".
  params.PNG_TextKeys() = {"One", "", "Two", "   ", "\xE6\x97\xA5", "Three"};
  params.PNG_TextValues() = {"a", "b", "c", "d", "e"};
  TempDir dir;
  const std::filesystem::path file = dir.Path() / "t.png";
  ASSERT_TRUE(WritePngFile(file, bmp, params));
  EXPECT_EQ(PngCheckComplaint(file), "");
  // A keyword Latin-1 cannot hold keeps a placeholder character and is still written.
  EXPECT_EQ(DescribePng(file).texts, (std::vector<std::string>{"One=a", "Two=c", "?=e"}));
}

TEST(PngWriter, BackgroundChunkByColourType) {
  struct Case {
    TVxPixelFormat format;
    int colours;
    int spp;
    int bps;
    std::string bkgd;
  };
  TVxBitmap bmp;
  // bKGD holds 16-bit samples whatever the depth: three for RGB, here 10, 20 and 30, and one grey
  // sample for grey images.
  const Case cases[] = {
      {vx24RGB, 0, 3, 8, "000a0014001e"},
      {vx8g, 0, 1, 8, "0000"},
      {vx1g, 0, 1, 1, "0000"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Paint(bmp, c.format, c.colours, 9);
    TIOParamsVals params;
    params.SetSamplesPerPixel(c.spp);
    params.SetBitsPerSample(c.bps);
    params.SetPNG_Background(TRGB{30, 20, 10});
    ASSERT_TRUE(WritePngFile(dir.Path() / "b.png", bmp, params));
    EXPECT_EQ(DescribePng(dir.Path() / "b.png").bkgd, c.bkgd) << c.format;
  }
  // A palette image names the entry nearest to the background.
  ASSERT_TRUE(bmp.Allocate(2, 1, vx24RGB));
  bmp.SetPixels_vx24RGB(0, 0, TRGB{200, 200, 200});
  bmp.SetPixels_vx24RGB(1, 0, TRGB{12, 22, 32});
  TIOParamsVals params;
  params.SetSamplesPerPixel(1);
  params.SetPNG_Background(TRGB{10, 20, 30});
  ASSERT_TRUE(WritePngFile(dir.Path() / "p.png", bmp, params));
  EXPECT_EQ(DescribePng(dir.Path() / "p.png").bkgd, "01");
}

TEST(PngWriter, ShortWriteFailsWithoutEndChunkAndStreamErrorsComeThrough) {
  TVxBitmap bmp;
  Paint(bmp, vx24RGB, 0, 4);
  TIOParamsVals params;
  // Compression 0 keeps the output above the 29 × 17 × 3 = 1479 raw pixel bytes, far past the 300
  // bytes the stream takes, so the write must run out of room.
  params.SetPNG_Compression(0);
  FullStream full(300);
  EXPECT_FALSE(WritePng(full, bmp, params));
  EXPECT_LE(full.Size(), 300);

  class Throwing : public TMemoryStream {
   public:
    // Write throws, and the exception must come out of WritePng rather than be turned into a set
    // abort flag.
    int64_t Write(const void*, int64_t) override { throw EWriteError("disk gone"); }
  } throwing;
  EXPECT_THROW(WritePng(throwing, bmp, params), EWriteError);

  // An image without pixels is a failed save, not a file.
  TVxBitmap empty;
  TMemoryStream out;
  EXPECT_FALSE(WritePng(out, empty, params));
  // A failed save of an empty image writes nothing at all.
  EXPECT_EQ(out.Size(), 0);
}

TEST(PngWriter, RowsWiderThanTheLibrarysDefaultLimitAreWritten) {
  // The library's own default refuses sides above a million pixels; our limit is the per-image one.
  TVxBitmap bmp;
  // 1,100,000 is past that million-pixel default. The last pixel of the second row differs from
  // the fill, so a row cut short or a swapped pair of rows would show.
  ASSERT_TRUE(bmp.Allocate(1100000, 2, vx8g));
  bmp.Fill(77);
  bmp.SetPixels_vx8(1099999, 1, 5);
  TIOParamsVals params;
  params.SetSamplesPerPixel(1);
  TMemoryStream out;
  ASSERT_TRUE(WritePng(out, bmp, params));
  TVxBitmap back;
  TIOParamsVals read;
  params.SetIsNativePixelFormat(true);
  read.SetIsNativePixelFormat(true);
  ASSERT_TRUE(ReadPng(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()), back, read));
  EXPECT_EQ(back.Width(), 1100000);
  EXPECT_EQ(back.Pixels_vx8(1099999, 1), 5);
  EXPECT_EQ(back.Pixels_vx8(3, 0), 77);
}

TEST(PngWriter, RoundTripKeepsPixelsAlphaAndResolution) {
  TVxBitmap bmp;
  Paint(bmp, vx24RGB, 0, 5);
  TVxMask mask;
  MakeMask(mask, false, 5);
  TIOParamsVals params;
  params.SetDpiX(72);
  params.SetDpiY(72);
  TMemoryStream out;
  ASSERT_TRUE(WritePng(out, bmp, params, &mask));
  TVxBitmap back;
  TIOParamsVals read;
  ASSERT_TRUE(ReadPng(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()), back, read));
  // A 24-bit picture with a partial mask comes back as 24-bit with an alpha channel, reported as
  // four samples per pixel, with every colour and alpha value exact.
  ASSERT_EQ(back.PixelFormat(), vx24RGB);
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_FALSE(back.AlphaChannel()->Full());
  EXPECT_EQ(read.DpiX(), 72);
  EXPECT_EQ(read.SamplesPerPixel(), 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      ASSERT_EQ(back.Pixels(x, y), bmp.Pixels(x, y));
      ASSERT_EQ(back.AlphaChannel()->Pixels_vx8(x, y), mask.GetPixel(x, y));
    }
  }
}

class PngImageIO : public ::testing::Test {
 protected:
  // The PNG codec is registered before each test and the registry is cleared after it, so no test
  // depends on another's registration.
  void SetUp() override { ASSERT_TRUE(RegisterPNGCodec()); }
  void TearDown() override { ClearFormatCodecsForTests(); }
  TempDir dir_;
};

TEST_F(PngImageIO, SaveWritesAlphaAndLoadTakesTheBackground) {
  auto io = std::make_unique<TImageIO>();
  TVxBitmap& bmp = *io->VxBitmap();
  Paint(bmp, vx24RGB, 0, 6);
  // A single alpha value of 7 at (3, 4) makes the save RGBA, colour type 6.
  bmp.AlphaChannel()->SetPixels_vx8(3, 4, 7);
  io->Params().SetPNG_Background(TRGB{1, 2, 3});
  const std::filesystem::path file = dir_.Path() / "a.png";
  io->SaveToFilePNG(file);
  ASSERT_FALSE(io->Aborting());
  EXPECT_EQ(io->Params().FileType(), kPNGFileType);
  const PngFacts f = DescribePng(file);
  EXPECT_EQ(f.colorType, 6);
  // This is the alpha byte of pixel (3, 4) in the RGBA bytes: (4 × 29 + 3) × 4 + 3 = 479.
  EXPECT_EQ(f.rgba.at((4 * kW + 3) * 4 + 3), 7);

  // A load drops the old alpha channel and takes the file's background; a file without bKGD keeps the
  // view's.
  auto loader = std::make_unique<TImageIO>();
  // The loader starts with a background and a 2 × 2 bitmap whose alpha channel is cleared, so the
  // loads below can show each one changing or staying.
  loader->SetBackground(0x00112233);
  loader->VxBitmap()->Allocate(2, 2, vx24RGB);
  loader->VxBitmap()->AlphaChannel()->Fill(0);
  const std::filesystem::path plain = dir_.Path() / "plain.png";
  // ImageMagick writes a 3 × 3 red PNG with its bKGD chunk excluded; the next line makes sure the
  // chunk is absent.
  ASSERT_EQ(RunTool({"/usr/bin/convert", "-size", "3x3", "xc:red", "-define", "png:exclude-chunks=bKGD",
                     "PNG24:" + plain.string()}),
            0);
  ASSERT_TRUE(DescribePng(plain).bkgd.empty());
  loader->LoadFromFilePNG(plain);
  ASSERT_FALSE(loader->Aborting());
  EXPECT_FALSE(loader->VxBitmap()->HasAlphaChannel());
  EXPECT_EQ(loader->Background(), 0x00112233);
  loader->LoadFromFilePNG(file);
  ASSERT_FALSE(loader->Aborting());
  // The file saved above carries a bKGD chunk made from TRGB{1, 2, 3}, which comes back as the
  // background 0x00010203.
  EXPECT_EQ(loader->Background(), 0x00010203);
  EXPECT_TRUE(loader->VxBitmap()->HasAlphaChannel());

  std::vector<uint8_t> bytes = ReadBytes(file);
  TVxMemStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  // A stream load leaves FileName empty, even after the earlier file loads.
  loader->LoadFromStreamPNG(stream);
  EXPECT_FALSE(loader->Aborting());
  EXPECT_EQ(loader->Params().FileName(), "");
  EXPECT_EQ(loader->VxBitmap()->Width(), kW);
}

TEST_F(PngImageIO, CorruptFileIsAFailedLoad) {
  auto io = std::make_unique<TImageIO>();
  io->VxBitmap()->Allocate(3, 3, vx24RGB);
  const std::filesystem::path file = dir_.Path() / "bad.png";
  // The signature followed by two zero bytes is too short for any chunk, so the load must set
  // Aborting.
  WriteBytes(file, {137, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0});
  io->LoadFromFilePNG(file);
  EXPECT_TRUE(io->Aborting());
}

}  // namespace
}  // namespace vxtest
