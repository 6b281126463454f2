// Helpers of the BMP and GIF tests: one read or write with its own abort flag, a test picture, and
// pixels from the oracle programs (netpbm, ImageMagick) as raw RGB or RGBA.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/IOParams.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"

namespace vxtest {

// A shell command line (the tests' own paths need no quoting); its exit status.
inline int Shell(const std::string& Command, std::string* Output = nullptr) {
  return RunTool({"/bin/sh", "-c", Command}, Output);
}

// An image as an oracle gave it: Channels bytes per pixel, red first, rows top-down.
struct RawImage {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<uint8_t> pixels;
  const uint8_t* At(int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * width + x) * channels;
  }
};

// The binary PPM a netpbm pipeline ends with (maxval 255).
inline RawImage ParsePpm(const std::string& Bytes) {
  RawImage img;
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < Bytes.size()) {
      const char c = Bytes[at];
      if (c == '#') {
        while (at < Bytes.size() && Bytes[at] != '\n') {
          ++at;
        }
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) {
          break;
        }
        ++at;
      } else {
        t += c;
        ++at;
      }
    }
    return t;
  };
  if (token() != "P6") {
    return img;
  }
  img.width = std::stoi(token());
  img.height = std::stoi(token());
  token();
  ++at;
  img.pixels.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(at), Bytes.end());
  return img;
}

// The pixels of a file by a netpbm pipeline ending in PPM, or by ImageMagick's raw RGB.
inline RawImage NetpbmPixels(const std::string& Pipeline) {
  std::string out;
  EXPECT_EQ(Shell(Pipeline + " 2>/dev/null | /usr/bin/ppmtoppm", &out), 0) << Pipeline;
  return ParsePpm(out);
}
inline RawImage MagickPixels(const std::filesystem::path& File, int Width, int Height, int Channels = 3,
                             const std::string& Options = "") {
  RawImage img;
  img.width = Width;
  img.height = Height;
  img.channels = Channels;
  std::string out;
  EXPECT_EQ(Shell("/usr/bin/convert " + File.string() + " " + Options + " -depth 8 " +
                      (Channels == 4 ? "rgba:-" : "rgb:-"),
                  &out),
            0);
  img.pixels.assign(out.begin(), out.end());
  return img;
}

// Our pixel (x, y) as red, green, blue and alpha (255 without an alpha channel).
inline std::array<uint8_t, 4> OurPixel(vx::TVxBitmap& Bitmap, int X, int Y) {
  const vx::TRGB c = Bitmap.Pixels(X, Y);
  const uint8_t a = Bitmap.HasAlphaChannel() ? Bitmap.AlphaChannel()->GetScanLine(Y)[X] : 255;
  return {c.r, c.g, c.b, a};
}

// Our pixels against an oracle's; with ColourWhereOpaque, colours count only where alpha is not 0.
inline ::testing::AssertionResult SameImage(vx::TVxBitmap& Bitmap, const RawImage& Expected,
                                            bool ColourWhereOpaque = false) {
  if (Bitmap.Width() != Expected.width || Bitmap.Height() != Expected.height ||
      Expected.pixels.size() < static_cast<size_t>(Expected.width) * Expected.height * Expected.channels) {
    return ::testing::AssertionFailure()
           << "size " << Bitmap.Width() << "x" << Bitmap.Height() << " against " << Expected.width << "x"
           << Expected.height << " (" << Expected.pixels.size() << " bytes)";
  }
  for (int y = 0; y < Expected.height; ++y) {
    for (int x = 0; x < Expected.width; ++x) {
      const auto ours = OurPixel(Bitmap, x, y);
      const uint8_t* theirs = Expected.At(x, y);
      const bool opaque = Expected.channels < 4 || theirs[3] != 0;
      for (int c = 0; c < Expected.channels; ++c) {
        if (c < 3 && ColourWhereOpaque && !opaque) {
          continue;
        }
        if (ours[c] != theirs[c]) {
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " channel " << c << ": "
                                               << int{ours[c]} << " against " << int{theirs[c]};
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A picture of Colours distinct colours in blocks and a diagonal, so row order and padding show.
inline void FillPicture(vx::TVxBitmap& Bitmap, int W, int H, int Colours) {
  ASSERT_TRUE(Bitmap.Allocate(W, H, vx::vx24RGB));
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int k = ((x / 3) + (y / 2) * 5 + (x == y ? 7 : 0)) % Colours;
      Bitmap.SetPixels_vx24RGB(
          x, y,
          vx::TRGB{static_cast<uint8_t>(k * 37 % 256), static_cast<uint8_t>(255 - k * 11),
                   static_cast<uint8_t>(k * 90 % 256)});
    }
  }
}

// One codec call with a flag of its own.
struct CodecRun {
  vx::TVxBitmap bitmap;
  std::unique_ptr<vx::TIOParamsVals> params = std::make_unique<vx::TIOParamsVals>();
  std::atomic<bool> aborting{false};
  vx::TProgressRec Progress() {
    vx::TProgressRec rec;
    rec.Aborting = &aborting;
    return rec;
  }
  bool Failed() const { return aborting.load(); }
};

}  // namespace vxtest
