// The 44 blend operations against values worked out by hand from their formulas, and the HSL ones against
// Python.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/operations/render/BlendOperations.h"
#include "imaging/operations/render/Render.h"
#include "tests/support/TempHome.h"

namespace {

using namespace vx;

struct Rgb {
  int r, g, b;
};

struct OpCase {
  TVxRenderOperation op;
  Rgb result;    // the operation's own result
  Rgb rendered;  // drawn 1:1 at the triple's opacity
};

struct Triple {
  Rgb s, d;
  double opacity;
  int row;
  std::vector<OpCase> ops;
};

TRGB ToTRGB(Rgb c) {
  return TRGB{static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r)};
}

bool IsHsl(TVxRenderOperation op) {
  return op == vxlHue || op == vxlSaturation || op == vxlColor || op == vxlLuminosity;
}

// Worked out from the formulas: per-channel integer arithmetic, Clamp, shr, div; rendered results are
// d + floor (Trunc (opacity x 255) x (result - d) / 256).
const std::vector<Triple>& Triples() {
  static const std::vector<Triple> t = {
      {{200, 100, 30},
       {60, 180, 240},
       1.0,
       0,
       {
           {vxlNormal, {200, 100, 30}, {200, 100, 30}},
           {vxlAdd, {255, 255, 255}, {255, 255, 255}},
           {vxlSub, {140, 80, 210}, {140, 80, 210}},
           {vxlDiv, {0, 1, 8}, {0, 1, 8}},
           {vxlMul, {46, 70, 28}, {46, 70, 28}},
           {vxlOR, {252, 244, 254}, {252, 244, 254}},
           {vxlAND, {8, 36, 16}, {8, 36, 16}},
           {vxlXOR, {244, 208, 238}, {244, 208, 238}},
           {vxlMAX, {200, 180, 240}, {200, 180, 240}},
           {vxlMIN, {60, 100, 30}, {60, 100, 30}},
           {vxlAverage, {130, 140, 135}, {130, 140, 135}},
           {vxlScreen, {212, 209, 241}, {212, 209, 241}},
           {vxlNegation, {250, 230, 240}, {250, 230, 240}},
           {vxlExclusion, {167, 140, 214}, {167, 140, 214}},
           {vxlOverlay, {93, 165, 229}, {93, 165, 229}},
           {vxlHardLight, {172, 140, 56}, {172, 140, 56}},
           {vxlSoftLight, {96, 168, 229}, {96, 168, 229}},
           {vxlXFader, {85, 168, 228}, {85, 168, 228}},
           {vxlColorEdge, {255, 255, 255}, {255, 255, 255}},
           {vxlColorBurn, {6, 63, 127}, {6, 63, 127}},
           {vxlInverseColorDodge, {255, 255, 255}, {255, 255, 255}},
           {vxlInverseColorBurn, {21, 35, 15}, {21, 35, 15}},
           {vxlSoftDodge, {138, 145, 135}, {138, 145, 135}},
           {vxlSoftBurn, {131, 159, 191}, {131, 159, 191}},
           {vxlReflect, {65, 209, 255}, {65, 209, 255}},
           {vxlGlow, {205, 133, 60}, {205, 133, 60}},
           {vxlFreeze, {65, 199, 248}, {65, 199, 248}},
           {vxlEat, {205, 122, 45}, {205, 122, 45}},
           {vxlSubtractive, {4, 24, 14}, {4, 24, 14}},
           {vxlInterpolation, {131, 146, 131}, {131, 146, 131}},
           {vxlStamp, {204, 124, 44}, {204, 124, 44}},
           {vxlRed, {200, 180, 240}, {200, 180, 240}},
           {vxlGreen, {60, 100, 240}, {60, 100, 240}},
           {vxlBlue, {60, 180, 30}, {60, 180, 30}},
           {vxlHue, {240, 134, 60}, {240, 134, 60}},
           {vxlSaturation, {72, 176, 228}, {72, 176, 228}},
           {vxlColor, {228, 136, 72}, {228, 136, 72}},
           {vxlLuminosity, {16, 148, 214}, {16, 148, 214}},
           {vxlStereoBW, {159, 115, 115}, {159, 115, 115}},
           {vxlStereoColor, {60, 100, 30}, {60, 100, 30}},
           {vxlStereoColorDubois, {142, 136, 5}, {142, 136, 5}},
           {vxlStereoEven, {200, 100, 30}, {200, 100, 30}},
           {vxlStereoOdd, {60, 180, 240}, {60, 180, 240}},
           {vxlLuminosity2, {29, 150, 209}, {29, 150, 209}},
       }},
      {{0, 128, 255},
       {255, 127, 1},
       0.5,
       1,
       {
           {vxlNormal, {0, 128, 255}, {128, 127, 127}},
           {vxlAdd, {255, 255, 255}, {255, 190, 127}},
           {vxlSub, {255, 1, 254}, {255, 64, 126}},
           {vxlDiv, {255, 0, 0}, {255, 63, 0}},
           {vxlMul, {0, 63, 0}, {128, 95, 0}},
           {vxlOR, {255, 255, 255}, {255, 190, 127}},
           {vxlAND, {0, 0, 1}, {128, 63, 1}},
           {vxlXOR, {255, 255, 254}, {255, 190, 126}},
           {vxlMAX, {255, 128, 255}, {255, 127, 127}},
           {vxlMIN, {0, 127, 1}, {128, 127, 1}},
           {vxlAverage, {127, 127, 128}, {191, 127, 64}},
           {vxlScreen, {255, 191, 255}, {255, 158, 127}},
           {vxlNegation, {255, 255, 254}, {255, 190, 126}},
           {vxlExclusion, {255, 128, 255}, {255, 127, 127}},
           {vxlOverlay, {255, 127, 1}, {255, 127, 1}},
           {vxlHardLight, {0, 128, 255}, {128, 127, 127}},
           {vxlSoftLight, {255, 127, 15}, {255, 127, 7}},
           {vxlXFader, {254, 126, 0}, {254, 126, 0}},
           {vxlColorEdge, {255, 255, 255}, {255, 190, 127}},
           {vxlColorBurn, {0, 0, 1}, {128, 63, 1}},
           {vxlInverseColorDodge, {255, 255, 255}, {255, 190, 127}},
           {vxlInverseColorBurn, {0, 0, 255}, {128, 63, 127}},
           {vxlSoftDodge, {128, 128, 255}, {191, 127, 127}},
           {vxlSoftBurn, {255, 128, 128}, {255, 127, 64}},
           {vxlReflect, {255, 127, 255}, {255, 127, 127}},
           {vxlGlow, {255, 128, 255}, {255, 127, 127}},
           {vxlFreeze, {0, 127, 2}, {128, 127, 1}},
           {vxlEat, {0, 128, 255}, {128, 127, 127}},
           {vxlSubtractive, {0, 0, 0}, {128, 63, 0}},
           {vxlInterpolation, {128, 128, 128}, {191, 127, 64}},
           {vxlStamp, {0, 127, 255}, {128, 127, 127}},
           {vxlRed, {0, 127, 1}, {128, 127, 1}},
           {vxlGreen, {255, 128, 1}, {255, 127, 1}},
           {vxlBlue, {255, 127, 255}, {255, 127, 127}},
           {vxlHue, {1, 128, 255}, {128, 127, 127}},
           {vxlSaturation, {255, 127, 1}, {255, 127, 1}},
           {vxlColor, {1, 128, 255}, {128, 127, 127}},
           {vxlLuminosity, {255, 126, 0}, {255, 126, 0}},
           {vxlStereoBW, {143, 111, 111}, {199, 119, 55}},
           {vxlStereoColor, {255, 128, 255}, {255, 127, 127}},
           {vxlStereoColorDubois, {168, 74, 255}, {211, 100, 127}},
           {vxlStereoEven, {255, 127, 1}, {255, 127, 1}},
           {vxlStereoOdd, {0, 128, 255}, {128, 127, 127}},
           {vxlLuminosity2, {207, 80, 0}, {231, 103, 0}},
       }},
      {{90, 90, 90},
       {10, 250, 128},
       0.25,
       0,
       {
           {vxlNormal, {90, 90, 90}, {29, 210, 118}},
           {vxlAdd, {100, 255, 218}, {32, 251, 150}},
           {vxlSub, {80, 160, 38}, {27, 227, 105}},
           {vxlDiv, {0, 2, 1}, {7, 188, 96}},
           {vxlMul, {3, 87, 45}, {8, 209, 107}},
           {vxlOR, {90, 250, 218}, {29, 250, 150}},
           {vxlAND, {10, 90, 0}, {10, 210, 96}},
           {vxlXOR, {80, 160, 218}, {27, 227, 150}},
           {vxlMAX, {90, 250, 128}, {29, 250, 128}},
           {vxlMIN, {10, 90, 90}, {10, 210, 118}},
           {vxlAverage, {50, 170, 109}, {19, 230, 123}},
           {vxlScreen, {96, 251, 172}, {31, 250, 138}},
           {vxlNegation, {100, 170, 218}, {32, 230, 150}},
           {vxlExclusion, {93, 165, 128}, {30, 229, 128}},
           {vxlOverlay, {7, 249, 92}, {9, 249, 119}},
           {vxlHardLight, {7, 175, 90}, {9, 231, 118}},
           {vxlSoftLight, {7, 248, 109}, {9, 249, 123}},
           {vxlXFader, {6, 248, 109}, {9, 249, 123}},
           {vxlColorEdge, {15, 255, 198}, {11, 251, 145}},
           {vxlColorBurn, {0, 241, 0}, {7, 247, 96}},
           {vxlInverseColorDodge, {94, 255, 181}, {30, 251, 141}},
           {vxlInverseColorBurn, {0, 87, 0}, {7, 209, 96}},
           {vxlSoftDodge, {7, 171, 99}, {9, 230, 120}},
           {vxlSoftBurn, {47, 248, 90}, {19, 249, 118}},
           {vxlReflect, {0, 255, 99}, {7, 251, 120}},
           {vxlGlow, {33, 255, 63}, {15, 251, 112}},
           {vxlFreeze, {0, 255, 76}, {7, 251, 115}},
           {vxlEat, {0, 147, 43}, {7, 224, 107}},
           {vxlSubtractive, {0, 84, 0}, {7, 209, 96}},
           {vxlInterpolation, {35, 163, 99}, {16, 228, 120}},
           {vxlStamp, {0, 174, 52}, {7, 231, 109}},
           {vxlRed, {90, 250, 128}, {29, 250, 128}},
           {vxlGreen, {10, 90, 128}, {10, 210, 128}},
           {vxlBlue, {10, 250, 90}, {10, 250, 118}},
           {vxlHue, {250, 10, 10}, {69, 190, 98}},
           {vxlSaturation, {130, 130, 130}, {39, 220, 128}},
           {vxlColor, {130, 130, 130}, {39, 220, 128}},
           {vxlLuminosity, {4, 176, 89}, {8, 231, 118}},
           {vxlStereoBW, {189, 90, 90}, {54, 210, 118}},
           {vxlStereoColor, {10, 90, 90}, {10, 210, 118}},
           {vxlStereoColorDubois, {140, 87, 88}, {41, 209, 118}},
           {vxlStereoEven, {90, 90, 90}, {29, 210, 118}},
           {vxlStereoOdd, {10, 250, 128}, {10, 250, 128}},
           {vxlLuminosity2, {0, 176, 52}, {7, 231, 109}},
       }},
  };
  return t;
}

void ExpectNear(TRGB got, Rgb want, int tolerance, const std::string& what) {
  EXPECT_LE(std::abs(got.r - want.r), tolerance) << what << " red " << int(got.r) << " want " << want.r;
  EXPECT_LE(std::abs(got.g - want.g), tolerance) << what << " green " << int(got.g) << " want " << want.g;
  EXPECT_LE(std::abs(got.b - want.b), tolerance) << what << " blue " << int(got.b) << " want " << want.b;
}

// For each triple, every operation is checked twice: once through ApplyRenderOperation on a single
// destination pixel, then drawn through RenderToTVxBitmapEx, with both results compared against
// the table.
TEST(BlendOperations, EveryOperationOverChosenTriples) {
  for (const Triple& t : Triples()) {
    // Each triple must list exactly kRenderOperationCount cases, so adding an operation to the
    // enumeration fails here until every triple gains an entry for it.
    ASSERT_EQ(t.ops.size(), static_cast<size_t>(kRenderOperationCount));
    for (size_t i = 0; i < t.ops.size(); ++i) {
      const OpCase& c = t.ops[i];
      // Each case's position must equal its operation's ordinal, which keeps the table in
      // enumeration order with no gaps or repeats. The HSL check further down relies on this,
      // because it needs vxlHue to vxlLuminosity to be consecutive.
      ASSERT_EQ(static_cast<int>(c.op), static_cast<int>(i)) << "ordinal order";
      const int tolerance = IsHsl(c.op) ? 1 : 0;
      const std::string what = "op " + std::to_string(i) + " opacity " + std::to_string(t.opacity);
      TRGB d = ToTRGB(t.d);
      // The destination is changed in place. The row argument matters for the stereo even and odd
      // operations: on row 0 even gives the source and odd gives the destination, and on row 1 the
      // other way round, as the first two triples show.
      ApplyRenderOperation(ToTRGB(t.s), d, c.op, t.row);
      ExpectNear(d, c.result, tolerance, what);

      // The same through the renderer, on the triple's destination row.
      TVxBitmap src(1, 1, vx24RGB), dst(1, 2, vx24RGB);
      // A 1 x 1 source goes onto a two-row destination. Drawing on t.row leaves the other row free
      // to prove that nothing spills outside the target pixel.
      src.SetPixels_vx24RGB(0, 0, ToTRGB(t.s));
      dst.SetPixels_vx24RGB(0, 0, ToTRGB(t.d));
      dst.SetPixels_vx24RGB(0, 1, ToTRGB(t.d));
      // The call draws onto destination (0, t.row) at 1 x 1 from source (0, 0) at 1 x 1, with
      // transparency 255 and rfNone, so only the operation and the opacity shape the blend.
      RenderToTVxBitmapEx(src, dst, 0, t.row, 1, 1, 0, 0, 1, 1, 255, rfNone, c.op, t.opacity);
      ExpectNear(dst.Pixels_vx24RGB(0, t.row), c.rendered, tolerance, what + " rendered");
      // The untouched row must still equal the destination exactly, whatever the tolerance for the
      // operation.
      ExpectNear(dst.Pixels_vx24RGB(0, 1 - t.row), t.d, 0, what + " other row");
    }
  }
}

TEST(BlendOperations, EdgeCasesOfTheFormulas) {
  // Division by a zero source divides by one; screen with white is white; stamp and subtractive clamp.
  TRGB d{7, 100, 255};
  // Every source channel is zero, so each channel hits the zero-divisor rule that the comment
  // above describes.
  ApplyRenderOperation(TRGB{0, 0, 0}, d, vxlDiv, 0);
  EXPECT_EQ(d, (TRGB{7, 100, 255}));
  // The values include both ends of the range, so screen over a white source must give 255 for
  // black, white and the values just inside them.
  for (int v : {0, 1, 128, 254, 255}) {
    TRGB s{255, 255, 255};
    TRGB x{uint8_t(v), uint8_t(v), uint8_t(v)};
    ApplyRenderOperation(s, x, vxlScreen, 0);
    EXPECT_EQ(x, (TRGB{255, 255, 255})) << v;
  }
  // TRGB brace order is blue, green, red, so this pixel is blue 255, green 0, red 10.
  TRGB a{255, 0, 10};
  // Source and destination are the same here. Blue stays at the 255 ceiling, while green 0 and red
  // 10 both end at the 0 floor.
  ApplyRenderOperation(TRGB{255, 0, 10}, a, vxlStamp, 0);
  EXPECT_EQ(a, (TRGB{255, 0, 0}));
  // The interpolation table runs from 0 to 128 along a half cosine.
  const int* table = InterpolationTable();
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[255], 128);
  // Example: 128 / 255 is 0.00196 past one half, so the cosine is about -0.00616. That gives 64 +
  // 0.394, which rounds to 64.
  EXPECT_EQ(table[128], static_cast<int>(std::nearbyint(64 - 64 * std::cos(M_PI * 128 / 255))));
  // The table must never fall from one entry to the next across the whole range.
  for (int i = 1; i < 256; ++i) {
    EXPECT_LE(table[i - 1], table[i]);
  }
  // An ordinal outside the enumeration changes nothing.
  TRGB u{1, 2, 3};
  // This ordinal is one past the last operation.
  ApplyRenderOperation(TRGB{9, 9, 9}, u, static_cast<TVxRenderOperation>(kRenderOperationCount), 0);
  EXPECT_EQ(u, (TRGB{1, 2, 3}));
}

// Fill takes a colour value with red in the low byte. The source is therefore pure red and the
// destination pure blue.
TEST(BlendOperations, StereoEvenOnTwoRowsChangesRowZeroOnly) {
  TVxBitmap src(3, 2, vx24RGB), dst(3, 2, vx24RGB);
  src.Fill(0x0000FF);
  dst.Fill(0xFF0000);
  RenderToTVxBitmapEx(src, dst, 0, 0, 3, 2, 0, 0, 3, 2, 255, rfNone, vxlStereoEven, 1.0);
  // Row 0 took the red source. Row 1 kept its blue, even though the source covers both rows.
  EXPECT_EQ(dst.Pixels_vx24RGB(1, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(dst.Pixels_vx24RGB(1, 1), (TRGB{255, 0, 0}));
}

// Many random pairs through the four HSL operations, checked by Python's colorsys.
TEST(BlendOperations, HslOperationsAgreeWithColorsys) {
  vxtest::TempDir dir;
  // The fixed seed gives the same 400 pairs on every run, so a failure can be repeated.
  std::mt19937 rng(20261212);
  std::ostringstream text;
  const TVxRenderOperation ops[] = {vxlHue, vxlSaturation, vxlColor, vxlLuminosity};
  for (int i = 0; i < 400; ++i) {
    // The uint8_t conversion keeps only the low 8 bits of each 32-bit draw.
    TRGB s{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    TRGB d{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    // Every tenth source is forced to grey, which exercises the case where the source carries no
    // hue or saturation to transfer.
    if (i % 10 == 0) {
      s = TRGB{s.g, s.g, s.g};  // grey sources have neither hue nor saturation
    }
    for (TVxRenderOperation op : ops) {
      TRGB out = d;
      ApplyRenderOperation(s, out, op, 0);
      // The expression op - vxlHue gives k from 0 to 3, and the script's tuple list uses the same
      // order. Each line holds ten integers: k, then the source, destination and result channels,
      // each in red, green, blue order.
      text << op - vxlHue << ' ' << int(s.r) << ' ' << int(s.g) << ' ' << int(s.b) << ' ' << int(d.r) << ' '
           << int(d.g) << ' ' << int(d.b) << ' ' << int(out.r) << ' ' << int(out.g) << ' ' << int(out.b)
           << '\n';
    }
  }
  const auto data = dir.Path() / "hsl.txt";
  vxtest::WriteFile(data, text.str());
  const auto script = dir.Path() / "check.py";
  // colorsys works in (h, l, s) order. For each k the script builds the expected colour: hue takes
  // the source hue, saturation the source saturation, color both, and luminosity the source
  // lightness. Every other component comes from the destination. The result is rounded back to 0
  // to 255, and the largest channel difference is reported.
  vxtest::WriteFile(script, R"(import colorsys, sys
worst = 0
count = 0
for line in open(sys.argv[1]):
    k, sr, sg, sb, dr, dg, db, r, g, b = map(int, line.split())
    sh, sl, ss = colorsys.rgb_to_hls(sr / 255, sg / 255, sb / 255)
    dh, dl, ds = colorsys.rgb_to_hls(dr / 255, dg / 255, db / 255)
    h, s, l = [(sh, ds, dl), (dh, ss, dl), (sh, ss, dl), (dh, ds, sl)][k]
    want = [round(v * 255) for v in colorsys.hls_to_rgb(h, l, s)]
    worst = max(worst, abs(want[0] - r), abs(want[1] - g), abs(want[2] - b))
    count += 1
print(count, worst)
)");
  std::string output;
  // RunTool must return exit status 0, which needs python3 at that exact path. The script's
  // printed line comes back in output.
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/python3", script.string(), data.string()}, &output), 0);
  std::istringstream in(output);
  // worst starts above the limit and count at zero, so output that is empty or cannot be read
  // fails both checks below.
  int count = 0, worst = 99;
  in >> count >> worst;
  // 400 pairs times 4 operations gives 1600 lines.
  EXPECT_EQ(count, 1600);
  EXPECT_LE(worst, 1);
}

}  // namespace
