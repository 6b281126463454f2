// Helpers of the colour and enhancement tests: small RGB images, a real photo from ImageMagick, comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/GlobalSettings.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/ImageProc.h"
#include "tests/support/TempHome.h"

namespace vxtest {

using Rgb = std::array<int, 3>;  // red, green, blue

class AdjustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vx::GetGlobalSettings().DefTempPath();
    vx::GetGlobalSettings().SetDefTempPath(tmp_.Path().string() + "/");
  }
  // The folder goes with the test: later tests must not be left storing images in it.
  void TearDown() override { vx::GetGlobalSettings().SetDefTempPath(saved_); }
  TempDir tmp_;
  std::string saved_;
};

inline std::unique_ptr<vx::TVxBitmap> MakeImage(int W, int H,
                                                const std::function<Rgb(int x, int y)>& Colour) {
  auto b = std::make_unique<vx::TVxBitmap>(W, H, vx::vx24RGB);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      Rgb c = Colour(x, y);
      b->SetPixels_vx24RGB(
          x, y, vx::TRGB{static_cast<uint8_t>(c[2]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[0])});
    }
  }
  return b;
}

inline Rgb PixelAt(const vx::TVxBitmap& b, int x, int y) {
  vx::TRGB p = b.Pixels_vx24RGB(x, y);
  return Rgb{p.r, p.g, p.b};
}

// Rows top-down, red-green-blue bytes.
inline std::string RgbBytes(const vx::TVxBitmap& b) {
  std::string out;
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      Rgb p = PixelAt(b, x, y);
      out += static_cast<char>(p[0]);
      out += static_cast<char>(p[1]);
      out += static_cast<char>(p[2]);
    }
  }
  return out;
}

inline std::unique_ptr<vx::TVxBitmap> FromRgbBytes(int W, int H, const std::string& bytes) {
  return MakeImage(W, H, [&](int x, int y) {
    size_t i = (static_cast<size_t>(y) * W + x) * 3;
    return Rgb{static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(bytes[i + 1]),
               static_cast<uint8_t>(bytes[i + 2])};
  });
}

// ImageMagick's built-in photograph (70 x 46), optionally resized, as a vx24RGB image.
inline std::unique_ptr<vx::TVxBitmap> Photo(const std::filesystem::path& Dir, const std::string& Size = "") {
  std::filesystem::path raw = Dir / "photo.rgb";
  int rc = Size.empty() ? RunTool({"/usr/bin/convert", "rose:", "-depth", "8", "rgb:" + raw.string()})
                        : RunTool({"/usr/bin/convert", "rose:", "-resize", Size + "!", "-depth", "8",
                                   "rgb:" + raw.string()});
  EXPECT_EQ(rc, 0);
  int W = 70;
  int H = 46;
  if (!Size.empty()) {
    W = std::stoi(Size.substr(0, Size.find('x')));
    H = std::stoi(Size.substr(Size.find('x') + 1));
  }
  std::string bytes = ReadFile(raw);
  EXPECT_EQ(bytes.size(), static_cast<size_t>(W) * H * 3);
  if (bytes.size() != static_cast<size_t>(W) * H * 3) {
    return std::make_unique<vx::TVxBitmap>(W, H, vx::vx24RGB);
  }
  return FromRgbBytes(W, H, bytes);
}

// Records what a processor reports.
struct Reports {
  std::vector<int> progress;
  int finished = 0;
  void Attach(vx::TImageProc& proc) {
    proc.SetOnProgress([this](void*, int per) { progress.push_back(per); });
    proc.SetOnFinishWork([this](void*) { ++finished; });
  }
};

// The largest difference between two byte strings of equal length.
inline int MaxByteDifference(const std::string& a, const std::string& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
  }
  return worst;
}

// Runs one operation on a W x H gradient and returns the progress it reported; expects one end notice.
inline std::vector<int> ProgressOf(int W, int H, const std::function<void(vx::TImageProc&)>& op) {
  auto image = MakeImage(W, H, [](int x, int y) { return Rgb{x * 20, y * 20, 100}; });
  auto proc = vx::TImageProc::CreateFromBitmap(image.get());
  Reports reports;
  reports.Attach(*proc);
  op(*proc);
  EXPECT_EQ(reports.finished, 1);
  return reports.progress;
}

}  // namespace vxtest
