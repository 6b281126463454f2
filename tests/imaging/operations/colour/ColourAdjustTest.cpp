// Colour adjustments: the worked values, a table of every adjustment over chosen pixels, the black-body
// table, neutral values on a photo, arguments out of range, formats and progress.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "imaging/operations/ImageProc.h"
#include "imaging/operations/colour/ColourAdjust.h"
#include "imaging/operations/colour/TemperatureTable.h"
#include "tests/imaging/operations/colour/AdjustTestSupport.h"

namespace vxtest {
namespace {

using vx::TImageProc;

// Six probe pixels: black, white, mid grey and three unequal colours. Pixel x of each test image
// is kChosen[x], so every expected list below follows the same order.
const std::vector<Rgb> kChosen = {{0, 0, 0},      {255, 255, 255}, {200, 100, 50},
                                  {10, 128, 240}, {128, 128, 128}, {77, 200, 33}};

// One row of the adjustment table: a label for SCOPED_TRACE, the operation to apply, and the
// result expected for each kChosen pixel in order.
struct AdjustCase {
  const char* name;
  std::function<void(TImageProc&)> run;
  std::vector<Rgb> expected;  // one per chosen pixel
};

// Expected values worked out by hand from the level formulas (independently of this code).
const AdjustCase kCases[] = {
    {"Gamma 2.2",
     [](TImageProc& p) {
       // Gamma 2.2 raises each normalised level to 1/2.2. For example, 200 gives 255 *
       // (200/255)^(1/2.2) = 228.4, stored as 228, the third pixel's red below.
       p.GammaCorrect(2.2, {vx::vxcRed, vx::vxcGreen, vx::vxcBlue});
     },
     {{0, 0, 0}, {255, 255, 255}, {228, 167, 122}, {59, 186, 248}, {186, 186, 186}, {148, 228, 101}}},
    {"Gamma 0.5",
     [](TImageProc& p) {
       // Gamma 0.5 squares the normalised level: 128 gives 255 * (128/255)^2 = 64.25, stored as
       // 64.
       p.GammaCorrect(0.5, {vx::vxcRed, vx::vxcGreen, vx::vxcBlue});
     },
     {{0, 0, 0}, {255, 255, 255}, {157, 39, 10}, {0, 64, 226}, {64, 64, 64}, {23, 157, 4}}},
    {"Gamma 2.2 red only",
     [](TImageProc& p) { p.GammaCorrect(2.2, {vx::vxcRed}); },
     {{0, 0, 0}, {255, 255, 255}, {228, 100, 50}, {59, 128, 240}, {186, 128, 128}, {148, 200, 33}}},
    {"Brightness 20 contrast 30",
     [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(20, 30, 0); },
     {{0, 0, 0}, {255, 255, 255}, {247, 113, 45}, {0, 151, 255}, {151, 151, 151}, {82, 247, 23}}},
    {"Brightness -30 contrast -40",
     [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(-30, -40, 0); },
     {{32, 32, 32}, {176, 176, 176}, {146, 89, 61}, {38, 104, 168}, {104, 104, 104}, {76, 146, 51}}},
    {"Saturation 50",
     [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(0, 0, 50); },
     {{0, 0, 0}, {255, 255, 255}, {242, 92, 17}, {0, 129, 255}, {128, 128, 128}, {64, 248, 0}}},
    {"Saturation -100",
     [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(0, 0, -100); },
     {{0, 0, 0}, {255, 255, 255}, {116, 116, 116}, {126, 126, 126}, {128, 128, 128}, {103, 103, 103}}},
    {"Intensity 10 -20 30",
     [](TImageProc& p) { p.IntensityRGBAll(10, -20, 30); },
     {{10, 0, 30}, {255, 235, 255}, {210, 80, 80}, {20, 108, 255}, {138, 108, 158}, {87, 180, 63}}},
    {"Temperature 3000",
     [](TImageProc& p) { p.AdjustTemperature(3000); },
     {{0, 0, 0}, {255, 180, 107}, {200, 70, 20}, {10, 90, 100}, {128, 90, 53}, {77, 141, 13}}},
    {"Temperature 10000",
     [](TImageProc& p) { p.AdjustTemperature(10000); },
     {{0, 0, 0}, {204, 219, 255}, {160, 85, 50}, {8, 109, 240}, {102, 109, 128}, {61, 171, 33}}},
    {"Tint 30",
     [](TImageProc& p) { p.AdjustTint(30); },
     {{0, 0, 0}, {255, 255, 255}, {153, 129, 22}, {90, 81, 255}, {128, 128, 128}, {30, 216, 82}}},
    {"Tint -45",
     [](TImageProc& p) { p.AdjustTint(-45); },
     {{0, 0, 0}, {255, 255, 255}, {230, 70, 125}, {0, 183, 133}, {128, 128, 128}, {176, 153, 18}}},
    {"HSL 0 20 -10",
     [](TImageProc& p) { p.HSLvar(0, 20, -10); },
     {{0, 0, 0}, {235, 224, 224}, {179, 73, 20}, {0, 102, 199}, {123, 82, 82}, {52, 174, 8}}},
    {"HSL hue 30",
     [](TImageProc& p) { p.HSLvar(30, 0, 0); },
     {{0, 0, 0}, {255, 255, 255}, {200, 175, 50}, {10, 13, 240}, {128, 128, 128}, {33, 200, 73}}},
};

// Some table values traced. Saturation -100 sets each channel to the truncated mean of the three:
// (200+100+50)/3 = 116. Temperature 3000 scales each channel by the 3000 K row (255, 180, 107)
// over 255 and truncates, so green 100 * 180 / 255 = 70.6 becomes 70. Intensity adds its offsets
// and clamps: 100 - 20 = 80.
TEST_F(AdjustTest, EachAdjustmentOverChosenPixels) {
  for (const AdjustCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh two-row image with both rows built from kChosen. Every case therefore
    // starts from the same pixels, and a fault tied to one row shows as a mismatch between the
    // rows.
    auto image = MakeImage(6, 2, [](int x, int) { return kChosen[x]; });
    // The processor works on this image, so c.run writes straight into it and PixelAt reads the
    // result.
    auto proc = TImageProc::CreateFromBitmap(image.get());
    c.run(*proc);
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(PixelAt(*image, x, 0), c.expected[x]) << "pixel " << x;
      EXPECT_EQ(PixelAt(*image, x, 1), c.expected[x]) << "pixel " << x;
    }
  }
}

TEST(ColourTables, WorkedValues) {
  uint8_t t[256];
  // 128 maps to 255 * (128/255)^(1/2.2) = 186.4, stored as 186.
  vx::GammaTable8(2.2, t);
  EXPECT_EQ(t[128], 186);
  // Gamma 1 must give the identity for all 256 levels; ASSERT stops at the first miss rather than
  // reporting up to 256 failures.
  vx::GammaTable8(1.0, t);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(t[i], i);
  }
  // Contrast 50: factor 1 / cos(pi / 4), pivot 170.
  vx::BrightnessContrastTable(0, 50, t);
  // 170 + (0 - 170) * 1.414 falls below 0 and clamps, so 0 stays fixed.
  EXPECT_EQ(t[0], 0);
  // 170 + (100 - 170) * 1.414 = 71.0.
  EXPECT_EQ(t[100], 71);
  EXPECT_EQ(t[170], 170);
  // 170 + (200 - 170) * 1.414 = 212.4, stored as 212.
  EXPECT_EQ(t[200], 212);
  EXPECT_EQ(t[255], 255);
  uint8_t t99[256];
  vx::BrightnessContrastTable(0, 99, t99);
  vx::BrightnessContrastTable(0, 100, t);
  // Contrast 100 must give exactly the contrast 99 table, byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(t, t + 256), std::vector<uint8_t>(t99, t99 + 256));
  // Brightness +100 doubles: j -> 2j - 1, clamped.
  vx::BrightnessContrastTable(100, 0, t);
  EXPECT_EQ(t[0], 0);
  // 2 * 1 - 1 = 1. At 0 the formula gives -1, which clamps to the 0 checked just above.
  EXPECT_EQ(t[1], 1);
  // 2 * 100 - 1 = 199.
  EXPECT_EQ(t[100], 199);
  EXPECT_EQ(t[255], 255);
  // Zero brightness and zero contrast must reproduce the identity table.
  vx::BrightnessContrastTable(0, 0, t);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(t[i], i);
  }
}

TEST(ColourTables, BlackBodyRowsOfTheReference) {
  struct Row {
    int kelvin, r, g, b;
  };
  // Rows in red, green, blue order at temperatures spread over the table's range, from 1000 K to
  // 40000 K.
  const Row rows[] = {{1000, 255, 56, 0},     {1500, 255, 109, 0},    {2000, 255, 137, 18},
                      {3000, 255, 180, 107},  {4000, 255, 209, 163},  {5000, 255, 228, 206},
                      {6000, 255, 243, 239},  {6500, 255, 249, 253},  {6600, 254, 249, 255},
                      {7000, 245, 243, 255},  {8000, 227, 233, 255},  {10000, 204, 219, 255},
                      {16000, 176, 202, 255}, {26000, 162, 192, 255}, {40000, 155, 188, 255}};
  for (const Row& r : rows) {
    // Rows are 100 K apart starting at 1000 K, so 6500 K is row (6500 - 1000) / 100 = 55.
    const uint8_t* t = vx::kBlackBodyTable[(r.kelvin - 1000) / 100];
    EXPECT_EQ((Rgb{t[0], t[1], t[2]}), (Rgb{r.r, r.g, r.b})) << r.kelvin << " K";
  }
  // The shape: red 255 to 6500 K then falling; green peaking at 6500-6600 K; blue 0 to 1900 K, then rising
  // to 255 at 6600 K and staying there.
  for (int n = 1; n < vx::kBlackBodyRows; ++n) {
    // k is the temperature of row n; each check compares row n with the row before it.
    const int k = 1000 + 100 * n;
    const uint8_t* a = vx::kBlackBodyTable[n - 1];
    const uint8_t* b = vx::kBlackBodyTable[n];
    if (k <= 6500) {
      EXPECT_EQ(b[0], 255) << k;
      // Green must not fall at any step up to 6500 K.
      EXPECT_GE(b[1], a[1]) << k;
    } else {
      EXPECT_LE(b[0], a[0]) << k;
    }
    if (k > 6600) {
      EXPECT_LE(b[1], a[1]) << k;
    }
    if (k <= 1900) {
      EXPECT_EQ(b[2], 0) << k;
    } else if (k <= 6600) {
      // From 2000 K to 6600 K, blue must rise strictly at every row.
      EXPECT_GT(b[2], a[2]) << k;
    } else {
      EXPECT_EQ(b[2], 255) << k;
    }
  }
}

// The committed table is what the generator makes from the colour-matching data on this system.
TEST_F(AdjustTest, BlackBodyTableMatchesItsGenerator) {
  // The repository root, four levels above this file's directory; both the script and the
  // committed table are found from it.
  const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path() / "../../../..";
  const std::filesystem::path out = tmp_.Path() / "table.cpp";
  // The generator writes a fresh table into the temporary directory. A non-zero exit fails the
  // test before any comparison.
  ASSERT_EQ(
      RunTool({"/usr/bin/python3", (root / "scripts/make-temperature-table.py").string(), out.string()}), 0);
  // The files are compared byte by byte, so a difference in layout alone also fails.
  EXPECT_EQ(ReadFile(out), ReadFile(root / "imaging/operations/colour/TemperatureTable.cpp"));
}

TEST(ColourTables, TemperatureRowChoice) {
  // Compares the colours that two temperatures map to, which shows which row an input lands on.
  auto same = [](int a, int b) { return vx::TemperatureColour(a) == vx::TemperatureColour(b); };
  // Temperatures below 1000 K use the first row.
  EXPECT_TRUE(same(500, 1000));
  // Temperatures above 40000 K use the last row.
  EXPECT_TRUE(same(45000, 40000));
  // 6550 K falls on the 6500 K row, not on the 6600 K one.
  EXPECT_TRUE(same(6550, 6500));
  EXPECT_FALSE(same(6600, 6500));
  // The expected TRGB lists the 6500 K row (255, 249, 253) in reverse. The palette checks in
  // EnhanceTest also list blue first in TRGB braces.
  EXPECT_EQ(vx::TemperatureColour(6500), (vx::TRGB{253, 249, 255}));
}

TEST_F(AdjustTest, IntensityAndHslExtremes) {
  auto image = Photo(tmp_.Path());
  auto proc = TImageProc::CreateFromBitmap(image.get());
  // Offsets of +300 and -300 exceed the whole level range, so red must clamp to 255 and blue to 0
  // whatever the photo holds. Only every third column of every fifth row is sampled.
  proc->IntensityRGBAll(300, 0, -300);
  for (int y = 0; y < image->Height(); y += 5) {
    for (int x = 0; x < image->Width(); x += 3) {
      EXPECT_EQ(PixelAt(*image, x, y)[0], 255);
      EXPECT_EQ(PixelAt(*image, x, y)[2], 0);
    }
  }
  auto photo = Photo(tmp_.Path());
  auto grey = Photo(tmp_.Path());
  // Saturation -100 through HSLvar turns the second copy grey, while photo keeps the original for
  // comparison.
  TImageProc::CreateFromBitmap(grey.get())->HSLvar(0, -100, 0);
  for (int y = 0; y < photo->Height(); ++y) {
    for (int x = 0; x < photo->Width(); ++x) {
      Rgb p = PixelAt(*photo, x, y);
      // HSL lightness = (max + min) / 2; a half level may fall either way through the division by 255.
      const int sum = std::max({p[0], p[1], p[2]}) + std::min({p[0], p[1], p[2]});
      Rgb g = PixelAt(*grey, x, y);
      // A grey pixel has all three channels equal.
      ASSERT_TRUE(g[0] == g[1] && g[1] == g[2]) << x << "," << y;
      // Comparing twice the grey level with max + min avoids halves. For example, max 201 and min
      // 100 give a sum of 301, so a grey of 150 or 151 passes.
      ASSERT_TRUE(g[0] * 2 == sum || std::abs(g[0] * 2 - sum) == 1)
          << x << "," << y << " " << g[0] << " " << sum;
    }
  }
}

TEST_F(AdjustTest, TintZeroKeepsGreysAndMovesColoursAtMostOneLevel) {
  auto photo = Photo(tmp_.Path());
  auto tinted = Photo(tmp_.Path());
  // Tint 0 is applied to a copy of the photo. The loop below allows coloured pixels to move by at
  // most one level per channel.
  TImageProc::CreateFromBitmap(tinted.get())->AdjustTint(0);
  for (int y = 0; y < photo->Height(); ++y) {
    for (int x = 0; x < photo->Width(); ++x) {
      Rgb a = PixelAt(*photo, x, y);
      Rgb b = PixelAt(*tinted, x, y);
      for (int c = 0; c < 3; ++c) {
        ASSERT_LE(std::abs(a[c] - b[c]), 1) << x << "," << y;
      }
    }
  }
  for (int v = 0; v < 256; ++v) {
    vx::TRGB g{static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
    // Greys must come back exactly, both at tint 0 and at tint 77.
    ASSERT_EQ(vx::TintPixel(g, 0), g);
    ASSERT_EQ(vx::TintPixel(g, 77), g);
  }
}

// The neutral value of each adjustment, as the quick fixes pass it, leaves a photo byte for byte.
TEST_F(AdjustTest, NeutralValuesLeaveAPhotoUnchanged) {
  // Label and operation pairs, each called with the argument that the operation treats as neutral.
  const std::pair<const char*, std::function<void(TImageProc&)>> neutral[] = {
      {"gamma 1",
       [](TImageProc& p) {
         p.GammaCorrect(1.0, {vx::vxcRed, vx::vxcGreen, vx::vxcBlue});
       }},
      {"brightness, contrast, saturation 0",
       [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(0, 0, 0); }},
      {"intensity 0", [](TImageProc& p) { p.IntensityRGBAll(0, 0, 0); }},
      {"hsl 0", [](TImageProc& p) { p.HSLvar(0, 0, 0); }},
      {"sharpen 0", [](TImageProc& p) { p.Sharpen(0, 4); }},
      {"blur 0", [](TImageProc& p) { p.Blur(0); }},
  };
  // A 300 x 200 photo whose RGB bytes are the starting point of every neutral run.
  auto reference = Photo(tmp_.Path(), "300x200");
  const std::string before = RgbBytes(*reference);
  for (const auto& [name, run] : neutral) {
    SCOPED_TRACE(name);
    // The image is rebuilt from the saved bytes each time, so one operation's change cannot carry
    // into the next.
    auto image = FromRgbBytes(300, 200, before);
    run(*TImageProc::CreateFromBitmap(image.get()));
    // Byte-for-byte equality, so even a one-level rounding drift fails.
    EXPECT_EQ(RgbBytes(*image), before);
  }
  // 6500 K and tint 0 are not neutral in the operations themselves: the callers skip them.
  auto warm = FromRgbBytes(300, 200, before);
  // The 6500 K row is 255, 249, 253 rather than all 255, so green and blue scale down and the
  // bytes must differ.
  TImageProc::CreateFromBitmap(warm.get())->AdjustTemperature(6500);
  EXPECT_NE(RgbBytes(*warm), before);
}

TEST_F(AdjustTest, ArgumentsOutOfRangeLeaveTheImageAndSendNothing) {
  const std::pair<const char*, std::function<void(TImageProc&)>> bad[] = {
      {"gamma 0", [](TImageProc& p) { p.GammaCorrect(0.0, {vx::vxcRed}); }},
      {"gamma -2", [](TImageProc& p) { p.GammaCorrect(-2.0, {vx::vxcRed}); }},
      {"gamma nan", [](TImageProc& p) { p.GammaCorrect(std::nan(""), {vx::vxcRed}); }},
      {"contrast 101", [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(0, 101, 0); }},
      {"contrast -150", [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(0, -150, 0); }},
      {"saturation -101", [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(0, 0, -101); }},
  };
  for (const auto& [name, run] : bad) {
    SCOPED_TRACE(name);
    // An 8 x 8 grey image filled with 90. An accepted call converts grey to vx24RGB (as
    // FormatsConvertedOrKept shows), so the format check catches any work done.
    auto image = std::make_unique<vx::TVxBitmap>(8, 8, vx::vx8g);
    image->Fill(90);
    auto proc = TImageProc::CreateFromBitmap(image.get());
    Reports reports;
    // Reports records the progress values and end notices that the processor sends.
    reports.Attach(*proc);
    run(*proc);
    EXPECT_EQ(image->PixelFormat(), vx::vx8g);  // not even converted
    EXPECT_EQ(image->Pixels_vx8(3, 3), 90);
    // Rejected arguments send neither progress nor an end notice.
    EXPECT_TRUE(reports.progress.empty());
    EXPECT_EQ(reports.finished, 0);
  }
}

// Arguments far outside anything the bars send still give an image of the right size, without fault.
TEST_F(AdjustTest, ExtremeArgumentsAreSafe) {
  // int limits are used for the integer arguments; every entry below must still leave a 9 x 7
  // vx24RGB image.
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const std::function<void(TImageProc&)> ops[] = {
      [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(kMax, 100, kMax); },
      [](TImageProc& p) { p.AdjustBrightnessContrastSaturation(kMin, -100, -100); },
      [](TImageProc& p) { p.IntensityRGBAll(kMax, kMin, kMax); },
      [](TImageProc& p) { p.AdjustTemperature(kMin); },
      [](TImageProc& p) { p.AdjustTemperature(kMax); },
      [](TImageProc& p) { p.AdjustTint(kMax); },
      [](TImageProc& p) { p.HSLvar(kMax, kMin, kMax); },
      [](TImageProc& p) {
        p.GammaCorrect(1e-300, {vx::vxcRed, vx::vxcGreen, vx::vxcBlue});
      },
      [](TImageProc& p) { p.GammaCorrect(std::numeric_limits<double>::infinity(), {vx::vxcRed}); },
      [](TImageProc& p) { p.Sharpen(kMax, 1000000); },
      [](TImageProc& p) { p.Sharpen(kMin, 0); },
      [](TImageProc& p) { p.Blur(1e300); },
      [](TImageProc& p) { p.Blur(1e-300); },
      [](TImageProc& p) { p.Colorize(kMin, kMax, std::numeric_limits<double>::infinity()); },
      [](TImageProc& p) { p.Colorize(kMax, kMin, std::nan("")); },
      [](TImageProc& p) { p.AutoImageEnhance1(kMax, 89, kMax, kMax); },
      [](TImageProc& p) { p.Crop(kMin, kMin, kMax, kMax); },
  };
  // n numbers the entries for SCOPED_TRACE, since the operations carry no labels.
  int n = 0;
  for (const auto& op : ops) {
    SCOPED_TRACE(n++);
    // A 9 x 7 gradient: x * 25 reaches at most 200 and y * 30 at most 180, so every channel starts
    // within 0..255.
    auto image = MakeImage(9, 7, [](int x, int y) { return Rgb{x * 25, y * 30, 128}; });
    op(*TImageProc::CreateFromBitmap(image.get()));
    // The Crop entry lies outside the image, so its size must also be unchanged.
    EXPECT_EQ(image->Width(), 9);
    EXPECT_EQ(image->Height(), 7);
    EXPECT_EQ(image->PixelFormat(), vx::vx24RGB);
  }
}

TEST_F(AdjustTest, FormatsConvertedOrKept) {
  // Grey becomes vx24RGB and stays so.
  auto grey = std::make_unique<vx::TVxBitmap>(4, 4, vx::vx8g);
  // Grey 100 with contrast 50 gives 71, the same as t[100] in WorkedValues, now in all three
  // channels of the converted image.
  grey->Fill(100);
  TImageProc::CreateFromBitmap(grey.get())->AdjustBrightnessContrastSaturation(0, 50, 0);
  EXPECT_EQ(grey->PixelFormat(), vx::vx24RGB);
  EXPECT_EQ(PixelAt(*grey, 2, 2), (Rgb{71, 71, 71}));
  // 48-bit images are corrected through the word table and keep their format.
  vx::TVxBitmap deep(3, 2, vx::vx48RGB);
  // Only pixel (0, 0) is set; the other pixels are not checked.
  deep.SetPixels_vx48RGB(0, 0, vx::TRGB48{32768, 65535, 0});
  TImageProc::CreateFromBitmap(&deep)->GammaCorrect(2.2, {vx::vxcRed, vx::vxcBlue});
  EXPECT_EQ(deep.PixelFormat(), vx::vx48RGB);
  vx::TRGB48 p = deep.Pixels_vx48RGB(0, 0);
  // The expected red is computed in double precision and rounded to nearest. 32768 is about half
  // of 65535, which gives about 47 800.
  EXPECT_EQ(p.r, static_cast<uint16_t>(std::nearbyint(65535.0 * std::pow(32768.0 / 65535.0, 1 / 2.2))));
  EXPECT_EQ(p.g, 65535);  // green not selected
  // Blue is selected, but 0 stays 0 under any positive gamma.
  EXPECT_EQ(p.b, 0);
}

TEST_F(AdjustTest, ProgressOfEachLoop) {
  // The second argument of ProgressOf is the row count: the gamma run below on four rows gives 0,
  // 25, 50, 75 before the final 100.
  const auto run = vxtest::ProgressOf;
  // The common per-row formula, then 100 from the end notice.
  EXPECT_EQ(run(3, 10, [](TImageProc& p) { p.IntensityRGBAll(1, 1, 1); }),
            (std::vector<int>{10, 21, 31, 42, 52, 63, 73, 84, 94, 105, 100}));
  // Gamma: Trunc (r * (100 / H)) from row 0.
  EXPECT_EQ(run(3, 4, [](TImageProc& p) { p.GammaCorrect(2, {vx::vxcRed}); }),
            (std::vector<int>{0, 25, 50, 75, 100}));
  // Brightness/contrast and tint: Trunc (r / H * 100).
  EXPECT_EQ(run(3, 3, [](TImageProc& p) { p.AdjustTint(10); }), (std::vector<int>{0, 33, 66, 100}));
  // Temperature: only changes are sent; a one-row image sends nothing of its own.
  EXPECT_EQ(run(3, 5, [](TImageProc& p) { p.AdjustTemperature(3000); }),
            (std::vector<int>{25, 50, 75, 100, 100}));
  // With five rows the values step by 25, as r * 100 / (H - 1) would give, and row 0's 0 is not
  // sent. With one row only the end notice's 100 remains.
  EXPECT_EQ(run(3, 1, [](TImageProc& p) { p.AdjustTemperature(3000); }), (std::vector<int>{100}));
}

TEST_F(AdjustTest, UndoCaptions) {
  auto image = MakeImage(4, 4, [](int, int) { return Rgb{10, 20, 30}; });
  int owner = 0;
  // This processor is built from an owner pointer rather than from a bitmap; the bitmap is
  // attached separately.
  TImageProc proc(&owner);
  proc.SetAttachedVxBitmap(image.get());
  // Three undo slots for three operations, so no caption is dropped.
  proc.SetUndoLimit(3);
  proc.IntensityRGBAll(1, -2, 3);
  proc.HSLvar(0, 5, -5);
  proc.AdjustTemperature(3000);
  // Index 0 is the latest operation. The temperature caption has no argument, while the other two
  // list theirs.
  EXPECT_EQ(proc.GetUndoCaptions(0), "AdjustTemperature");
  EXPECT_EQ(proc.GetUndoCaptions(1), "HSLvar 0, 5, -5");
  EXPECT_EQ(proc.GetUndoCaptions(2), "IntensityRGBAll 1, -2, 3");
}

}  // namespace
}  // namespace vxtest
