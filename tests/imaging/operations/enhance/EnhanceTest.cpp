// Sharpen, blur, automatic enhancement, white balance, grey, colourise and crop: worked values, checks
// against numpy and scipy, edge cases, storage kinds and the mended faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/operations/ImageProc.h"
#include "imaging/operations/enhance/Enhance.h"
#include "tests/imaging/operations/colour/AdjustTestSupport.h"
#include "tests/support/CpuBound.h"

namespace vxtest {
namespace {

using vx::TImageProc;

// Beside this file; the compiler is given absolute source paths.
std::string Reference() {
  // __FILE__ is absolute here, so the script is found whatever the working directory is.
  return (std::filesystem::path(__FILE__).parent_path() / "reference.py").string();
}

TEST(BlurKernel, WeightsOfRadiusOne) {
  // The weights for radius 1, as 32-bit integers.
  const std::vector<int32_t> w = vx::BlurWeights(1.0);
  // 2h + 1 = 9 taps.
  ASSERT_EQ(w.size(), 9u);  // h = 4
  const std::vector<int32_t> expected = {9, 290, 3538, 15858, 26145, 15858, 3538, 290, 9};
  // The weights are symmetric about the centre tap, 26145.
  EXPECT_EQ(w, expected);
  int sum = 0;
  for (int v : w) {
    sum += v;
  }
  // The integer weights add up to exactly 65535. BlurAndSharpenEdgeCases checks separately that a
  // flat image keeps its level.
  EXPECT_EQ(sum, 65535);
}

TEST_F(AdjustTest, BlurAgainstScipy) {
  auto photo = Photo(tmp_.Path(), "120x80");
  const std::string before = RgbBytes(*photo);
  // Each radius starts from the same saved bytes.
  for (double radius : {1.0, 2.5, 6.0}) {
    SCOPED_TRACE(radius);
    auto image = FromRgbBytes(120, 80, before);
    TImageProc::CreateFromBitmap(image.get())->Blur(radius);
    const auto in = tmp_.Path() / "in.rgb";
    const auto out = tmp_.Path() / "out.rgb";
    WriteFile(in, before);
    // reference.py takes the mode, radius, width, height, channel count, input file and output
    // file; 3 channels for RGB.
    ASSERT_EQ(RunTool({"/usr/bin/python3", Reference(), "blur", std::to_string(radius), "120", "80", "3",
                       in.string(), out.string()}),
              0);
    const std::string ours = RgbBytes(*image);
    const std::string theirs = ReadFile(out);
    ASSERT_EQ(ours.size(), theirs.size());
    const int worst = vxtest::MaxByteDifference(ours, theirs);
    // The results may be up to two levels apart from scipy's.
    EXPECT_LE(worst, 2);
  }
  // Grey images blur their one channel the same way.
  vx::TVxBitmap grey(50, 30, vx::vx8g);
  std::string levels;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 50; ++x) {
      // Grey levels vary along both axes. levels stores them row-major, the raw layout the script
      // reads with 1 channel.
      const uint8_t v = static_cast<uint8_t>((x * 37 + y * 91) % 256);
      grey.SetPixels_vx8(x, y, v);
      levels += static_cast<char>(v);
    }
  }
  TImageProc::CreateFromBitmap(&grey)->Blur(1.5);
  // Blur keeps a grey image grey, unlike the colour adjustments, which convert it to vx24RGB.
  EXPECT_EQ(grey.PixelFormat(), vx::vx8g);
  WriteFile(tmp_.Path() / "g.raw", levels);
  ASSERT_EQ(RunTool({"/usr/bin/python3", Reference(), "blur", "1.5", "50", "30", "1",
                     (tmp_.Path() / "g.raw").string(), (tmp_.Path() / "g.out").string()}),
            0);
  const std::string theirs = ReadFile(tmp_.Path() / "g.out");
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 50; ++x) {
      // Pixel (x, y) is byte y * 50 + x of the script's output.
      ASSERT_LE(std::abs(grey.Pixels_vx8(x, y) - static_cast<uint8_t>(theirs[y * 50 + x])), 2)
          << x << "," << y;
    }
  }
}

TEST_F(AdjustTest, BlurAndSharpenEdgeCases) {
  // Radius 0 and below: unchanged, yet the operation ends normally.
  for (double radius : {0.0, -1.0}) {
    // Radius 0 and -1 leave the bytes unchanged yet still send one end notice, while a NaN radius
    // in OutOfRangeArgumentsLeaveTheImage sends none.
    auto image = Photo(tmp_.Path());
    const std::string before = RgbBytes(*image);
    auto proc = TImageProc::CreateFromBitmap(image.get());
    Reports reports;
    reports.Attach(*proc);
    proc->Blur(radius);
    EXPECT_EQ(RgbBytes(*image), before);
    EXPECT_EQ(reports.finished, 1);
  }
  // A uniform image stays uniform; a single pixel comes back.
  for (int op = 0; op < 2; ++op) {
    auto flat = MakeImage(17, 9, [](int, int) { return Rgb{90, 140, 210}; });
    auto proc = TImageProc::CreateFromBitmap(flat.get());
    // Case 0 blurs and case 1 sharpens the same flat colour.
    op == 0 ? proc->Blur(3.0) : proc->Sharpen(40, 4);
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 17; ++x) {
        // In a flat area every window mean equals the pixel, so v - mean is 0 and sharpening
        // changes nothing.
        ASSERT_EQ(PixelAt(*flat, x, y), (Rgb{90, 140, 210})) << op;
      }
    }
  }
  auto one = MakeImage(1, 1, [](int, int) { return Rgb{1, 128, 255}; });
  // A 1 x 1 image blurred with radius 2 must keep its colour.
  TImageProc::CreateFromBitmap(one.get())->Blur(2.0);
  EXPECT_EQ(PixelAt(*one, 0, 0), (Rgb{1, 128, 255}));
  // One pixel wide: the window is empty, so every channel becomes c * (1 + k), cut toward zero.
  auto thin = MakeImage(1, 6, [](int, int y) { return Rgb{y * 10, 100, 240}; });
  // k = 5 / 10 = 0.5, so y * 10 becomes y * 15, 100 becomes 150, and 240 becomes 360, which clamps
  // to 255.
  TImageProc::CreateFromBitmap(thin.get())->Sharpen(5, 4);
  for (int y = 0; y < 6; ++y) {
    EXPECT_EQ(PixelAt(*thin, 0, y), (Rgb{y * 15, 150, 255}));
  }
}

// The window of a pixel summed out longhand: rows ya..yb but its own, columns xa..xb-1.
TEST_F(AdjustTest, SharpenAgainstLonghandWindow) {
  auto source = Photo(tmp_.Path(), "40x30");
  auto image = FromRgbBytes(40, 30, RgbBytes(*source));
  const int intensity = 13;
  const int neighbourhood = 4;
  // Intensity 13 means k = 1.3; neighbourhood 4 means half = 2.
  TImageProc::CreateFromBitmap(image.get())->Sharpen(intensity, neighbourhood);
  const int half = neighbourhood / 2;
  const double k = intensity / 10.0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // Columns run from xa to xb - 1 with xb capped at 39, so the last column is never counted.
      // On a one-pixel-wide image xa = xb = 0 and the window is empty.
      const int xa = std::max(0, x - half), xb = std::min(39, x + half);
      const int ya = std::max(0, y - half), yb = std::min(29, y + half);
      for (int c = 0; c < 3; ++c) {
        long sum = 0;
        int count = 0;
        for (int yy = ya; yy <= yb; ++yy) {
          // The condition yy != y sits in the column loop, which skips the pixel's own row
          // entirely.
          for (int xx = xa; xx < xb && yy != y; ++xx) {
            sum += PixelAt(*source, xx, yy)[c];
            ++count;
          }
        }
        // The mean is an integer, truncated. An empty window gives mean 0, so r = v * (1 + k).
        const long mean = count ? sum / count : 0;
        const int v = PixelAt(*source, x, y)[c];
        const double r = (v - mean) * k + v;
        // The cast truncates toward zero before clamping. For example, v = 100, mean 90 gives
        // 113.0 and so 113; v = 10, mean 30 gives -16 and so 0.
        const int expected = std::clamp(static_cast<int>(r), 0, 255);
        ASSERT_EQ(PixelAt(*image, x, y)[c], expected) << x << "," << y << " channel " << c;
      }
    }
  }
}

// File-backed images lend one row at a time: the column pass and the sharpen window must not care.
TEST_F(AdjustTest, FileStorageGivesTheSameResults) {
  auto reference = Photo(tmp_.Path(), "90x70");
  const std::string before = RgbBytes(*reference);
  auto inMemory = FromRgbBytes(90, 70, before);
  auto onDisk = FromRgbBytes(90, 70, before);
  // A minimum file size of 0 lets even this small image move to file storage.
  onDisk->SetMinFileSize(0);
  ASSERT_TRUE(onDisk->SetLocation(vx::vxFile));
  ASSERT_EQ(onDisk->Location(), vx::vxFile);
  // Both images get the same blur followed by the same sharpen.
  for (vx::TVxBitmap* b : {inMemory.get(), onDisk.get()}) {
    auto proc = TImageProc::CreateFromBitmap(b);
    proc->Blur(2.0);
    proc->Sharpen(20, 4);
  }
  EXPECT_EQ(RgbBytes(*onDisk), RgbBytes(*inMemory));
}

TEST_F(AdjustTest, GreyAndColouriseWorkedValues) {
  auto image = MakeImage(3, 2, [](int x, int) {
    const Rgb c[] = {{255, 0, 0}, {0, 255, 0}, {255, 255, 255}};
    return c[x];
  });
  // Pure red greys to 53 and pure green to 181, so green weighs more than three times red; white
  // stays 255.
  TImageProc::CreateFromBitmap(image.get())->ConvertToGray();
  EXPECT_EQ(PixelAt(*image, 0, 1), (Rgb{53, 53, 53}));
  EXPECT_EQ(PixelAt(*image, 1, 1), (Rgb{181, 181, 181}));
  EXPECT_EQ(PixelAt(*image, 2, 1), (Rgb{255, 255, 255}));

  // Sepia of white: V = Trunc(1.1 * 99) = 108, clamped to 99; t = 83, p = 49.
  auto sepia = MakeImage(6, 2, [](int x, int) {
    const Rgb c[] = {{255, 255, 255}, {0, 0, 0},       {200, 100, 50},
                     {10, 128, 240},  {128, 128, 128}, {77, 200, 33}};
    return c[x];
  });
  // Hue 40, saturation 50, factor 1.1; black stays black.
  TImageProc::CreateFromBitmap(sepia.get())->Colorize(40, 50, 1.1);
  const Rgb expected[] = {{255, 214, 126}, {0, 0, 0},      {126, 106, 64},
                          {121, 103, 62},  {142, 118, 72}, {175, 147, 88}};
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(PixelAt(*sepia, x, 0), expected[x]) << x;
  }
  // A second hue sector.
  EXPECT_EQ(vx::ColorizePixel(vx::TRGB{255, 255, 255}, 200, 80, 1.0), (vx::TRGB{255, 188, 49}));
  // A negative hue wraps by 360: -160 + 360 = 200.
  EXPECT_EQ(vx::HSVToRGB(-160, 80, 99), vx::HSVToRGB(200, 80, 99));

  // Palette images keep their format: only the 256 entries change.
  vx::TVxBitmap indexed(4, 4, vx::vx8p);
  // Palette entry 7 is set to white, and then every pixel indexes it.
  indexed.SetPalette(7, vx::TRGB{255, 255, 255});
  indexed.Fill(7);
  TImageProc::CreateFromBitmap(&indexed)->Colorize(40, 50, 1.1);
  EXPECT_EQ(indexed.PixelFormat(), vx::vx8p);
  // The same sepia white as pixel 0 above (255, 214, 126 in red, green, blue order), listed here
  // with blue first.
  EXPECT_EQ(indexed.GetPalette(7), (vx::TRGB{126, 214, 255}));
}

TEST_F(AdjustTest, GrayWorldWhiteBalance) {
  // Non-zero means R 100, G 120, B 80; the zero samples must not count and stay 0.
  auto image = MakeImage(4, 2, [](int x, int y) {
    if (y == 1 && x == 3) {
      return Rgb{0, 0, 0};
    }
    return x % 2 == 0 ? Rgb{90, 110, 70} : Rgb{110, 130, 90};
  });
  // The gains bring red and blue to the green mean: 90 * 1.2 = 108 and 70 * 1.5 = 105, with green
  // kept.
  TImageProc::CreateFromBitmap(image.get())->WhiteBalance_GrayWorld();
  EXPECT_EQ(PixelAt(*image, 0, 0), (Rgb{108, 110, 105}));  // 90 * 1.2, 70 * 1.5
  EXPECT_EQ(PixelAt(*image, 1, 0), (Rgb{132, 130, 135}));
  // The zero pixel stays zero.
  EXPECT_EQ(PixelAt(*image, 3, 1), (Rgb{0, 0, 0}));

  // A channel that is 0 everywhere has no mean: it stays 0, the others still balance, nothing fails.
  auto noBlue = MakeImage(2, 2, [](int x, int) { return x == 0 ? Rgb{50, 100, 0} : Rgb{50, 100, 0}; });
  // Red 50 doubles to match green 100; blue has no mean and stays 0.
  TImageProc::CreateFromBitmap(noBlue.get())->WhiteBalance_GrayWorld();
  EXPECT_EQ(PixelAt(*noBlue, 1, 1), (Rgb{100, 100, 0}));
  auto black = MakeImage(3, 3, [](int, int) { return Rgb{0, 0, 0}; });
  auto proc = TImageProc::CreateFromBitmap(black.get());
  Reports reports;
  reports.Attach(*proc);
  proc->WhiteBalance_GrayWorld();
  EXPECT_EQ(PixelAt(*black, 1, 1), (Rgb{0, 0, 0}));
  // An all-black image still sends exactly one end notice.
  EXPECT_EQ(reports.finished, 1);
}

TEST_F(AdjustTest, CropCutsImageAndAlpha) {
  // Pixel (x, y) holds red x and green y, so after cropping each pixel shows where it came from.
  auto image = MakeImage(30, 20, [](int x, int y) { return Rgb{x, y, 7}; });
  image->AlphaChannel()->Fill(200);
  // One alpha value of 9 at (12, 15), with the rest 200, to follow the alpha plane through the
  // crop.
  image->SetAlpha(12, 15, 9);
  auto proc = TImageProc::CreateFromBitmap(image.get());
  Reports reports;
  reports.Attach(*proc);
  // Coordinates are inclusive, so 0, 0, 29, 19 is the whole 30 x 20 image.
  proc->Crop(0, 0, 29, 19);   // the whole image: nothing, no notice
  proc->Crop(-1, 0, 10, 10);  // outside: nothing
  proc->Crop(5, 5, 40, 10);
  proc->Crop(8, 5, 4, 10);  // inverted
  EXPECT_EQ(image->Width(), 30);
  EXPECT_EQ(reports.finished, 0);
  // Inclusive 10..19 on both axes gives a 10 x 10 result starting at source pixel (10, 10).
  proc->Crop(10, 10, 19, 19);
  ASSERT_EQ(image->Width(), 10);
  ASSERT_EQ(image->Height(), 10);
  EXPECT_EQ(reports.finished, 1);
  EXPECT_EQ(PixelAt(*image, 0, 0), (Rgb{10, 10, 7}));
  EXPECT_EQ(PixelAt(*image, 9, 9), (Rgb{19, 19, 7}));
  ASSERT_TRUE(image->HasAlphaChannel());
  EXPECT_EQ(image->AlphaChannel()->Width(), 10);
  // Source alpha (12, 15) moves to (12 - 10, 15 - 10) = (2, 5).
  EXPECT_EQ(image->Alpha(2, 5), 9);
  EXPECT_EQ(image->Alpha(0, 0), 200);

  // Any format, palette kept.
  vx::TVxBitmap indexed(8, 8, vx::vx8p);
  indexed.SetPalette(3, vx::TRGB{1, 2, 3});
  indexed.Fill(3);
  // Inclusive 1..3 by 2..4 gives 3 x 3.
  TImageProc::CreateFromBitmap(&indexed)->Crop(1, 2, 3, 4);
  EXPECT_EQ(indexed.PixelFormat(), vx::vx8p);
  EXPECT_EQ(indexed.Width(), 3);
  EXPECT_EQ(indexed.Height(), 3);
  EXPECT_EQ(indexed.GetPalette(3), (vx::TRGB{1, 2, 3}));
  EXPECT_EQ(indexed.Pixels_vx8(1, 1), 3);
}

TEST(AutoEnhanceSize, SubsampledCopyIsBoundedBothWays) {
  int step = 0, w = 0, h = 0;
  // The step comes from the longer side: 4000 / 60 = 66.7, truncated to 66. Then 4000 / 66 gives
  // 60 and 3000 / 66 gives 45.
  vx::AutoEnhanceSubsample(4000, 3000, 60, step, w, h);
  EXPECT_EQ(step, 66);
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 45);
  vx::AutoEnhanceSubsample(50, 40, 60, step, w, h);  // narrower than the size: analysed whole
  EXPECT_EQ(step, 1);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 40);
  int tw = 0, th = 0;
  // The wide and tall twins must give copies of equal area: 4000 x 50 becomes 60 x 1, and 50 x
  // 4000 becomes 1 x 60, since 50 / 66 would be 0.
  vx::AutoEnhanceSubsample(4000, 50, 60, step, w, h);
  vx::AutoEnhanceSubsample(50, 4000, 60, step, tw, th);
  EXPECT_EQ(w * h, tw * th);
  EXPECT_EQ(tw, 1);
  EXPECT_EQ(th, 60);
}

TEST_F(AdjustTest, AutoEnhanceUniformImageTurnsBlack) {
  auto image = MakeImage(30, 20, [](int, int) { return Rgb{120, 130, 140}; });
  // A flat image has no spread of levels, and the test requires the enhancement to turn it fully
  // black.
  TImageProc::CreateFromBitmap(image.get())->AutoImageEnhance1(60, 20, 25, 2);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 30; ++x) {
      ASSERT_EQ(PixelAt(*image, x, y), (Rgb{0, 0, 0}));
    }
  }
}

// Analysed whole (36 x 24) and on every second pixel (150 x 100 gives a 75 x 50 copy).
TEST_F(AdjustTest, AutoEnhanceAgainstNumpy) {
  // 36 x 24 lies below the size 60 and is analysed whole. For 150 x 100 the step is 150 / 60 =
  // 2.5, truncated to 2, which gives a 75 x 50 copy.
  for (auto [W, H] : {std::pair{36, 24}, std::pair{150, 100}}) {
    SCOPED_TRACE(W);
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    auto source = Photo(tmp_.Path(), size);
    const std::string before = RgbBytes(*source);
    auto image = FromRgbBytes(W, H, before);
    auto proc = TImageProc::CreateFromBitmap(image.get());
    Reports reports;
    reports.Attach(*proc);
    proc->AutoImageEnhance1(60, 20, 25, 2);
    const auto in = tmp_.Path() / "e.rgb";
    const auto out = tmp_.Path() / "e.out";
    WriteFile(in, before);
    ASSERT_EQ(RunTool({"/usr/bin/python3", Reference(), "enhance", std::to_string(W), std::to_string(H),
                       in.string(), out.string()}),
              0);
    const std::string ours = RgbBytes(*image);
    const std::string theirs = ReadFile(out);
    ASSERT_EQ(ours.size(), theirs.size());
    const int worst = vxtest::MaxByteDifference(ours, theirs);
    // At most one level from numpy.
    EXPECT_LE(worst, 1);
    // The result must also differ from the input.
    EXPECT_NE(ours, before);
    // Analysis 0..49 then transfer 50..99, then the end notice.
    ASSERT_FALSE(reports.progress.empty());
    EXPECT_EQ(reports.progress.front(), 0);
    EXPECT_EQ(reports.progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(reports.progress.begin(), reports.progress.end()));
  }
}

// A tall narrow photo is analysed on a copy as small as its wide twin's.
TEST_F(AdjustTest, AutoEnhanceTallImageIsSubsampled) {
  // Both images carry the same pattern turned by 90 degrees: one channel follows the short side in
  // steps of 5, another the long side once every 16 pixels. Pixel (10, 2000) of tall starts as 10
  // * 5 = 50, 2000 / 16 = 125, 100.
  auto tall = MakeImage(50, 4000, [](int x, int y) { return Rgb{(x * 5) % 256, (y / 16) % 256, 100}; });
  auto wide = MakeImage(4000, 50, [](int x, int y) { return Rgb{(y * 5) % 256, (x / 16) % 256, 100}; });
  // Processor time, so that other work on the machine does not weigh on one side only.
  auto timeOf = [](vx::TVxBitmap& b) {
    // CpuSeconds reads processor time, so both runs are measured the same way.
    const double start = vxtest::CpuSeconds();
    TImageProc::CreateFromBitmap(&b)->AutoImageEnhance1(60, 20, 25, 2);
    return vxtest::CpuSeconds() - start;
  };
  const double wideTime = timeOf(*wide);
  const double tallTime = timeOf(*tall);
  // Analysing 200 000 pixels in full would take minutes; the bound is loose on purpose.
  EXPECT_LT(tallTime, 10 * wideTime + 1.0);
  // The image changed: its levels were stretched.
  EXPECT_NE(PixelAt(*tall, 10, 2000), (Rgb{50, 125, 100}));
}

TEST_F(AdjustTest, OutOfRangeArgumentsLeaveTheImage) {
  auto image = Photo(tmp_.Path());
  const std::string before = RgbBytes(*image);
  auto proc = TImageProc::CreateFromBitmap(image.get());
  Reports reports;
  reports.Attach(*proc);
  // A size of 0 is rejected.
  proc->AutoImageEnhance1(0, 20, 25, 2);
  // A negative last argument is rejected.
  proc->AutoImageEnhance1(60, 20, 25, -1);
  // 90 is rejected, while 89 is accepted in ExtremeArgumentsAreSafe.
  proc->AutoImageEnhance1(60, 90, 25, 2);
  // A negative neighbourhood is rejected.
  proc->Sharpen(10, -4);
  // A NaN radius, unlike 0 or a negative one, sends no end notice.
  proc->Blur(std::nan(""));
  EXPECT_EQ(RgbBytes(*image), before);
  // None of the five calls sends an end notice.
  EXPECT_EQ(reports.finished, 0);
}

TEST_F(AdjustTest, EnhanceProgress) {
  // Blur on 2 x 3: per1 = 100 / 5 = 20, so three rows and then two columns give 0..80, followed by
  // the end notice. Grey world and colourise on four rows step by 25 from row 0. Grey and sharpen
  // give the same ten-row sequence as IntensityRGBAll in ColourAdjustTest.
  const auto run = vxtest::ProgressOf;
  // Blur: per1 = 100 / (H + W); rows then columns.
  EXPECT_EQ(run(2, 3, [](TImageProc& p) { p.Blur(1.0); }), (std::vector<int>{0, 20, 40, 60, 80, 100}));
  EXPECT_EQ(run(2, 4, [](TImageProc& p) { p.WhiteBalance_GrayWorld(); }),
            (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(run(2, 4, [](TImageProc& p) { p.Colorize(40, 50, 1.1); }),
            (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(run(3, 10, [](TImageProc& p) { p.ConvertToGray(); }),
            (std::vector<int>{10, 21, 31, 42, 52, 63, 73, 84, 94, 105, 100}));
  EXPECT_EQ(run(3, 10, [](TImageProc& p) { p.Sharpen(5, 4); }),
            (std::vector<int>{10, 21, 31, 42, 52, 63, 73, 84, 94, 105, 100}));
}

TEST_F(AdjustTest, EnhanceUndoCaptions) {
  auto image = MakeImage(4, 4, [](int x, int) { return Rgb{x * 10, 20, 30}; });
  int owner = 0;
  TImageProc proc(&owner);
  proc.SetAttachedVxBitmap(image.get());
  // Four undo slots for four operations.
  proc.SetUndoLimit(4);
  proc.Blur(1.5);
  proc.Sharpen(3, 4);
  proc.Colorize(40, 50, 1.1);
  proc.Crop(1, 1, 2, 2);
  // The latest operation comes first. double arguments print with six decimals, int arguments as
  // given.
  EXPECT_EQ(proc.GetUndoCaptions(0), "Crop 1, 1, 2, 2");
  EXPECT_EQ(proc.GetUndoCaptions(1), "Colorize 40, 50, 1.100000");
  EXPECT_EQ(proc.GetUndoCaptions(2), "Sharpen 3, 4");
  EXPECT_EQ(proc.GetUndoCaptions(3), "Blur 1.500000");
}

}  // namespace
}  // namespace vxtest
