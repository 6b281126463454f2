// The kernel filters against Pillow's resize of the same photo-like pixels, enlarging and shrinking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/operations/resample/Resample.h"
#include "tests/support/TempHome.h"

namespace {

using namespace vx;

// Pillow places target pixel i at i * (Src - 1) / (Dst - 1) through a box; the image is padded so the
// box may reach past the edges, where the two differ anyway (Pillow clips the window, we mirror it).
const char* kPillowScript = R"(
import sys
import numpy as np
from PIL import Image
src, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
a = np.frombuffer(open(src, 'rb').read(), dtype=np.uint8).reshape(h, w, 3)
P = 64
im = Image.fromarray(np.pad(a, ((P, P), (P, P), (0, 0)), mode='edge'), 'RGB')
args = sys.argv[4:]
for k in range(0, len(args), 4):
    dw, dh, f, out = int(args[k]), int(args[k + 1]), args[k + 2], args[k + 3]
    rx = (w - 1) / (dw - 1)
    ry = (h - 1) / (dh - 1)
    x0 = P + 0.5 * (1 - rx)
    y0 = P + 0.5 * (1 - ry)
    r = im.resize((dw, dh), getattr(Image.Resampling, f), box=(x0, y0, x0 + dw * rx, y0 + dh * ry))
    open(out, 'wb').write(r.tobytes())
)";

// One Pillow comparison. It holds the target size, our filter, and the name of the
// `Image.Resampling` member the script looks up with `getattr`.
struct Job {
  int w, h;
  TResampleFilter filter;
  const char* pillowName;
};

// Target pixels whose source window stays inside the image on that axis.
bool Interior(int i, int src, int dst, double support) {
  // Step in source pixels per target pixel, matching the script's `rx`. For example, 160 to 61
  // gives 159 / 60 = 2.65.
  double r = static_cast<double>(src - 1) / (dst - 1);
  double c = i * r;
  // When shrinking, the kernel support widens by the step, and one extra pixel is kept as a
  // margin. Lanczos3 at 160 to 61 gives 3 * 2.65 + 1 = 8.95, so column 3 (centre 7.95) is skipped
  // and column 4 (centre 10.6) is kept.
  double reach = support * std::max(r, 1.0) + 1.0;
  // Only windows that lie inside 0 to src - 1 are compared, because the two tools treat edges
  // differently.
  return c - reach >= 0.0 && c + reach <= src - 1;
}

TEST(ResamplePillow, KernelFiltersAgreeWithinTwoLevels) {
  vxtest::TempDir dir;
  const int W = 160, H = 120;
  std::string src = (dir.Path() / "src.rgb").string();
  // Makes a fixed-seed blurred plasma picture of 8-bit RGB triples, so every run compares the same
  // pixels.
  ASSERT_EQ(
      vxtest::RunTool({"/usr/bin/convert", "-seed", "3", "-size", std::to_string(W) + "x" + std::to_string(H),
                       "plasma:fractal", "-blur", "0x1.2", "-depth", "8", "rgb:" + src}),
      0);
  std::string raw = vxtest::ReadFile(src);
  ASSERT_EQ(raw.size(), size_t{W} * H * 3);
  TVxBitmap image(W, H, vx24RGB);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const auto* p = reinterpret_cast<const uint8_t*>(raw.data()) +
                      (static_cast<size_t>(y) * W + static_cast<size_t>(x)) * 3;
      // The bytes go into the brace list in reverse order. This pairs with the check below, which
      // holds `o.r` against the file's first byte.
      image.SetPixels_vx24RGB(x, y, {p[2], p[1], p[0]});
    }
  }
  const Job jobs[] = {{61, 47, rfTriangle, "BILINEAR"},
                      {61, 47, rfLanczos3, "LANCZOS"},
                      {347, 263, rfTriangle, "BILINEAR"},
                      {347, 263, rfLanczos3, "LANCZOS"},
                      {23, 17, rfLanczos3, "LANCZOS"}};
  // All jobs go through one Python run. After the source path and size, each job adds four
  // arguments: width, height, filter name and output path.
  std::vector<std::string> args = {"/usr/bin/python3", "-c", kPillowScript, src, std::to_string(W),
                                   std::to_string(H)};
  for (size_t k = 0; k < std::size(jobs); ++k) {
    args.push_back(std::to_string(jobs[k].w));
    args.push_back(std::to_string(jobs[k].h));
    args.push_back(jobs[k].pillowName);
    args.push_back((dir.Path() / ("pillow" + std::to_string(k) + ".rgb")).string());
  }
  // RunTool takes an initializer list: run through a fixed-size call of the assembled arguments.
  std::string out;
  int rc = -1;
  {
    // Six fixed arguments plus five jobs of four make 26, the count of the explicit list below.
    // Changing `jobs` means changing both.
    ASSERT_EQ(args.size(), 26u);
    rc = vxtest::RunTool(
        {args[0],  args[1],  args[2],  args[3],  args[4],  args[5],  args[6],  args[7],  args[8],
         args[9],  args[10], args[11], args[12], args[13], args[14], args[15], args[16], args[17],
         args[18], args[19], args[20], args[21], args[22], args[23], args[24], args[25]},
        &out);
  }
  ASSERT_EQ(rc, 0) << out;
  for (size_t k = 0; k < std::size(jobs); ++k) {
    const Job& j = jobs[k];
    TVxBitmap ours(j.w, j.h, vx24RGB);
    ASSERT_TRUE(ResampleBitmap(image, ours, j.filter));
    std::string theirs = vxtest::ReadFile(dir.Path() / ("pillow" + std::to_string(k) + ".rgb"));
    ASSERT_EQ(theirs.size(), size_t{static_cast<size_t>(j.w)} * j.h * 3);
    // The support passed to `Interior` is the kernel radius: 3 for Lanczos3 and 1 for the triangle
    // filter.
    double support = j.filter == rfLanczos3 ? 3.0 : 1.0;
    int worst = 0, compared = 0;
    for (int y = 0; y < j.h; ++y) {
      if (!Interior(y, H, j.h, support)) {
        continue;
      }
      for (int x = 0; x < j.w; ++x) {
        if (!Interior(x, W, j.w, support)) {
          continue;
        }
        const auto* p =
            reinterpret_cast<const uint8_t*>(theirs.data()) + (size_t{static_cast<size_t>(y)} * j.w + x) * 3;
        TRGB o = ours.Pixels_vx24RGB(x, y);
        worst = std::max({worst, std::abs(o.r - p[0]), std::abs(o.g - p[1]), std::abs(o.b - p[2])});
        ++compared;
      }
    }
    // Keeps edge skipping from emptying the check. For 23x17 with Lanczos3, columns 4 to 18 and
    // rows 4 to 12 qualify: 15 * 9 = 135 pixels, above 391 / 3 = 130.
    EXPECT_GT(compared, j.w * j.h / 3) << j.pillowName << " " << j.w << "x" << j.h;
    EXPECT_LE(worst, 2) << j.pillowName << " " << j.w << "x" << j.h;
    // Printed so logs show how close each run came, even when it passes.
    std::printf("%s %dx%d: %d pixels, largest difference %d\n", j.pillowName, j.w, j.h, compared, worst);
  }
}

}  // namespace
