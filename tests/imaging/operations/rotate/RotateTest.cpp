// Rotation: quarter turns of every pixel format against numpy, worked cases, shears, 1-bit and interpolated
// turns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/ImageProc.h"
#include "imaging/operations/rotate/Rotate.h"
#include "tests/support/TempHome.h"

namespace {

using namespace vx;

// A vx1g image counts as one byte per pixel because Dump writes a 0 or 1 byte for each 1-bit
// pixel; every other format uses its bit count divided by 8.
int BytesPerPixel(TVxPixelFormat f) {
  return f == vx1g ? 1 : PixelFormatBitCount(f) / 8;
}

// Random pixels; for vx32f only finite floats so that numpy compares bytes of real values.
void RandomImage(TVxBitmap& b, int w, int h, TVxPixelFormat f, std::mt19937& rng) {
  ASSERT_TRUE(b.Allocate(w, h, f));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.GetScanLine(y);
    for (int64_t i = 0; i < b.Rowlen(); ++i) {
      row[i] = static_cast<uint8_t>(rng());
    }
    // The random bytes are overwritten with k / 999 for k in 0 .. 999, so each float lies in 0 ..
    // 1.
    if (f == vx32f) {
      for (int x = 0; x < w; ++x) {
        b.SetPixels_vx32f(x, y, static_cast<float>(rng() % 1000) / 999.0f);
      }
    }
  }
  // All 256 palette entries get distinct values, so the palette comparison after a turn checks an
  // entry that was actually set.
  if (f == vx8p) {
    for (int i = 0; i < 256; ++i) {
      b.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    }
  }
}

// W, H, bytes per pixel as three little-endian int32, then the pixels top row first (1 bit: 0 or 1 a byte).
std::string Dump(TVxBitmap& b) {
  std::string out;
  int32_t head[3] = {b.Width(), b.Height(), BytesPerPixel(b.PixelFormat())};
  out.append(reinterpret_cast<const char*>(head), sizeof head);
  for (int y = 0; y < b.Height(); ++y) {
    if (b.PixelFormat() == vx1g) {
      for (int x = 0; x < b.Width(); ++x) {
        out.push_back(b.Pixels_vx1g(x, y) ? 1 : 0);
      }
    } else {
      // Only Width() times the bytes per pixel are copied from each scan line, so bytes past the
      // last pixel of a row never reach the dump.
      out.append(reinterpret_cast<const char*>(b.GetScanLine(y)), static_cast<size_t>(b.Width()) * head[2]);
    }
  }
  return out;
}

// Ten formats, each held in memory and stored in a file, are turned by nine angles; list.txt pairs
// every input with its output and angle / 90, so 450 becomes 5 and -270 becomes -3 turns of
// np.rot90, which turns counter-clockwise for positive counts.
TEST(Rotate, QuarterTurnsOfEveryFormatEqualNumpyRot90) {
  vxtest::TempDir dir;
  std::mt19937 rng(7);
  const TVxPixelFormat formats[] = {vx1g,  vx8p,   vx8g,    vx16g,    vx24RGB,
                                    vx32f, vxCMYK, vx48RGB, vxCIELab, vx32RGB};
  const int angles[] = {90, 180, 270, -90, -180, -270, 360, -360, 450};
  std::ostringstream list;
  for (TVxPixelFormat f : formats) {
    for (bool fileStored : {false, true}) {
      TVxBitmap src;
      RandomImage(src, 13, 5, f, rng);
      if (fileStored) {
        // The second pass stores the source in a file, so turning a file-held bitmap is checked as
        // well.
        ASSERT_TRUE(src.SetLocation(vxFile));
      }
      const std::string base = "f" + std::to_string(f) + (fileStored ? "file" : "mem");
      vxtest::WriteFile(dir.Path() / (base + ".in"), Dump(src));
      for (int angle : angles) {
        TVxBitmap turned;
        turned.Assign(src);
        ASSERT_TRUE(RotatePlain(turned, 0, nullptr, {}, angle));
        ASSERT_EQ(turned.PixelFormat(), f);
        if (f == vx8p) {
          EXPECT_EQ(turned.GetPalette(9), src.GetPalette(9));
        }
        const std::string name = base + "_" + std::to_string(angle) + ".out";
        vxtest::WriteFile(dir.Path() / name, Dump(turned));
        // Every angle in the list is a multiple of 90, so integer division gives the exact
        // quarter-turn count.
        list << base << ".in " << name << ' ' << angle / 90 << '\n';
      }
    }
  }
  vxtest::WriteFile(dir.Path() / "list.txt", list.str());
  vxtest::WriteFile(dir.Path() / "check.py", R"(import numpy as np, os, sys
os.chdir(sys.argv[1])
def load(name):
    raw = open(name, 'rb').read()
    w, h, bpp = np.frombuffer(raw[:12], dtype='<i4')
    return np.frombuffer(raw[12:], dtype=np.uint8).reshape(h, w, bpp)
bad = 0
count = 0
for line in open('list.txt'):
    src, out, k = line.split()
    want = np.rot90(load(src), int(k))
    got = load(out)
    count += 1
    if want.shape != got.shape or not np.array_equal(want, got):
        bad += 1
        print('differs', out)
print(count, bad)
)");
  std::string output;
  ASSERT_EQ(
      vxtest::RunTool({"/usr/bin/python3", (dir.Path() / "check.py").string(), dir.Path().string()}, &output),
      0);
  // The search starts before the final character, so the trailing newline of the last print is
  // skipped and only that last line, with the count and the number that differ, is kept.
  std::string last = output.substr(output.find_last_of('\n', output.size() - 2) + 1);
  // Ten formats times two storages times nine angles gives 180 comparisons, and none of them may
  // differ.
  EXPECT_EQ(last, std::to_string(10 * 2 * 9) + " 0\n") << output;
}

// Rows ABC / DEF as grey levels 1 .. 6.
std::string Rows(TVxBitmap& b) {
  std::string s;
  for (int y = 0; y < b.Height(); ++y) {
    if (y) {
      s += '/';
    }
    for (int x = 0; x < b.Width(); ++x) {
      s += static_cast<char>('A' + b.Pixels_vx8(x, y) - 1);
    }
  }
  return s;
}

// The 3 x 2 image holds levels 1 .. 6 row by row; a turn of 90 puts the right column C, F on top,
// giving CF/BE/AD, while 270 and -90 agree and 0, 360 and -360 leave the image as it was.
TEST(Rotate, WorkedCasesThroughTheProcessor) {
  struct Case {
    double angle;
    const char* want;
  } cases[] = {{90, "CF/BE/AD"}, {270, "DA/EB/FC"}, {-90, "DA/EB/FC"}, {180, "FED/CBA"},
               {360, "ABC/DEF"}, {-360, "ABC/DEF"}, {0, "ABC/DEF"}};
  for (const Case& c : cases) {
    TVxBitmap b(3, 2, vx8g);
    for (int i = 0; i < 6; ++i) {
      b.SetPixels_vx8(i % 3, i / 3, static_cast<uint8_t>(i + 1));
    }
    auto proc = TImageProc::CreateFromBitmap(&b);
    proc->Rotate(c.angle);
    EXPECT_EQ(Rows(b), c.want) << c.angle;
  }
}

TEST(Rotate, ProcessorKeepsAnUndoCopyAndFinishes) {
  TVxBitmap b(4, 3, vx24RGB);
  b.Fill(0x102030);
  TImageProc proc(&b);
  // The attached bitmap and auto-undo are set before turning, so Rotate stores one undo copy under
  // its caption.
  proc.SetAttachedVxBitmap(&b);
  proc.SetAutoUndo(true);
  std::vector<int> seen;
  proc.SetOnProgress([&](void* sender, int per) {
    EXPECT_EQ(sender, &proc);
    seen.push_back(per);
  });
  proc.Rotate(90);
  EXPECT_EQ(b.Width(), 3);
  ASSERT_EQ(proc.UndoCount(), 1);
  // The caption carries the angle with two decimals.
  EXPECT_EQ(proc.GetUndoCaptions(0), "Rotate 90.00");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  // Angle 0 is no operation at all: no undo copy, no notice.
  seen.clear();
  proc.Rotate(0);
  EXPECT_EQ(proc.UndoCount(), 1);
  EXPECT_TRUE(seen.empty());
}

TEST(Rotate, FortyFiveDegreesGrowsTheCanvasAndClearsAlphaInTheCorners) {
  TVxBitmap b(100, 100, vx24RGB);
  b.Fill(0x0000FF);
  b.AlphaChannel()->Fill(255);
  auto proc = TImageProc::CreateFromBitmap(&b);
  proc->SetBackground(0x00FF00);
  proc->Rotate(45);
  // A 100 x 100 square turned by 45 degrees needs 100 cos 45 + 100 sin 45, about 141.4, which
  // gives a 141-pixel canvas on each side.
  ASSERT_EQ(b.Width(), 141);
  ASSERT_EQ(b.Height(), 141);
  ASSERT_TRUE(b.HasAlphaChannel());
  ASSERT_EQ(b.AlphaChannel()->Width(), 141);
  // The four corners fall outside the turned square, so they take the green background with alpha
  // 0.
  for (auto [x, y] : {std::pair{0, 0}, {140, 0}, {0, 140}, {140, 140}}) {
    EXPECT_EQ(b.Pixels_vx24RGB(x, y), (TRGB{0, 255, 0})) << x << "," << y;
    EXPECT_EQ(b.Alpha(x, y), 0) << x << "," << y;
  }
  EXPECT_EQ(b.Pixels_vx24RGB(70, 70), (TRGB{0, 0, 255}));
  EXPECT_EQ(b.Alpha(70, 70), 255);
  EXPECT_EQ(b.Pixels_vx24RGB(70, 1), (TRGB{0, 0, 255}));  // a tip of the turned square
}

// The white background is read as the top grey level of each format: 255 for 8 bits, 65535 for 16
// bits and 1.0 for floats.
TEST(Rotate, GreyImagesTakeTheBackgroundAsAGreyLevel) {
  TVxBitmap g8(10, 10, vx8g), g16(10, 10, vx16g), gf(10, 10, vx32f);
  for (TVxBitmap* b : {&g8, &g16, &gf}) {
    b->Fill(0);
    ASSERT_TRUE(RotatePlain(*b, 0xFFFFFF, nullptr, {}, 30));
  }
  EXPECT_EQ(g8.Pixels_vx8(0, 0), 255);
  EXPECT_EQ(g16.Pixels_vx16g(0, 0), 65535);
  EXPECT_FLOAT_EQ(gf.Pixels_vx32f(0, 0), 1.0f);
  EXPECT_EQ(g8.Pixels_vx8(g8.Width() / 2, g8.Height() / 2), 0);
}

TEST(Rotate, ArbitraryAnglesReportProgressPerRow) {
  TVxBitmap b(30, 20, vx8g);
  b.Fill(9);
  std::vector<int> seen;
  ASSERT_TRUE(RotatePlain(
      b, 0, nullptr, [&](void*, int per) { seen.push_back(per); }, 10));
  ASSERT_FALSE(seen.empty());
  // Progress values must rise strictly from call to call and end at no more than 100.
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GT(seen[i], seen[i - 1]);
  }
  EXPECT_LE(seen.back(), 100);
  // Exact turns report nothing.
  seen.clear();
  ASSERT_TRUE(RotatePlain(
      b, 0, nullptr, [&](void*, int per) { seen.push_back(per); }, 90));
  EXPECT_TRUE(seen.empty());
}

void Random24(TVxBitmap& b, int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  b.Allocate(w, h, vx24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.SetPixels_vx24RGB(x, y, TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    }
  }
}

// Images with different sizes or formats never match; otherwise every pixel is compared through
// Pixels.
bool SameImage(TVxBitmap& a, TVxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) {
    return false;
  }
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (a.Pixels(x, y) != b.Pixels(x, y)) {
        return false;
      }
    }
  }
  return true;
}

TEST(RotateShear, QuarterTurnsEqualTheExactOnes) {
  for (double angle : {-90.0, 90.0, 180.0, 270.0, -270.0}) {
    TVxBitmap a, b;
    Random24(a, 9, 6, 3);
    b.Assign(a);
    ASSERT_TRUE(RotateShearRGB(a, false, nullptr, {}, TRGB{0, 0, 0}, angle));
    // RotatePlain is given non-negative angles, so -90 becomes 270 and -270 becomes 90, while the
    // shear takes the angle as it is.
    ASSERT_TRUE(RotatePlain(b, 0, nullptr, {}, angle < 0 ? angle + 360 : angle));
    EXPECT_TRUE(SameImage(a, b)) << angle;
  }
}

// Sizes from the shear factors, and the turned content where a nearest turn puts it.
TEST(RotateShear, ShearedTurnsMatchTheNearestTurn) {
  // The angles include a negative one, one beyond a quarter turn and a fractional one; the source
  // is a gradient, so a misplaced pixel shows as a colour difference.
  for (double angle : {30.0, -30.0, 120.0, 10.5}) {
    for (bool aa : {false, true}) {
      TVxBitmap src(60, 40, vx24RGB);
      for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
          src.SetPixels_vx24RGB(x, y, TRGB{uint8_t(x * 4), uint8_t(y * 6), 128});
        }
      }
      TVxBitmap sheared, plain;
      sheared.Assign(src);
      plain.Assign(src);
      ASSERT_TRUE(RotateShearRGB(sheared, aa, nullptr, {}, TRGB{0, 0, 0}, angle));
      ASSERT_TRUE(RotatePlain(plain, 0, nullptr, {}, angle));
      // The shears' canvas is a pixel or two larger; compare around the centres.
      int dx = (sheared.Width() - plain.Width()) / 2, dy = (sheared.Height() - plain.Height()) / 2;
      ASSERT_LE(std::abs(dx), 3);
      ASSERT_LE(std::abs(dy), 3);
      int far = 0;
      for (int y = -10; y <= 10; ++y) {
        for (int x = -15; x <= 15; ++x) {
          TRGB p = plain.Pixels_vx24RGB(plain.Width() / 2 + x, plain.Height() / 2 + y);
          TRGB s = sheared.Pixels_vx24RGB(sheared.Width() / 2 + x, sheared.Height() / 2 + y);
          // A pixel counts as far when either of the two compared channels differs beyond its
          // tolerance; at most 20 of the 31 x 21 = 651 compared pixels may be far.
          far += std::abs(p.b - s.b) > 12 || std::abs(p.g - s.g) > 14;
        }
      }
      EXPECT_LE(far, 20) << angle << " aa " << aa;
    }
  }
  // The worked sizes of a 30 degree turn of 60 x 40.
  TVxBitmap b(60, 40, vx24RGB);
  b.Fill(0);
  ASSERT_TRUE(RotateShearRGB(b, false, nullptr, {}, TRGB{0, 0, 0}, 30));
  const double T = std::tan(15 * M_PI / 180), S = std::sin(30 * M_PI / 180);
  // With T about 0.268 and S = 0.5: w1 = Round(71.7) = 72, s1 = 6, h2 = 77, s2 = Round(8.3) = 8
  // and h3 = 65, so the expected canvas is 74 x 65.
  const int64_t w1 = Round(40 * T + 60 + 1), s1 = Round((w1 - 60) * S), h2 = Round(S * w1 + 40 + 1);
  const int64_t s2 = Round(T * (h2 - 40 - s1)), h3 = Round(h2 - 2.0 * s1);
  EXPECT_EQ(b.Height(), h3);
  EXPECT_EQ(b.Width(), Round(T * h3 + w1 + 1 - 2.0 * s2));
}

TEST(RotateShear, AntialiasingMixesOnlyAlongTheEdges) {
  TVxBitmap plainEdge(40, 30, vx24RGB), smooth(40, 30, vx24RGB);
  plainEdge.Fill(0xC8C8C8);
  smooth.Fill(0xC8C8C8);
  ASSERT_TRUE(RotateShearRGB(plainEdge, false, nullptr, {}, TRGB{0, 0, 0}, 20));
  ASSERT_TRUE(RotateShearRGB(smooth, true, nullptr, {}, TRGB{0, 0, 0}, 20));
  // Without antialiasing each pixel is either the black background or the fill of 200; with it,
  // some edge pixels take values in between.
  int mixedPlain = 0, mixedSmooth = 0;
  for (int y = 0; y < smooth.Height(); ++y) {
    for (int x = 0; x < smooth.Width(); ++x) {
      int v = smooth.Pixels_vx24RGB(x, y).r;
      mixedSmooth += v != 0 && v != 200;
      int p = plainEdge.Pixels_vx24RGB(x, y).r;
      mixedPlain += p != 0 && p != 200;
    }
  }
  EXPECT_EQ(mixedPlain, 0);
  EXPECT_GT(mixedSmooth, 0);
  // Uniform areas keep their value exactly: the blend rounds, it does not drift.
  EXPECT_EQ(smooth.Pixels_vx24RGB(smooth.Width() / 2, smooth.Height() / 2).r, 200);
}

// A 16-bit grey image turned by -90 must match the exact 270 turn pixel for pixel and keep its
// format.
TEST(RotateShear, OtherFormatsAreNotReadAsOneBit) {
  // A quarter turn is exact in the image's own format.
  std::mt19937 rng(5);
  TVxBitmap a, b;
  RandomImage(a, 11, 7, vx16g, rng);
  b.Assign(a);
  ASSERT_TRUE(RotateShearRGB(a, false, nullptr, {}, TRGB{0, 0, 0}, -90));
  ASSERT_TRUE(RotatePlain(b, 0, nullptr, {}, 270));
  ASSERT_EQ(a.PixelFormat(), vx16g);
  ASSERT_EQ(a.Width(), 7);
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      ASSERT_EQ(a.Pixels_vx16g(x, y), b.Pixels_vx16g(x, y));
    }
  }
  // Other angles go through 24 bits and come back in the image's format.
  TVxBitmap g(40, 30, vx8g);
  g.Fill(90);
  ASSERT_TRUE(RotateShearRGB(g, false, nullptr, {}, TRGB{0, 0, 0}, 25));
  EXPECT_EQ(g.PixelFormat(), vx8g);
  EXPECT_GT(g.Width(), 40);
  // The grey level 90 survives the trip through 24 bits unchanged at the centre, while the corner
  // takes the black background.
  EXPECT_EQ(g.Pixels_vx8(g.Width() / 2, g.Height() / 2), 90);
  EXPECT_EQ(g.Pixels_vx8(0, 0), 0);
}

TEST(RotateBW, ExactTurnsAndNearestMapping) {
  std::mt19937 rng(11);
  for (double angle : {90.0, -90.0, 270.0, 180.0, -180.0}) {
    TVxBitmap a, b;
    RandomImage(a, 21, 9, vx1g, rng);
    b.Assign(a);
    // Quarter and half turns of a 1-bit image, negative ones included, must equal the exact turns.
    ASSERT_TRUE(RotateBW(a, false, nullptr, {}, angle));
    ASSERT_TRUE(RotatePlain(b, 0, nullptr, {}, angle));
    EXPECT_TRUE(SameImage(a, b)) << angle;
  }
  for (bool white : {false, true}) {
    TVxBitmap bw(40, 20, vx1g);
    bw.Fill(1);
    ASSERT_TRUE(RotateBW(bw, white, nullptr, {}, 30));
    // Sine and cosine are truncated to four decimals, as the expected size formula uses them; a 40
    // x 20 image at 30 degrees gives Trunc(34.64 + 10) = 44 wide and Trunc(20 + 17.32) = 37 high.
    const double c = Trunc(std::cos(-30 * M_PI / 180) * 10000) / 10000.0;
    const double s = Trunc(std::sin(-30 * M_PI / 180) * 10000) / 10000.0;
    EXPECT_EQ(bw.Width(), Trunc(std::fabs(40 * c) + std::fabs(20 * s)));
    EXPECT_EQ(bw.Height(), Trunc(std::fabs(40 * s) + std::fabs(20 * c)));
    // The corner lies outside the turned image, so it shows the background, which is white exactly
    // when the flag is set.
    EXPECT_EQ(bw.Pixels_vx1g(0, 0), white);
    EXPECT_TRUE(bw.Pixels_vx1g(bw.Width() / 2, bw.Height() / 2));
  }
  // Through the shear entry: a 1-bit image goes to the 1-bit routine, white when the background is.
  TVxBitmap bw(40, 20, vx1g);
  bw.Fill(0);
  // A white TRGB background makes the 1-bit corner set, and the image stays 1-bit.
  ASSERT_TRUE(RotateShearRGB(bw, false, nullptr, {}, TRGB{255, 255, 255}, 30));
  EXPECT_TRUE(bw.Pixels_vx1g(0, 0));
  EXPECT_EQ(bw.PixelFormat(), vx1g);
}

TEST(RotateGray, NearestShearAndInterpolatedForms) {
  TVxBitmap n(30, 20, vx8g);
  n.Fill(200);
  // The corner takes the background level 7, and the centre keeps the fill of 200.
  ASSERT_TRUE(RotateNearestGray(n, 7, 30));
  EXPECT_EQ(n.Pixels_vx8(0, 0), 7);
  EXPECT_EQ(n.Pixels_vx8(n.Width() / 2, n.Height() / 2), 200);
  TVxBitmap s(30, 20, vx8g);
  s.Fill(200);
  ASSERT_TRUE(RotateShearGray(s, true, 0, 30));
  EXPECT_EQ(s.Pixels_vx8(0, 0), 0);
  EXPECT_EQ(s.Pixels_vx8(s.Width() / 2, s.Height() / 2), 200);
  TVxBitmap rgb(30, 20, vx24RGB);
  // Each grey routine returns false for a 24-bit image.
  EXPECT_FALSE(RotateNearestGray(rgb, 0, 30));
  EXPECT_FALSE(RotateShearGray(rgb, false, 0, 30));
  EXPECT_FALSE(RotateInterpolatedGray(rgb, 0, vxrBilinear, 30));
}

TEST(RotateInterpolated, BilinearAndBicubicKeepUniformAreasAndCutTheBorder) {
  for (TVxAntialiasMode mode : {vxrBilinear, vxrBicubic}) {
    TVxBitmap b(20, 16, vx24RGB);
    b.Fill(0x646464);
    std::vector<int> seen;
    ASSERT_TRUE(RotateInterpolatedRGB(
        b, 0, mode, nullptr, [&](void*, int p) { seen.push_back(p); }, 30));
    const double a = 30 * M_PI / 180;
    // For 30 degrees: sin(30) * 21 + cos(30) * 25 = 32.15 rounds to 32, and cos(30) * 21 + sin(30)
    // * 25 = 30.69 rounds to 31; less 6 on each side, that gives 26 x 25.
    EXPECT_EQ(b.Width(), Round(std::fabs(std::sin(a) * 21) + std::fabs(std::cos(a) * 25)) - 6);
    EXPECT_EQ(b.Height(), Round(std::fabs(std::cos(a) * 21) + std::fabs(std::sin(a) * 25)) - 6);
    EXPECT_EQ(b.Pixels_vx24RGB(b.Width() / 2, b.Height() / 2), (TRGB{100, 100, 100})) << mode;
    EXPECT_EQ(b.Pixels_vx24RGB(0, 0), (TRGB{0, 0, 0})) << mode;
    EXPECT_FALSE(seen.empty());
    TVxBitmap g(20, 16, vx8g);
    g.Fill(100);
    ASSERT_TRUE(RotateInterpolatedGray(g, 0, mode, 30));
    // The grey form must produce the same width as the RGB form for the same mode and angle.
    EXPECT_EQ(g.Width(), b.Width());
    EXPECT_EQ(g.Pixels_vx8(g.Width() / 2, g.Height() / 2), 100);
  }
}

TEST(RotateEx, RoutesAntialiasedTurnsAndTurnsTheAlphaAlongside) {
  // The engine is installed before any RotateEx call in this test.
  InstallRotationEngine();
  TVxBitmap b(20, 16, vx24RGB);
  b.Fill(0x646464);
  b.AlphaChannel()->Fill(255);
  // The antialiased bilinear turn also turns the alpha channel: it matches the new size, and the
  // corner outside the image is transparent.
  ASSERT_TRUE(b.RotateEx(30, true, vxrBilinear, 0));
  EXPECT_EQ(b.AlphaChannel()->Width(), b.Width());
  EXPECT_EQ(b.AlphaChannel()->Height(), b.Height());
  EXPECT_EQ(b.Alpha(0, 0), 0);
  TVxBitmap c(20, 16, vx24RGB);
  c.Fill(0x646464);
  c.AlphaChannel()->Fill(255);
  // The shear path keeps the alpha channel the same size as the image and leaves the interior
  // opaque.
  ASSERT_TRUE(c.RotateEx(30, true, vxrFast, 0));  // shears
  EXPECT_EQ(c.AlphaChannel()->Width(), c.Width());
  EXPECT_EQ(c.Alpha(c.Width() / 2, c.Height() / 2), 255);
  // A quarter turn keeps a full alpha channel full.
  TVxBitmap d(5, 3, vx24RGB);
  d.AlphaChannel()->Fill(255);
  ASSERT_TRUE(d.RotateEx(90, false, vxrFast, 0));
  // After a quarter turn every alpha value is still 255.
  EXPECT_TRUE(d.AlphaChannel()->Full());
}

}  // namespace
