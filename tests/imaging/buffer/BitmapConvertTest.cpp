// Pixel-format conversion: the whole matrix on a fixture of known pixels, dithering, level stretch, failures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "imaging/buffer/ColorSpace.h"
#include "tests/imaging/buffer/BufferTestSupport.h"

namespace vxtest {
namespace {

using namespace vx;

// A 4x2 fixture of 8 pixels. One vx1g row fits in the top four bits of its first byte.
constexpr int kW = 4;
constexpr int kH = 2;
constexpr int kN = kW * kH;

// Indexed by the numeric format value, as the matrix loop casts its counters. The order must
// follow TVxPixelFormat.
const char* const kNames[] = {"vxnull", "vx1g",   "vx8p",    "vx8g",     "vx16g",  "vx24RGB",
                              "vx32f",  "vxCMYK", "vx48RGB", "vxCIELab", "vx32RGB"};

// Source pixels of every format, in row-major order.
const bool k1g[kN] = {true, false, true, true, false, false, true, false};
// Eight distinct colours. Source pixel i of a vx8p image uses palette index i.
const TRGB kPalette[kN] = {{0, 0, 0},     {255, 255, 255}, {10, 200, 30}, {90, 90, 90},
                           {255, 0, 128}, {3, 77, 250},    {128, 64, 32}, {200, 201, 202}};
const uint8_t k8g[kN] = {0, 37, 128, 200, 255, 64, 99, 180};
// Rgb8 reduces these by their top byte, so 51400 becomes 200.
const uint16_t k16g[kN] = {0, 1000, 32768, 51400, 65535, 256, 40000, 12345};
const TRGB k24[kN] = {{0, 0, 0},      {255, 255, 255}, {10, 20, 30},  {30, 200, 90},
                      {250, 10, 128}, {77, 77, 77},    {1, 128, 254}, {200, 100, 50}};
const float k32f[kN] = {0.0f, 0.1f, 0.5f, 0.75f, 1.0f, 0.25f, 0.333f, 0.9f};
const TCMYK kCMYK[kN] = {{255, 255, 255, 255}, {0, 0, 0, 0},       {255, 0, 255, 255},  {128, 128, 128, 200},
                         {10, 200, 30, 240},   {255, 255, 0, 255}, {64, 128, 192, 255}, {200, 180, 160, 100}};
const TRGB48 k48[kN] = {{0, 0, 0},          {65535, 65535, 65535}, {256, 5000, 65280},
                        {1234, 40000, 300}, {32768, 32767, 255},   {65535, 0, 0},
                        {100, 200, 300},    {51400, 25700, 12850}};
const TCIELab kLab[kN] = {{0, 0, 0},     {255, 0, 0},    {128, 40, -40}, {200, -20, 60},
                          {100, 10, 10}, {60, 70, -100}, {230, 0, 0},    {150, -60, 30}};
const TRGBA k32[kN] = {{0, 0, 0, 255},    {255, 255, 255, 0}, {10, 20, 30, 128}, {30, 200, 90, 1},
                       {250, 10, 128, 7}, {77, 77, 77, 77},   {1, 128, 254, 3},  {200, 100, 50, 255}};

// Integer weights out of 100, truncated. For example, {r 10, g 200, b 30} gives
// (210+14200+240)/100 = 146.
int Grey(TRGB c) {
  return (21 * c.r + 71 * c.g + 8 * c.b) / 100;
}

// Fills a fresh image of format F with the fixture.
void MakeSource(TVxBitmap& b, TVxPixelFormat f) {
  // vxnull gets no pixels and stays empty.
  if (f == vxnull) {
    return;
  }
  ASSERT_TRUE(b.Allocate(kW, kH, f));
  if (f == vx8p) {
    for (int i = 0; i < 256; ++i) {
      // Entries past the eight used ones are black, so no stale palette colour can match.
      b.SetPalette(i, i < kN ? kPalette[i] : TRGB{0, 0, 0});
    }
  }
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = b.GetScanLine(y);
    // Clears padding and every vx1g bit first, since set bits are ORed in.
    std::memset(row, 0, static_cast<size_t>(b.Rowlen()));
    for (int x = 0; x < kW; ++x) {
      int i = y * kW + x;
      switch (f) {
        case vx1g:
          if (k1g[i]) {
            // Most significant bit first: x=0 is 0x80, x=3 is 0x10.
            row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          }
          break;
        case vx8p:
          // Index equals pixel number, selecting the matching kPalette colour.
          row[x] = static_cast<uint8_t>(i);
          break;
        case vx8g:
          row[x] = k8g[i];
          break;
        case vx16g:
          std::memcpy(row + 2 * x, &k16g[i], 2);
          break;
        case vx24RGB:
          std::memcpy(row + 3 * x, &k24[i], 3);
          break;
        case vx32f:
          std::memcpy(row + 4 * x, &k32f[i], 4);
          break;
        case vxCMYK:
          std::memcpy(row + 4 * x, &kCMYK[i], 4);
          break;
        case vx48RGB:
          std::memcpy(row + 6 * x, &k48[i], 6);
          break;
        case vxCIELab:
          std::memcpy(row + 3 * x, &kLab[i], 3);
          break;
        case vx32RGB:
          std::memcpy(row + 4 * x, &k32[i], 4);
          break;
        default:
          break;
      }
    }
  }
}

// The 8-bit colour each source pixel has in vx24RGB, directly or through the colour code.
TRGB Rgb8(TVxPixelFormat f, int i) {
  auto grey = [](int v) {
    return TRGB{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
  };
  switch (f) {
    case vx1g:
      return grey(k1g[i] ? 255 : 0);
    case vx8p:
      return kPalette[i];
    case vx8g:
      return grey(k8g[i]);
    case vx16g:
      return grey(k16g[i] >> 8);
    case vx24RGB:
      return k24[i];
    case vx32f:
      // Truncated, not rounded: 0.1*255 = 25.5 gives 25.
      return grey(static_cast<int>(static_cast<double>(k32f[i]) * 255));
    case vxCMYK:
      return CMYKToRGB(kCMYK[i]);
    case vx48RGB:
      return TRGB{static_cast<uint8_t>(k48[i].b >> 8), static_cast<uint8_t>(k48[i].g >> 8),
                  static_cast<uint8_t>(k48[i].r >> 8)};
    case vxCIELab:
      return LabToRGB(kLab[i]);
    case vx32RGB:
      return TRGB{k32[i].b, k32[i].g, k32[i].r};
    default:
      return {};
  }
}

// The expected vx16g sample when converting from f.
uint16_t Expected16(TVxPixelFormat f, int i) {
  TRGB c = Rgb8(f, i);
  switch (f) {
    case vx1g:
      return k1g[i] ? 65535 : 0;
    case vx8g:
      // Multiplying by 257 maps 8 bits onto 16 exactly: 200 becomes 51400 and 255 becomes 65535.
      return static_cast<uint16_t>(k8g[i] * 257);
    case vx32f:
      return static_cast<uint16_t>(static_cast<double>(k32f[i]) * 65535);
    case vx48RGB:
      // 48-bit sources keep their 16-bit precision, with luminance weights out of 1000.
      return static_cast<uint16_t>((212 * k48[i].r + 713 * k48[i].g + 75 * k48[i].b) / 1000);
    default:
      // The weights sum to 257000, so /1000 is the 8-bit grey scaled by 257: white 255 gives
      // 65535.
      return static_cast<uint16_t>((54484 * c.r + 183241 * c.g + 19275 * c.b) / 1000);
  }
}

// The expected vx32f value from f. CheckConverted compares it with != on floats, so this
// arithmetic must match the converter exactly.
float Expected32f(TVxPixelFormat f, int i) {
  TRGB c = Rgb8(f, i);
  switch (f) {
    case vx1g:
      return k1g[i] ? 1.0f : 0.0f;
    case vx8g:
      return static_cast<float>(k8g[i] / 255.0);
    case vx16g:
      return static_cast<float>(k16g[i] / 65535.0);
    case vx48RGB:
      // 48-bit samples go to the 8-bit scale by /256 before the /255.
      return static_cast<float>(((0.2126 * k48[i].r + 0.7152 * k48[i].g + 0.0722 * k48[i].b) / 256) / 255);
    default:
      return static_cast<float>((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255);
  }
}

TRGB48 Expected48(TVxPixelFormat f, int i) {
  auto same = [](int v) {
    auto w = static_cast<uint16_t>(v);
    return TRGB48{w, w, w};
  };
  TRGB c = Rgb8(f, i);
  switch (f) {
    case vx16g:
      // Grey sources of 16 bits or float fill all three channels at full 16-bit resolution; every
      // other source goes through its 8-bit colour.
      return same(k16g[i]);
    case vx32f:
      return same(static_cast<int>(static_cast<double>(k32f[i]) * 65535));
    default:
      return TRGB48{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                    static_cast<uint16_t>(c.b * 257)};
  }
}

// Threshold dithering: the average grey of per-row means, compared with each pixel's grey.
std::array<bool, kN> ExpectedThreshold(TVxPixelFormat f) {
  // Channel sums are truncated to a mean per row, and the row means are then averaged and
  // truncated again.
  int sr = 0;
  int sg = 0;
  int sb = 0;
  for (int y = 0; y < kH; ++y) {
    int r = 0;
    int g = 0;
    int b = 0;
    for (int x = 0; x < kW; ++x) {
      TRGB c = Rgb8(f, y * kW + x);
      r += c.r;
      g += c.g;
      b += c.b;
    }
    sr += r / kW;
    sg += g / kW;
    sb += b / kW;
  }
  // For vx8g, row 0 sums to 365 (mean 91) and row 1 to 598 (mean 149). (91+149)/2 = 120, so t =
  // 120, and pixels 2, 3, 4 and 7 are set.
  int t =
      Grey(TRGB{static_cast<uint8_t>(sb / kH), static_cast<uint8_t>(sg / kH), static_cast<uint8_t>(sr / kH)});
  std::array<bool, kN> out{};
  for (int i = 0; i < kN; ++i) {
    out[static_cast<size_t>(i)] = Grey(Rgb8(f, i)) >= t;
  }
  return out;
}

// Compares every pixel of a converted image with its rule; the first mismatch, or "".
std::string CheckConverted(const TVxBitmap& b, TVxPixelFormat from, TVxPixelFormat to) {
  // Computed on every call, but used only when the target is vx1g.
  std::array<bool, kN> dither = ExpectedThreshold(from);
  for (int y = 0; y < kH; ++y) {
    const uint8_t* row = b.GetScanLine(y);
    for (int x = 0; x < kW; ++x) {
      int i = y * kW + x;
      TRGB c = Rgb8(from, i);
      std::string at = "pixel " + std::to_string(i) + ": ";
      switch (to) {
        case vx1g: {
          bool set = (row[x / 8] & (0x80 >> (x % 8))) != 0;
          // A vx1g source keeps its bits; every other source goes through the threshold.
          bool want = from == vx1g ? k1g[i] : dither[static_cast<size_t>(i)];
          if (set != want) {
            return at + "bit " + std::to_string(set);
          }
          break;
        }
        case vx8p: {
          TRGB got = b.GetPalette(row[x]);
          if (from == vx1g) {
            // Black-and-white becomes indices 0 and 1 holding black and white.
            if (row[x] != (k1g[i] ? 1 : 0) || !(got == c)) {
              return at + "index " + std::to_string(row[x]);
            }
          } else if (from == vx8g || from == vx16g || from == vx32f) {
            // Grey palette, the 8-bit level as the index.
            if (row[x] != c.r || !(got == c)) {
              return at + "index " + std::to_string(row[x]);
            }
          } else if (!(got == c)) {
            // Eight colours: the quantiser keeps them exactly.
            return at + "palette colour of index " + std::to_string(row[x]);
          }
          break;
        }
        case vx8g:
          if (row[x] != Grey(c)) {
            return at + std::to_string(row[x]);
          }
          break;
        case vx16g: {
          uint16_t v;
          std::memcpy(&v, row + 2 * x, 2);
          if (v != Expected16(from, i)) {
            return at + std::to_string(v) + " want " + std::to_string(Expected16(from, i));
          }
          break;
        }
        case vx24RGB: {
          TRGB v;
          std::memcpy(&v, row + 3 * x, 3);
          if (!(v == c)) {
            return at + "colour";
          }
          break;
        }
        case vx32f: {
          float v;
          std::memcpy(&v, row + 4 * x, 4);
          // Exact float equality, so any change to the arithmetic order shows up here.
          if (v != Expected32f(from, i)) {
            return at + std::to_string(v) + " want " + std::to_string(Expected32f(from, i));
          }
          break;
        }
        case vxCMYK: {
          TCMYK v;
          std::memcpy(&v, row + 4 * x, 4);
          if (!(v == RGBToCMYK(c))) {
            return at + "cmyk";
          }
          break;
        }
        case vx48RGB: {
          TRGB48 v;
          std::memcpy(&v, row + 6 * x, 6);
          if (!(v == Expected48(from, i))) {
            return at + "rgb48 " + std::to_string(v.r) + "," + std::to_string(v.g) + "," +
                   std::to_string(v.b);
          }
          break;
        }
        case vxCIELab: {
          TCIELab v;
          std::memcpy(&v, row + 3 * x, 3);
          if (!(v == RGBToLab(c))) {
            return at + "lab";
          }
          break;
        }
        case vx32RGB: {
          TRGBA v;
          std::memcpy(&v, row + 4 * x, 4);
          // The target is always opaque; every source here differs from vx32RGB because
          // same-format pairs are skipped earlier.
          if (!(v == TRGBA{c.b, c.g, c.r, 255})) {
            return at + "rgba";
          }
          break;
        }
        default:
          break;
      }
    }
  }
  return "";
}

// BufferTest supplies the storage kinds and the Steer, IsKind and KindName helpers.
class ConvertTest : public BufferTest {};

// Every (source, target) pair, on every storage kind that can hold both formats.
TEST_F(ConvertTest, MatrixOfAllPairsMatchesTheRules) {
  for (Kind kind : {Kind::Block, Kind::Fragments, Kind::File}) {
    for (int s = 0; s < kPixelFormatCount; ++s) {
      for (int t = 0; t < kPixelFormatCount; ++t) {
        auto from = static_cast<TVxPixelFormat>(s);
        auto to = static_cast<TVxPixelFormat>(t);
        SCOPED_TRACE(std::string(KindName(kind)) + " " + kNames[s] + " -> " + kNames[t]);
        TVxBitmap b;
        // The storage kind is set before MakeSource allocates, and IsKind later checks that the
        // conversion kept it.
        b.SetLocation(Steer(b, kind));
        MakeSource(b, from);
        ASSERT_TRUE(b.SetPixelFormat(to));
        EXPECT_EQ(b.PixelFormat(), to);
        // A null format on either side leaves an empty image, whatever the other format.
        if (from == vxnull || to == vxnull) {
          EXPECT_TRUE(b.IsEmpty());
          continue;
        }
        ASSERT_EQ(b.Width(), kW);
        ASSERT_EQ(b.Height(), kH);
        EXPECT_TRUE(IsKind(b, kind));
        if (from == to) {
          // Unchanged: no pixel is touched.
          TVxBitmap original;
          MakeSource(original, from);
          // Rows are compared only up to their pixel bytes, rounded up: vx1g gives (4+7)/8 = 1
          // byte, and vx24RGB gives 12.
          int64_t bytes = (int64_t{kW} * b.BitCount() + 7) / 8;
          for (int y = 0; y < kH; ++y) {
            EXPECT_EQ(std::memcmp(b.GetScanLine(y), original.GetScanLine(y), static_cast<size_t>(bytes)), 0);
          }
          continue;
        }
        EXPECT_EQ(CheckConverted(b, from, to), "");
      }
    }
  }
}

// Where a conversion is lossless, converting back gives the source bytes.
TEST_F(ConvertTest, LosslessRoundTrips) {
  // Each pair goes from then back; the second format can hold every value of the first.
  const std::pair<TVxPixelFormat, TVxPixelFormat> trips[] = {
      {vx8g, vx16g},   {vx8g, vx24RGB},    {vx8g, vx48RGB},    {vx8g, vx32RGB}, {vx8g, vx8p},
      {vx8g, vx32f},   {vx24RGB, vx48RGB}, {vx24RGB, vx32RGB}, {vx24RGB, vx8p}, {vx1g, vx8g},
      {vx1g, vx24RGB}, {vx16g, vx48RGB},   {vx8p, vx24RGB}};
  for (auto [from, to] : trips) {
    SCOPED_TRACE(std::string(kNames[from]) + " <-> " + kNames[to]);
    TVxBitmap b;
    MakeSource(b, from);
    ASSERT_TRUE(b.SetPixelFormat(to));
    ASSERT_TRUE(b.SetPixelFormat(from));
    // vx8p may come back with renumbered indices.
    if (from == vx8p) {
      // Indexes may be renumbered; the colours must not change.
      for (int i = 0; i < kN; ++i) {
        // Pixel i lies on row i/kW at column i%kW, and its colour is read through whatever index
        // it now holds.
        EXPECT_EQ(b.GetPalette(b.GetScanLine(i / kW)[i % kW]), kPalette[i]);
      }
      continue;
    }
    TVxBitmap original;
    MakeSource(original, from);
    int64_t bytes = (int64_t{kW} * b.BitCount() + 7) / 8;
    for (int y = 0; y < kH; ++y) {
      EXPECT_EQ(std::memcmp(b.GetScanLine(y), original.GetScanLine(y), static_cast<size_t>(bytes)), 0)
          << "row " << y;
    }
  }
}

TEST_F(ConvertTest, ThroughTwentyFourBitChangesTheSourceOnly) {
  // vx24RGB to vxCIELab needs no intermediate: the source keeps its format.
  TVxBitmap rgb;
  MakeSource(rgb, vx24RGB);
  TVxBitmap lab(kW, kH, vxCIELab);
  // The destination is already sized and formatted; the source's pixels are converted into it.
  ASSERT_TRUE(lab.CopyAndConvertFormat(rgb));
  EXPECT_EQ(rgb.PixelFormat(), vx24RGB);
  EXPECT_EQ(CheckConverted(lab, vx24RGB, vxCIELab), "");

  // vx8g to vxCMYK goes through vx24RGB and leaves the source there.
  TVxBitmap grey;
  MakeSource(grey, vx8g);
  TVxBitmap cmyk(kW, kH, vxCMYK);
  ASSERT_TRUE(cmyk.CopyAndConvertFormat(grey));
  // The source keeps its intermediate vx24RGB form, and its content matches a direct vx8g to
  // vx24RGB conversion.
  EXPECT_EQ(grey.PixelFormat(), vx24RGB);
  EXPECT_EQ(CheckConverted(grey, vx8g, vx24RGB), "");
  EXPECT_EQ(CheckConverted(cmyk, vx8g, vxCMYK), "");

  // vx1g to vxCIELab gives the CIELab values of black and white.
  TVxBitmap bits;
  MakeSource(bits, vx1g);
  ASSERT_TRUE(bits.SetPixelFormat(vxCIELab));
  TCIELab black;
  TCIELab white;
  // Fixture pixel 0 is set (white) and pixel 1 is clear (black), three Lab bytes each.
  std::memcpy(&white, bits.GetScanLine(0), 3);
  std::memcpy(&black, bits.GetScanLine(0) + 3, 3);
  EXPECT_EQ(white, RGBToLab(TRGB{255, 255, 255}));
  EXPECT_EQ(black, RGBToLab(TRGB{0, 0, 0}));

  // Sizes that differ, or a platform-bitmap destination: nothing happens.
  TVxBitmap other(kW + 1, kH, vx8g);
  // The widths differ by one, so it fails.
  EXPECT_FALSE(other.CopyAndConvertFormat(grey));
  TVxBitmap platformDest;
  platformDest.SetLocation(vxTBitmap);
  ASSERT_TRUE(platformDest.Allocate(kW, kH, vx8g));
  EXPECT_FALSE(platformDest.CopyAndConvertFormat(grey));
  // Neither refused copy touched the source; it stays where the successful copy left it.
  EXPECT_EQ(grey.PixelFormat(), vx24RGB);
}

TEST_F(ConvertTest, AlphaChannelAndSettingsSurviveAConversion) {
  TVxBitmap b;
  MakeSource(b, vx24RGB);
  b.SetDefaultDitherMethod(vxOrdered);
  b.SetMinFileSize(12345);
  // Row 1, column 2 of the alpha plane gets a marker that must outlive the conversion.
  b.AlphaChannel()->GetScanLine(1)[2] = 17;
  ASSERT_TRUE(b.SetPixelFormat(vx48RGB));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->GetScanLine(1)[2], 17);
  EXPECT_EQ(b.DefaultDitherMethod(), vxOrdered);
  EXPECT_EQ(b.MinFileSize(), 12345);

  // CopyAndConvertFormat copies Source's alpha channel.
  TVxBitmap dest(kW, kH, vx8g);
  ASSERT_TRUE(dest.CopyAndConvertFormat(b));
  ASSERT_TRUE(dest.HasAlphaChannel());
  EXPECT_EQ(dest.AlphaChannel()->GetScanLine(1)[2], 17);
}

TEST_F(ConvertTest, PaletteReductionUsesTheWantedColourCount) {
  // Every (x, y) gives a distinct colour, so 256 colours must be reduced to the 16 asked for.
  TVxBitmap b(16, 16, vx24RGB);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      TRGB c{static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 16), static_cast<uint8_t>((x ^ y) * 16)};
      std::memcpy(b.GetScanLine(y) + 3 * x, &c, 3);
    }
  }
  b.SetPaletteUsed(16);
  ASSERT_TRUE(b.SetPixelFormat(vx8p));
  // The palette keeps all 256 slots, but only the first 16 are used.
  EXPECT_EQ(b.PaletteLength(), 256);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      EXPECT_LT(b.GetScanLine(y)[x], 16);
    }
  }
}

// Every 8 x 8 tile of a uniform grey gets exactly as many set pixels as its level (value shr 2), at the
// places whose matrix entry [x mod 8][y mod 8] is below the level.
TEST_F(ConvertTest, OrderedDitherSetsTheLevelInEveryTile) {
  static const int bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  // Only the two whole tiles each way are counted; the partial third tile is checked per pixel
  // only.
  constexpr int kSide = 20;  // two whole tiles and a part one each way
  for (TVxPixelFormat format : {vx8g, vx16g, vx24RGB}) {
    for (int v : {0, 1, 4, 37, 128, 200, 251, 255}) {
      SCOPED_TRACE(std::string(kNames[format]) + " level " + std::to_string(v));
      TVxBitmap b(kSide, kSide, format);
      for (int y = 0; y < kSide; ++y) {
        uint8_t* row = b.GetScanLine(y);
        for (int x = 0; x < kSide; ++x) {
          if (format == vx8g) {
            row[x] = static_cast<uint8_t>(v);
          } else if (format == vx16g) {
            // 16-bit samples are the 8-bit level times 257, so every format must give the same
            // bits.
            auto w = static_cast<uint16_t>(v * 257);
            std::memcpy(row + 2 * x, &w, 2);
          } else {
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<uint8_t>(v);
          }
        }
      }
      b.SetDefaultDitherMethod(vxOrdered);
      ASSERT_TRUE(b.SetPixelFormat(vx1g));
      // Matrix entries run 0..63, each once per tile, so exactly level entries lie below level; 37
      // gives 9.
      int level = v >> 2;
      int tiles[3][3] = {};
      for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
          bool set = (b.GetScanLine(y)[x / 8] & (0x80 >> (x % 8))) != 0;
          ASSERT_EQ(set, bayer[x % 8][y % 8] < level) << x << "," << y;
          tiles[y / 8][x / 8] += set ? 1 : 0;
        }
      }
      for (int ty = 0; ty < 2; ++ty) {
        for (int tx = 0; tx < 2; ++tx) {
          EXPECT_EQ(tiles[ty][tx], level);
        }
      }
    }
  }
  // Level 128 sets half the pixels: those whose entry is below 32.
  TVxBitmap half(8, 8, vx8g);
  for (int y = 0; y < 8; ++y) {
    std::memset(half.GetScanLine(y), 128, 8);
  }
  half.SetDefaultDitherMethod(vxOrdered);
  ASSERT_TRUE(half.SetPixelFormat(vx1g));
  int count = 0;
  for (int y = 0; y < 8; ++y) {
    // Each 8-pixel row fits one byte, so the popcount gives its set pixels.
    count += __builtin_popcount(half.GetScanLine(y)[0]);
  }
  EXPECT_EQ(count, 32);
}

TEST_F(ConvertTest, LevelStretchOfGreyToColour) {
  struct Case {
    double black;
    double white;
    uint8_t in[5];
    uint8_t out[5];
  };
  // 150 maps to (150-100)*255/100 = 127.5, truncated to 127. Values outside 100..200 clamp to 0
  // and 255.
  const Case cases[] = {
      {100, 200, {100, 150, 200, 250, 50}, {0, 127, 255, 255, 0}},
      // White not above black: no stretch at all.
      {200, 100, {100, 150, 200, 250, 50}, {100, 150, 200, 250, 50}},
      {0, 0, {100, 150, 200, 250, 50}, {100, 150, 200, 250, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.black) + ".." + std::to_string(c.white));
    TVxBitmap b(5, 1, vx8g);
    std::memcpy(b.GetScanLine(0), c.in, 5);
    b.SetBlackValue(c.black);
    b.SetWhiteValue(c.white);
    ASSERT_TRUE(b.SetPixelFormat(vx24RGB));
    for (int x = 0; x < 5; ++x) {
      // Only the middle byte of each pixel is checked; it matches the other two only when the
      // output is grey.
      EXPECT_EQ(b.GetScanLine(0)[3 * x + 1], c.out[x]) << x;
    }
    // Both levels reset to 0 after the conversion, whether or not a stretch happened.
    EXPECT_EQ(b.BlackValue(), 0);
    EXPECT_EQ(b.WhiteValue(), 0);
  }
  // 16-bit levels are stretched in their own units.
  TVxBitmap w(2, 1, vx16g);
  uint16_t in[2] = {1000, 1500};
  std::memcpy(w.GetScanLine(0), in, 4);
  w.SetBlackValue(1000);
  w.SetWhiteValue(2000);
  ASSERT_TRUE(w.SetPixelFormat(vx24RGB));
  EXPECT_EQ(w.GetScanLine(0)[0], 0);
  // 1500 lies halfway through 1000..2000, giving 127 as in the 8-bit case.
  EXPECT_EQ(w.GetScanLine(0)[3], 127);
}

// A conversion whose new pixels cannot be had leaves the image as it was and says so.
TEST_F(ConvertTest, RefusedMemoryLeavesTheImageUnchanged) {
  // The largest minimum file size and disabled disk and fragment fallbacks leave the hook's
  // refusal as the only outcome.
  GetGlobalSettings().SetAutoLocateOnDisk(false);
  GetGlobalSettings().SetAutoFragmentBitmap(false);
  for (TVxPixelFormat to : {vx24RGB, vxCMYK, vx1g}) {
    TVxBitmap b;
    b.SetMinFileSize(std::numeric_limits<int64_t>::max());
    MakeSource(b, vx8g);
    // A hook that answers true to every request makes the new pixels unavailable, as the expected
    // false shows.
    platform::SetPixelAllocationHookForTests(
        [](uint64_t, platform::PixelMemoryKind, platform::PixelMemoryUse) { return true; });
    EXPECT_FALSE(b.SetPixelFormat(to));
    // Cleared right away so later allocations in the test are not refused.
    platform::SetPixelAllocationHookForTests({});
    EXPECT_EQ(b.PixelFormat(), vx8g);
    EXPECT_EQ(CheckConverted(b, vx8g, vx8g), "");
  }
  // The intermediate vx24RGB image refused: neither side changes.
  TVxBitmap grey;
  grey.SetMinFileSize(std::numeric_limits<int64_t>::max());
  MakeSource(grey, vx8g);
  TVxBitmap lab(kW, kH, vxCIELab);
  // Fills row 0's 12 bytes with 7 as a marker; it must survive the failed copy.
  std::memset(lab.GetScanLine(0), 7, 12);
  platform::SetPixelAllocationHookForTests(
      [](uint64_t, platform::PixelMemoryKind, platform::PixelMemoryUse) { return true; });
  EXPECT_FALSE(lab.CopyAndConvertFormat(grey));
  platform::SetPixelAllocationHookForTests({});
  EXPECT_EQ(grey.PixelFormat(), vx8g);
  EXPECT_EQ(CheckConverted(grey, vx8g, vx8g), "");
  EXPECT_EQ(lab.GetScanLine(0)[5], 7);
}

}  // namespace
}  // namespace vxtest
