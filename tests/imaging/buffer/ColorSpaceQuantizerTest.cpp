// Colour quantiser: exact colours, palettes and grey ramps, both methods on a photo-like image, and the
// bounds a writer relies on (at most N colours, indexes inside the palette).
#include "imaging/buffer/ColorSpaceQuantizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "tests/support/TempHome.h"

namespace vx {
namespace {

TRGB& At(TVxBitmap& bmp, int x, int y) {
  return reinterpret_cast<TRGB*>(bmp.GetScanLine(y))[x];
}

// 20 x 10 pixels of 200 distinct colours.
void Fill200(TVxBitmap& bmp) {
  ASSERT_TRUE(bmp.Allocate(20, 10, vx24RGB));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      int i = y * 20 + x;
      At(bmp, x, y) = TRGB{uint8_t(i * 37 % 256), uint8_t(i), uint8_t(255 - i)};
    }
  }
}

// Reads the 8-bit PPM a tool writes to its standard output.
void ReadPpm(const std::initializer_list<std::string>& tool, TVxBitmap& bmp) {
  std::string ppm;
  ASSERT_EQ(vxtest::RunTool(tool, &ppm), 0);
  std::istringstream in(ppm);
  std::string magic;
  int w, h, maxval;
  in >> magic >> w >> h >> maxval;
  in.get();
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(maxval, 255);
  ASSERT_TRUE(bmp.Allocate(w, h, vx24RGB));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      char rgb[3];
      in.read(rgb, 3);
      At(bmp, x, y) = TRGB{uint8_t(rgb[2]), uint8_t(rgb[1]), uint8_t(rgb[0])};
    }
  }
}

// A photo-like image: ImageMagick's seeded plasma, blurred; with Colors, ImageMagick's own reduction of it.
void Plasma(TVxBitmap& bmp, int colors = 0) {
  if (colors == 0) {
    ReadPpm({"/usr/bin/convert", "-seed", "7", "-size", "160x120", "plasma:fractal", "-blur", "0x1", "-depth",
             "8", "ppm:-"},
            bmp);
  } else {
    ReadPpm({"/usr/bin/convert", "-seed", "7", "-size", "160x120", "plasma:fractal", "-blur", "0x1",
             "+dither", "-colors", std::to_string(colors), "-depth", "8", "ppm:-"},
            bmp);
  }
}

class Algorithm {
 public:
  explicit Algorithm(int a) { GetGlobalSettings().SetColorReductionAlgorithm(a); }
  ~Algorithm() { GetGlobalSettings().SetColorReductionAlgorithm(-1); }
};

TEST(ColorSpaceQuantizer, ExactColoursWhenTheyFit) {
  TVxBitmap bmp;
  Fill200(bmp);
  std::vector<TRGB> map(256);
  TVxQuantizer q(bmp, 256, map);
  EXPECT_EQ(q.ColorCount(), 200);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 20; ++x) {
      int i = y * 20 + x;
      EXPECT_EQ(map[i], At(bmp, x, y));
      EXPECT_EQ(q.GetRGBIndex(At(bmp, x, y)), i);
    }
  }
  // A colour the image does not have maps to the nearest kept one, never outside the palette.
  TRGB near = At(bmp, 3, 4);
  near.g ^= 1;
  EXPECT_EQ(q.GetRGBIndex(near), 4 * 20 + 3);
}

TEST(ColorSpaceQuantizer, MethodFollowsTheColourCount) {
  TVxBitmap bmp;
  Fill200(bmp);
  std::vector<TRGB> map(256);
  TVxQuantizer neu(bmp, 128, map);
  EXPECT_EQ(neu.Method(), 0);
  TVxQuantizer hist(bmp, 64, map);
  EXPECT_EQ(hist.Method(), 1);
  Algorithm forced(1);
  TVxQuantizer forcedHist(bmp, 200 - 1, map);
  EXPECT_EQ(forcedHist.Method(), 1);
  // Both on an image under 503 pixels: the sampling walk wraps inside the image.
  for (const TVxQuantizer* q : {&neu, &hist, &forcedHist}) {
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) {
        int i = q->GetRGBIndex(At(bmp, x, y));
        ASSERT_GE(i, 0);
        ASSERT_LT(i, q->ColorCount());
      }
    }
  }
}

TEST(ColorSpaceQuantizer, GreyImagesGetTheRampAndPalettesTheirOwn) {
  TVxBitmap grey;
  ASSERT_TRUE(grey.Allocate(8, 2, vx8g));
  std::vector<TRGB> map(16, TRGB{1, 2, 3});
  TVxQuantizer q(grey, 16, map);
  for (int i = 0; i < 16; ++i) {
    // From black to white in equal steps: 0, 17, ... 255.
    EXPECT_EQ(map[i], (TRGB{uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i)}));
  }
  // 15 goes to 17, not to black; 8 is still nearer black and 9 nearer 17.
  for (const auto& [v, index] : {std::pair{0, 0}, std::pair{8, 0}, std::pair{9, 1}, std::pair{15, 1},
                                 std::pair{16, 1}, std::pair{200, 12}, std::pair{255, 15}}) {
    EXPECT_EQ(q.GetRGBIndex(TRGB{uint8_t(v), uint8_t(v), uint8_t(v)}), index) << v;
  }
  // A grey 24-bit image is grey too.
  TVxBitmap rgbGrey;
  ASSERT_TRUE(rgbGrey.Allocate(4, 4, vx24RGB));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      uint8_t v = uint8_t(x * 60 + y);
      At(rgbGrey, x, y) = TRGB{v, v, v};
    }
  }
  // Two, three and four bits' worth of entries (three when one is kept for transparency) end at white.
  for (const auto& [n, second] : {std::pair{4, 85}, std::pair{3, 127}, std::pair{2, 255}}) {
    TVxQuantizer ramp(rgbGrey, n, map);
    EXPECT_EQ(map[0], (TRGB{0, 0, 0})) << n;
    EXPECT_EQ(map[1], (TRGB{uint8_t(second), uint8_t(second), uint8_t(second)})) << n;
    EXPECT_EQ(map[static_cast<size_t>(n) - 1], (TRGB{255, 255, 255})) << n;
    EXPECT_EQ(ramp.GetRGBIndex(TRGB{255, 255, 255}), n - 1) << n;
  }
  // Every value goes to a ramp entry no other entry is nearer to (with 4 entries 63 is 85's).
  for (int n : {2, 3, 4, 5, 16, 255, 256}) {
    std::vector<TRGB> ramp(static_cast<size_t>(n));
    TVxQuantizer rq(rgbGrey, n, ramp);
    for (int v = 0; v < 256; ++v) {
      const int got = rq.GetRGBIndex(TRGB{uint8_t(v), uint8_t(v), uint8_t(v)});
      ASSERT_GE(got, 0);
      ASSERT_LT(got, n);
      for (const TRGB& other : ramp) {
        ASSERT_LE(std::abs(ramp[static_cast<size_t>(got)].r - v), std::abs(other.r - v))
            << n << " entries, value " << v << " went to " << int(ramp[static_cast<size_t>(got)].r);
      }
    }
  }

  TVxBitmap pal;
  ASSERT_TRUE(pal.Allocate(4, 4, vx8p));
  for (int i = 0; i < 256; ++i) {
    pal.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  }
  std::vector<TRGB> first(8);
  TVxQuantizer pq(pal, 8, first);
  EXPECT_EQ(first[7], pal.GetPalette(7));
  EXPECT_EQ(pq.GetRGBIndex(pal.GetPalette(5)), 5);
  // An entry beyond the first N, or no entry at all, still gives an index inside the palette handed out.
  EXPECT_LT(pq.GetRGBIndex(pal.GetPalette(200)), 8);
  EXPECT_LT(pq.GetRGBIndex(TRGB{1, 1, 250}), 8);
}

TEST(ColorSpaceQuantizer, CountsOutOfRangeAndEmptyImages) {
  TVxBitmap bmp;
  Fill200(bmp);
  std::vector<TRGB> map(300, TRGB{9, 9, 9});
  TVxQuantizer few(bmp, 0, map);  // clamped to one colour
  EXPECT_EQ(few.ColorCount(), 1);
  EXPECT_EQ(few.GetRGBIndex(At(bmp, 5, 5)), 0);
  TVxQuantizer many(bmp, 1000, map);  // clamped to 256: all 200 colours fit
  EXPECT_EQ(many.ColorCount(), 200);
  EXPECT_EQ(map[250], (TRGB{9, 9, 9}));
  // A short colour map is never written past its end.
  std::vector<TRGB> shortMap(3);
  TVxQuantizer clipped(bmp, 64, std::span<TRGB>(shortMap));
  EXPECT_GT(clipped.ColorCount(), 3);

  TVxBitmap empty;
  TVxQuantizer none(empty, 16, map);
  EXPECT_GE(none.GetRGBIndex(TRGB{1, 2, 3}), 0);
  EXPECT_LT(none.GetRGBIndex(TRGB{1, 2, 3}), 16);
}

TEST(ColorSpaceQuantizer, SamplingFactor) {
  EXPECT_EQ(NeuQuantSamplingFactor(1500, -1), 1);
  EXPECT_EQ(NeuQuantSamplingFactor(1000000, -1), 30);
  EXPECT_EQ(NeuQuantSamplingFactor(150000, -1), 15);
  EXPECT_EQ(NeuQuantSamplingFactor(10, 100), 1);
  EXPECT_EQ(NeuQuantSamplingFactor(10, 0), 30);
  EXPECT_EQ(NeuQuantSamplingFactor(10, 50), 15);
}

TEST(ColorSpaceQuantizer, PhotoLikeImageStaysCloseWithAtMostNColours) {
  TVxBitmap bmp;
  Plasma(bmp);
  // ImageMagick's reduction of the same image (no dithering) sets the bar.
  double reference[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    TVxBitmap im;
    Plasma(im, k == 0 ? 256 : 16);
    for (int y = 0; y < bmp.Height(); ++y) {
      for (int x = 0; x < bmp.Width(); ++x) {
        TRGB a = At(bmp, x, y);
        TRGB b = At(im, x, y);
        reference[k] += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    }
    reference[k] /= 3.0 * bmp.Width() * bmp.Height();
  }
  struct Case {
    int algorithm, n;
    double bound;  // mean absolute error per channel, in levels
  };
  for (Case c : {Case{0, 256, 1.5 * reference[0]}, Case{1, 256, 1.5 * reference[0]},
                 Case{0, 16, 1.25 * reference[1]}, Case{1, 16, 1.25 * reference[1]}}) {
    Algorithm algorithm(c.algorithm);
    std::vector<TRGB> map(c.n);
    TVxQuantizer q(bmp, c.n, map);
    EXPECT_EQ(q.Method(), c.algorithm);
    EXPECT_LE(q.ColorCount(), c.n);
    std::set<int> used;
    double error = 0;
    for (int y = 0; y < bmp.Height(); ++y) {
      for (int x = 0; x < bmp.Width(); ++x) {
        TRGB p = At(bmp, x, y);
        int i = q.GetRGBIndex(p);
        ASSERT_GE(i, 0);
        ASSERT_LT(i, q.ColorCount());
        used.insert(i);
        error += std::abs(p.r - map[i].r) + std::abs(p.g - map[i].g) + std::abs(p.b - map[i].b);
      }
    }
    error /= 3.0 * bmp.Width() * bmp.Height();
    RecordProperty("mean_error_" + std::to_string(c.algorithm) + "_" + std::to_string(c.n),
                   std::to_string(error));
    std::cout << "method " << c.algorithm << ", " << c.n << " colours: " << used.size()
              << " used, mean error " << error << " (bound " << c.bound << ")\n";
    EXPECT_LT(error, c.bound);
    EXPECT_GT(used.size(), size_t(c.n / 2));
  }
}

TEST(ColorSpaceQuantizer, OneColourCellYieldsOnePaletteColour) {
  // Two colours in the same 5-bit cell, asked for one: the only box has nothing to split.
  Algorithm algorithm(1);
  TVxBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(2, 1, vx24RGB));
  At(bmp, 0, 0) = TRGB{80, 81, 82};
  At(bmp, 1, 0) = TRGB{81, 81, 82};
  std::vector<TRGB> map(4, TRGB{1, 1, 1});
  TVxQuantizer q(bmp, 1, map);
  EXPECT_EQ(q.Method(), 1);
  EXPECT_EQ(q.ColorCount(), 1);
  EXPECT_EQ(map[0], (TRGB{80, 80, 80}));  // the cell's level 10 times 8
  EXPECT_EQ(map[1], (TRGB{1, 1, 1}));
}

}  // namespace
}  // namespace vx
