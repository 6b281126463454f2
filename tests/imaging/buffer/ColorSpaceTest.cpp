// Colour-space conversions: formulas, CIELab, YCbCr and HSL against independent references, rows, weights.
#include "imaging/buffer/ColorSpace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "platform/ColorManagement.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

// Runs a Python script under the system interpreter (which has Pillow) and returns what it printed.
std::string Python(const std::string& script) {
  // The exit status is checked with a non-fatal expectation, so a failing script still returns
  // whatever it printed; the callers' final line counts then catch a short or empty output.
  std::string out;
  EXPECT_EQ(vxtest::RunTool({"/usr/bin/python3", "-c", script}, &out), 0);
  return out;
}

// Restores the CMYK switch a test changed.
class FormulaMode {
 public:
  // Turning profiles off makes CMYKToRGB and RGBToCMYK use the integer formulas these tests check
  // exactly. The destructor always sets the switch back to true, not to the value it held before.
  FormulaMode() { GetGlobalSettings().SetUseCMYKProfile(false); }
  ~FormulaMode() { GetGlobalSettings().SetUseCMYKProfile(true); }
};

// The stored l is L* scaled to 0..255 (L* times 2.55, truncated), while a and b are whole signed
// units; this is why the checks below divide l by 2.55 before comparing with the standard.
struct LabCase {
  TRGB rgb;
  TCIELab lab;         // ours, exact
  double standard[3];  // CIE L*, a*, b* from the IEC sRGB matrix and D65
};

TEST(ColorSpaceLab, WhiteBlackAndPrimariesMatchTheStandardFormulas) {
  // rgb is b, g, r. White gives l 254: 100 x 2.55 is just below 255 in floating point and is truncated.
  const LabCase cases[] = {
      {{255, 255, 255}, {254, 0, 0}, {100.0, 0.005, -0.010}},
      {{0, 0, 0}, {0, 0, 0}, {0.0, 0.0, 0.0}},
      {{0, 0, 255}, {135, 80, 67}, {53.233, 80.109, 67.220}},
      {{0, 255, 0}, {223, -86, 83}, {87.737, -86.185, 83.181}},
      {{255, 0, 0}, {82, 79, -107}, {32.303, 79.197, -107.864}},
      {{255, 255, 0}, {232, -48, -14}, {91.117, -48.080, -14.138}},
      {{255, 0, 255}, {153, 98, -60}, {60.320, 98.254, -60.843}},
      {{0, 255, 255}, {247, -21, 94}, {97.138, -21.556, 94.482}},
      {{128, 128, 128}, {136, 0, 0}, {53.585, 0.003, -0.006}},
  };
  for (const LabCase& c : cases) {
    TCIELab got = RGBToLab(c.rgb);
    SCOPED_TRACE(testing::Message() << "rgb " << int(c.rgb.r) << "," << int(c.rgb.g) << "," << int(c.rgb.b));
    EXPECT_EQ(got, c.lab) << int(got.l) << " " << int(got.a) << " " << int(got.b);
    // Truncation can put l/2.55 up to one step (1/2.55) below the standard value; the extra 0.01
    // covers the rounding of the printed references.
    EXPECT_NEAR(got.l / 2.55, c.standard[0], 1.0 / 2.55 + 0.01);
    EXPECT_NEAR(got.a, c.standard[1], 1.0);
    EXPECT_NEAR(got.b, c.standard[2], 1.0);
  }
  // l 255 maps back to full white, even though white itself stores l 254, so this is not a round
  // trip of the first case.
  EXPECT_EQ(LabToRGB(TCIELab{0, 0, 0}), (TRGB{0, 0, 0}));
  EXPECT_EQ(LabToRGB(TCIELab{255, 0, 0}), (TRGB{255, 255, 255}));
}

// The Python loop gives 18 values per channel (0, 15, ... 255). For each colour it prints the
// float Lab, the bytes the forward conversion should store (Python int truncates toward zero), and
// the standard inverse of those bytes.
TEST(ColorSpaceLab, GridAgreesWithPythonBothWays) {
  std::string out = Python(R"(
def lin(v):
    c = v / 255
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
e, k = 216 / 24389, 24389 / 27
f = lambda t: t ** (1 / 3) if t > e else (k * t + 16) / 116
for r in range(0, 256, 15):
    for g in range(0, 256, 15):
        for b in range(0, 256, 15):
            R, G, B = lin(r), lin(g), lin(b)
            X = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047
            Y = 0.2126 * R + 0.7152 * G + 0.0722 * B
            Z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883
            L, A, B = 116 * f(Y) - 16, 500 * (f(X) - f(Y)), 200 * (f(Y) - f(Z))
            # The inverse, from the bytes the forward conversion stores.
            l, a, bb = int(L * 2.55), int(A), int(B)
            fy = (l * 100 / 255 + 16) / 116
            inv = lambda t: t ** 3 if t ** 3 > e else (116 * t - 16) / k
            X, Y, Z = inv(fy + a / 500) * 0.95047, inv(fy), inv(fy - bb / 200) * 1.08883
            gam = lambda c: 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
            back = [max(0, min(255, round(gam(c) * 255))) for c in (3.2406 * X - 1.5372 * Y - 0.4986 * Z,
                    -0.9689 * X + 1.8758 * Y + 0.0415 * Z, 0.0557 * X - 0.204 * Y + 1.057 * Z)]
            print(r, g, b, L, A, B, l, a, bb, *back)
)");
  std::istringstream in(out);
  int r, g, b, count = 0, inverted = 0, pl, pa, pb, br, bg, bb;
  double L, A, B;
  // Each line carries 12 fields. The loop stops at the first line it cannot parse, so a cut-off
  // output shows up in the count check at the end.
  while (in >> r >> g >> b >> L >> A >> B >> pl >> pa >> pb >> br >> bg >> bb) {
    // TRGB is built in b, g, r order, the reverse of the order Python prints.
    TRGB rgb{uint8_t(b), uint8_t(g), uint8_t(r)};
    TCIELab lab = RGBToLab(rgb);
    ASSERT_NEAR(lab.l / 2.55, L, 1.0 / 2.55 + 0.01) << r << " " << g << " " << b;
    ASSERT_NEAR(lab.a, A, 1.05) << r << " " << g << " " << b;
    ASSERT_NEAR(lab.b, B, 1.05) << r << " " << g << " " << b;
    // Back from the stored bytes: the standard inverse of the same bytes (where both sides stored the same).
    if (lab != TCIELab{uint8_t(pl), int8_t(pa), int8_t(pb)}) {
      ++count;
      continue;
    }
    ++inverted;
    TRGB back = LabToRGB(lab);
    ASSERT_NEAR(back.r, br, 1) << r << " " << g << " " << b;
    ASSERT_NEAR(back.g, bg, 1) << r << " " << g << " " << b;
    ASSERT_NEAR(back.b, bb, 1) << r << " " << g << " " << b;
    ++count;
  }
  // 18³ = 5832 proves every printed line was parsed; the next check requires that at least 90% of
  // them reached the inverse comparison.
  EXPECT_EQ(count, 18 * 18 * 18);
  EXPECT_GT(inverted, count * 9 / 10);
}

TEST(ColorSpaceYCbCr, RowsMatchTheJfifFormulaAndPillow) {
  // Table: white, black, grey and the primaries as JFIF codes them.
  struct Case {
    uint8_t ycc[3];
    TRGB bgr;
  };
  // Worked case: Y 76, Cb 85, Cr 255 gives r = 76 + 1.402 × 127 = 254.05, truncated to 254; g = 76
  // + 14.80 − 90.70 = 0.10, giving 0; b = 76 − 76.20 = −0.20, which truncates and clamps to 0.
  const Case table[] = {
      {{255, 128, 128}, {255, 255, 255}}, {{0, 128, 128}, {0, 0, 0}},   {{128, 128, 128}, {128, 128, 128}},
      {{76, 85, 255}, {0, 0, 254}},       {{150, 44, 21}, {1, 255, 0}}, {{29, 255, 107}, {254, 0, 0}},
  };
  for (const Case& c : table) {
    TRGB got{};
    // A single pixel with no parameters; the output is in b, g, r order.
    DefaultConvertColor(c.ycc, vxcmsYCBCR, &got, vxcmsBGR, 1, nullptr);
    EXPECT_EQ(got, c.bgr) << int(c.ycc[0]) << " " << int(c.ycc[1]) << " " << int(c.ycc[2]) << " -> "
                          << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
  // A grid: the formula truncated toward zero exactly, and Pillow's integer decoder within one level.
  std::string out = Python(R"(
from PIL import Image
vals = list(range(0, 256, 17))
px = [(y, cb, cr) for y in vals for cb in vals for cr in vals]
im = Image.new('YCbCr', (len(px), 1)); im.putdata(px)
rgb = list(im.convert('RGB').getdata())
cl = lambda v: max(0, min(255, int(v)))
for (y, cb, cr), p in zip(px, rgb):
    r = cl(y + 1.402 * (cr - 128)); g = cl(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128)); b = cl(y + 1.772 * (cb - 128))
    print(y, cb, cr, r, g, b, *p)
)");
  std::istringstream in(out);
  std::vector<uint8_t> row;
  std::vector<int> expect, pillow;
  int v[9];
  // Nine fields per line: Y, Cb, Cr, then the formula's r, g, b, then Pillow's r, g, b. The two
  // expectation rows are filled reversed so that they line up with the BGR bytes of the output.
  while (in >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7] >> v[8]) {
    row.insert(row.end(), {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])});
    expect.insert(expect.end(), {v[5], v[4], v[3]});
    pillow.insert(pillow.end(), {v[8], v[7], v[6]});
  }
  // 16 steps per channel (0, 17, ... 255) give 4096 pixels of 3 bytes each.
  ASSERT_EQ(row.size(), 16u * 16 * 16 * 3);
  std::vector<uint8_t> bgr(row.size());
  // The whole grid is converted in one call, so the row is walked pixel by pixel over 4096 pixels.
  DefaultConvertColor(row.data(), vxcmsYCBCR, bgr.data(), vxcmsBGR, int(row.size() / 3), nullptr);
  for (size_t i = 0; i < bgr.size(); ++i) {
    // The formula bytes must match exactly, since both sides truncate toward zero and clamp;
    // Pillow's integer decoder is only allowed a difference of one level.
    ASSERT_EQ(bgr[i], expect[i]) << "byte " << i;
    ASSERT_NEAR(bgr[i], pillow[i], 1) << "byte " << i;
  }
}

TEST(ColorSpaceHSL, AgreesWithColorsysBothWays) {
  // colorsys returns h, l, s, and the script prints them as h, s, l. repr keeps full double
  // precision, so the 1e-12 tolerance means something.
  std::string out = Python(R"(
import colorsys
for r in range(0, 256, 15):
    for g in range(0, 256, 15):
        for b in range(0, 256, 15):
            h, l, s = colorsys.rgb_to_hls(r / 255, g / 255, b / 255)
            print('f', r, g, b, repr(h), repr(s), repr(l))
for i in range(0, 60):
    for s in (0.0, 0.25, 0.5, 1.0):
        for l in (0.1, 0.5, 0.73, 1.0):
            h = i / 60
            print('b', repr(h), repr(s), repr(l), *[round(x * 255) for x in colorsys.hls_to_rgb(h, l, s)])
)");
  std::istringstream in(out);
  std::string kind;
  int forward = 0, backward = 0;
  // Lines tagged f are forward cases (RGB to HSL). All others are backward cases, whose expected
  // bytes Python rounded, so a difference of one level is allowed.
  while (in >> kind) {
    if (kind == "f") {
      int r, g, b;
      double h, s, l;
      in >> r >> g >> b >> h >> s >> l;
      double H, S, L;
      RGBToHSL(TRGB{uint8_t(b), uint8_t(g), uint8_t(r)}, H, S, L);
      ASSERT_NEAR(H, h, 1e-12) << r << " " << g << " " << b;
      ASSERT_NEAR(S, s, 1e-12) << r << " " << g << " " << b;
      ASSERT_NEAR(L, l, 1e-12) << r << " " << g << " " << b;
      ++forward;
    } else {
      double h, s, l;
      int r, g, b;
      in >> h >> s >> l >> r >> g >> b;
      TRGB got = HSLToRGB(h, s, l);
      ASSERT_NEAR(got.r, r, 1) << h << " " << s << " " << l;
      ASSERT_NEAR(got.g, g, 1) << h << " " << s << " " << l;
      ASSERT_NEAR(got.b, b, 1) << h << " " << s << " " << l;
      ++backward;
    }
  }
  EXPECT_EQ(forward, 18 * 18 * 18);
  // 60 hues × 4 saturations × 4 lightnesses = 960 backward cases.
  EXPECT_EQ(backward, 60 * 16);
  // Out-of-range arguments: hue wrapped once, saturation and lightness clamped.
  EXPECT_EQ(HSLToRGB(-1.0 / 3.0, 1.0, 0.5), HSLToRGB(2.0 / 3.0, 1.0, 0.5));
  EXPECT_EQ(HSLToRGB(0.0, 2.0, 1.5), (TRGB{255, 255, 255}));
}

TEST(ColorSpaceCMYK, FormulasExactlyAsGiven) {
  FormulaMode formulas;
  // Stored (inverted) bytes: r := c * k div 255, and so on.
  for (int c = 0; c < 256; c += 5) {
    for (int k = 0; k < 256; k += 3) {
      // Integer division is checked exactly. Worked case: c 200, k 128 gives r = 25600 / 255 =
      // 100.
      TCMYK v{uint8_t(c), uint8_t(255 - c), uint8_t(c / 2), uint8_t(k)};
      TRGB got = CMYKToRGB(v);
      ASSERT_EQ(got.r, c * k / 255);
      ASSERT_EQ(got.g, (255 - c) * k / 255);
      ASSERT_EQ(got.b, (c / 2) * k / 255);
    }
  }
  EXPECT_EQ(CMYKToRGB(TCMYK{255, 255, 255, 255}), (TRGB{255, 255, 255}));
  EXPECT_EQ(CMYKToRGB(TCMYK{0, 0, 0, 0}), (TRGB{0, 0, 0}));
  // k := the largest channel; c := r * 255 div k ...; black has k 0 and the other three 255.
  for (int r = 0; r < 256; r += 7) {
    for (int g = 0; g < 256; g += 11) {
      int b = (r + g) % 256;
      TCMYK got = RGBToCMYK(TRGB{uint8_t(b), uint8_t(g), uint8_t(r)});
      // The expected values divide by k, so black (k 0) is checked separately, against 255, 255,
      // 255 with k 0.
      int k = std::max({r, g, b});
      if (k == 0) {
        ASSERT_EQ(got, (TCMYK{255, 255, 255, 0}));
        continue;
      }
      ASSERT_EQ(got, (TCMYK{uint8_t(r * 255 / k), uint8_t(g * 255 / k), uint8_t(b * 255 / k), uint8_t(k)}));
    }
  }
  EXPECT_EQ(RGBToCMYK(TRGB{0, 0, 0}), (TCMYK{255, 255, 255, 0}));
  EXPECT_EQ(RGBToCMYK(TRGB{255, 255, 255}), (TCMYK{255, 255, 255, 255}));
}

// Exit status 0 when the profiles refuse to load with the module blocked and the formulas answer.
void ExitWithBlockedModule() {
  platform::SetColorManagementBlockedForTests(true);
  bool loaded = LoadDefaultCMYKProfile();
  TRGB rgb = CMYKToRGB(TCMYK{200, 100, 50, 128});
  TCMYK cmyk = RGBToCMYK(TRGB{10, 20, 40});
  bool formulas = rgb == TRGB{25, 50, 100} && cmyk == TCMYK{255, 127, 63, 40};
  std::exit(!loaded && formulas ? 0 : 1);
}

TEST(ColorSpaceCMYK, WithoutTheModuleTheFormulasAreUsed) {
  // A fresh process that runs only this test, so the profiles are first asked for while the module is
  // blocked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style re-runs the test binary for just this test, so no profile loaded earlier
  // in the parent is still present. The empty pattern accepts any stderr output.
  EXPECT_EXIT(ExitWithBlockedModule(), testing::ExitedWithCode(0), "");
}

TEST(ColorSpaceCMYK, WeightsMoveTheDestinationTowardsTheColour) {
  FormulaMode formulas;
  const TCMYK src[4] = {{255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}, {255, 255, 255, 255}};
  TRGB dst[4] = {{10, 20, 31}, {10, 20, 31}, {101, 100, 99}, {0, 0, 0}};
  // 131072 is half of 262144; the test's own comment reads 262144 as a full replacement and 0 as
  // no change.
  const int32_t weights[4] = {131072, 0, 131072, 262144};
  CMYKRowToBGR(src, dst, 4, weights);
  // Halfway towards white, floored; no change; halfway down to black, floored; replaced.
  EXPECT_EQ(dst[0], (TRGB{132, 137, 143}));
  EXPECT_EQ(dst[1], (TRGB{10, 20, 31}));
  EXPECT_EQ(dst[2], (TRGB{50, 50, 49}));
  EXPECT_EQ(dst[3], (TRGB{255, 255, 255}));
}

TEST(ColorSpaceRows, EveryBuiltInPair) {
  FormulaMode formulas;
  const uint8_t rgb[6] = {1, 2, 3, 200, 100, 50};
  uint8_t out[12];
  DefaultConvertColor(rgb, vxcmsRGB, out, vxcmsBGR, 2, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 2, 1, 50, 100, 200}));
  DefaultConvertColor(rgb, vxcmsBGR, out, vxcmsBGR, 2, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>(rgb, rgb + 6)));
  // Grey from b, g, r: (21 r + 71 g + 8 b) div 100, with the coefficients of the settings.
  DefaultConvertColor(rgb, vxcmsBGR, out, vxcmsGray8, 2, nullptr);
  // The first pixel is b 1, g 2, r 3, so grey = (63 + 142 + 8) / 100 = 2. The second pixel gives
  // 9750 / 100 = 97.
  EXPECT_EQ(out[0], (21 * 3 + 71 * 2 + 8 * 1) / 100);
  EXPECT_EQ(out[1], (21 * 50 + 71 * 100 + 8 * 200) / 100);
  // With all the weight on red, the second pixel's grey is just its r, which is 50.
  GetGlobalSettings().SetRedToGrayCoef(100);
  GetGlobalSettings().SetGreenToGrayCoef(0);
  GetGlobalSettings().SetBlueToGrayCoef(0);
  DefaultConvertColor(rgb, vxcmsBGR, out, vxcmsGray8, 2, nullptr);
  EXPECT_EQ(out[1], 50);
  // Global settings outlive this test, so the 21, 71, 8 weights are put back for the later tests.
  GetGlobalSettings().SetRedToGrayCoef(21);
  GetGlobalSettings().SetGreenToGrayCoef(71);
  GetGlobalSettings().SetBlueToGrayCoef(8);

  const uint8_t grey[2] = {7, 250};
  DefaultConvertColor(grey, vxcmsGray8, out, vxcmsBGR, 2, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{7, 7, 7, 250, 250, 250}));
  // 48-bit: the high byte of each little-endian word; big-endian 0x12 0x34 gives 0x12.
  const uint8_t le[6] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  DefaultConvertColor(le, vxcmsRGB48, out, vxcmsBGR, 1, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x9A, 0x56, 0x12}));
  const uint8_t be[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  DefaultConvertColor(be, vxcmsRGB48_SE, out, vxcmsBGR, 1, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x9A, 0x56, 0x12}));
  // Readers may convert a row in place.
  uint8_t inPlace[12] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 1, 2, 3, 4, 5, 6};
  DefaultConvertColor(inPlace, vxcmsRGB48, inPlace, vxcmsBGR, 2, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(inPlace, inPlace + 6), (std::vector<uint8_t>{0x9A, 0x56, 0x12, 6, 4, 2}));
  uint8_t rgbInPlace[6] = {1, 2, 3, 200, 100, 50};
  DefaultConvertColor(rgbInPlace, vxcmsRGB, rgbInPlace, vxcmsBGR, 2, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(rgbInPlace, rgbInPlace + 6), (std::vector<uint8_t>{3, 2, 1, 50, 100, 200}));
  // CMYK6 carries ink values and two spare bytes per pixel.
  const uint8_t cmyk6[12] = {55, 155, 205, 127, 9, 9, 0, 0, 0, 0, 9, 9};
  DefaultConvertColor(cmyk6, vxcmsCMYK6, out, vxcmsBGR, 2, nullptr);
  TRGB first = CMYKToRGB(TCMYK{200, 100, 50, 128});
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6),
            (std::vector<uint8_t>{first.b, first.g, first.r, 255, 255, 255}));
  // CMYK and CIELab rows equal the pixel conversions.
  const TRGB colours[3] = {{10, 200, 30}, {255, 255, 255}, {0, 0, 128}};
  TCMYK cmyk[3];
  TCIELab lab[3];
  TRGB back[3];
  DefaultConvertColor(colours, vxcmsBGR, cmyk, vxcmsCMYK, 3, nullptr);
  DefaultConvertColor(colours, vxcmsBGR, lab, vxcmsCIELab, 3, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cmyk[i], RGBToCMYK(colours[i]));
    EXPECT_EQ(lab[i], RGBToLab(colours[i]));
  }
  DefaultConvertColor(cmyk, vxcmsCMYK, back, vxcmsBGR, 3, nullptr);
  EXPECT_EQ(back[2], CMYKToRGB(cmyk[2]));
  DefaultConvertColor(lab, vxcmsCIELab, back, vxcmsBGR, 3, nullptr);
  EXPECT_EQ(back[0], LabToRGB(lab[0]));
  // Pairs without a rule, and empty rows, leave the output alone.
  uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
  DefaultConvertColor(rgb, vxcmsGray8, untouched, vxcmsCMYK, 1, nullptr);
  DefaultConvertColor(rgb, vxcmsRGB, untouched, vxcmsGray8, 1, nullptr);
  DefaultConvertColor(rgb, vxcmsBGR, untouched, vxcmsBGR, 0, nullptr);
  DefaultConvertColor(rgb, vxcmsBGR, untouched, vxcmsBGR, -5, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 6), (std::vector<uint8_t>(6, 9)));
}

TEST(ColorSpaceRows, HookOfTheSettingsIsCalled) {
  // The counter is static so that the lambda can reach it without a capture.
  static int calls = 0;
  GetGlobalSettings().SetConvertColorFunction(
      [](const void*, TVxColorSpace, void*, TVxColorSpace, int, TIOParamsVals*) { ++calls; });
  uint8_t px[3] = {1, 2, 3};
  ConvertColor(px, vxcmsRGB, px, vxcmsBGR, 1, nullptr);
  EXPECT_EQ(calls, 1);
  // The pixel is unchanged, which shows the hook replaced the built-in conversion rather than
  // running alongside it.
  EXPECT_EQ(px[0], 1);
  // Clearing the hook brings back the built-in conversion, which swaps RGB to BGR in place (px[0]
  // becomes 3), and keeps the hook from reaching later tests.
  GetGlobalSettings().SetConvertColorFunction(nullptr);
  ConvertColor(px, vxcmsRGB, px, vxcmsBGR, 1, nullptr);
  EXPECT_EQ(px[0], 3);
}

TEST(ColorSpaceOneBit, ExpandsMostSignificantBitFirst) {
  // 0xA5 is 10100101 and 0xC0 is 11000000; only the top two bits of the second byte belong to the
  // 10 pixels.
  const uint8_t bits[2] = {0xA5, 0xC0};
  TRGB row[10];
  OneBitRowToBGR(bits, row, 10);
  const int expect[10] = {1, 0, 1, 0, 0, 1, 0, 1, 1, 1};
  for (int i = 0; i < 10; ++i) {
    uint8_t v = expect[i] ? 255 : 0;
    EXPECT_EQ(row[i], (TRGB{v, v, v})) << i;
  }
  // Each packed value puts the first field in the lowest byte, for example TRGB b 0x11 ends up in
  // bits 0 to 7.
  EXPECT_EQ(TRGBToPacked(TRGB{0x11, 0x22, 0x33}), 0x332211u);
  EXPECT_EQ(TCMYKToPacked(TCMYK{1, 2, 3, 4}), 0x04030201u);
  EXPECT_EQ(PackRGBA(1, 2, 3, 4), 0x04030201u);
  EXPECT_EQ(PackBGRA(1, 2, 3, 4), 0x04030201u);
}

}  // namespace
}  // namespace vx
