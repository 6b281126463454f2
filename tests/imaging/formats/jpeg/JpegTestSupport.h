// Helpers of the JPEG tests: synthetic photos as PPM, the libjpeg tools and Pillow as oracles, and one-call
// reads through the reader.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/common/FileStream.h"
#include "imaging/formats/common/Stream.h"
#include "imaging/formats/io/IOParams.h"
#include "imaging/formats/jpeg/JpegCodec.h"
#include "tests/imaging/formats/FormatsTestSupport.h"
#include "tests/support/TempHome.h"

namespace vxtest {

// Runs a shell command line (paths made by the tests need no quoting); its exit status.
inline int Sh(const std::string& Command, std::string* Output = nullptr) {
  return RunTool({"/bin/sh", "-c", Command}, Output);
}

struct Pnm {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 for P5, 3 for P6
  std::vector<uint8_t> pixels;
  const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width * channels; }
};

// Parses the binary PGM and PPM that djpeg, convert and the tests write (maxval 255).
inline Pnm ParsePnm(const std::vector<uint8_t>& bytes) {
  Pnm p;
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < bytes.size()) {
      const char c = static_cast<char>(bytes[at]);
      if (c == '#') {
        while (at < bytes.size() && bytes[at] != '\n') {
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
  const std::string magic = token();
  p.channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
  p.width = std::stoi(token());
  p.height = std::stoi(token());
  token();  // maxval
  ++at;     // the single whitespace before the samples
  p.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  return p;
}

inline Pnm ReadPnm(const std::filesystem::path& Path) {
  return ParsePnm(ReadBytes(Path));
}

// A photo-like picture: smooth gradients, sharp coloured edges and a little noise, so that sampling
// factors, scaling and rounding all show.
inline void WritePhotoPpm(const std::filesystem::path& Path, int W, int H, uint32_t Seed = 7) {
  std::vector<uint8_t> bytes;
  const std::string head = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  bytes.assign(head.begin(), head.end());
  bytes.reserve(bytes.size() + static_cast<size_t>(W) * H * 3);
  uint32_t x32 = Seed * 2654435761u + 1;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      x32 = x32 * 1103515245u + 12345u;
      const int noise = static_cast<int>((x32 >> 16) & 15) - 8;
      const bool block = ((x / 23) + (y / 17)) % 3 == 0;
      int r = (x * 255) / std::max(1, W - 1);
      int g = (y * 255) / std::max(1, H - 1);
      int b = block ? 230 : static_cast<int>(128 + 100 * std::sin((x + 2 * y) * 0.05));
      bytes.push_back(static_cast<uint8_t>(std::clamp(r + noise, 0, 255)));
      bytes.push_back(static_cast<uint8_t>(std::clamp(g - noise, 0, 255)));
      bytes.push_back(static_cast<uint8_t>(std::clamp(b + noise / 2, 0, 255)));
    }
  }
  WriteBytes(Path, bytes);
}

// One read through ReadJpegStream with its own flag.
struct JpegRead {
  vx::TVxBitmap bitmap;
  std::unique_ptr<vx::TIOParamsVals> params = std::make_unique<vx::TIOParamsVals>();
  std::atomic<bool> aborting{false};
  int lines = 0;

  vx::TProgressRec Progress() {
    vx::TProgressRec rec;
    rec.Aborting = &aborting;
    return rec;
  }
  void Run(vx::TStream& Stream, const vx::TJpegReadOptions& Options) {
    vx::TProgressRec rec = Progress();
    lines = vx::ReadJpegStream(Stream, bitmap, *params, rec, Options);
  }
  void RunFile(const std::filesystem::path& Path, const vx::TJpegReadOptions& Options = {}) {
    vx::TVxWideFileStream file(Path, vx::fmOpenRead);
    Run(file, Options);
  }
  void RunBytes(const std::vector<uint8_t>& Bytes, const vx::TJpegReadOptions& Options = {}) {
    vx::TVxMemStream mem(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    Run(mem, Options);
  }
};

// Whether Bitmap (vx24RGB, or vx8g for a grey Pnm read natively) holds exactly the PNM's pixels; the
// first difference is reported.
inline ::testing::AssertionResult SamePixels(vx::TVxBitmap& Bitmap, const Pnm& Expected) {
  if (Bitmap.Width() != Expected.width || Bitmap.Height() != Expected.height) {
    return ::testing::AssertionFailure() << "size " << Bitmap.Width() << "x" << Bitmap.Height() << " against "
                                         << Expected.width << "x" << Expected.height;
  }
  const bool grey = Bitmap.PixelFormat() == vx::vx8g;
  for (int y = 0; y < Expected.height; ++y) {
    const uint8_t* ours = Bitmap.GetScanLine(y);
    const uint8_t* theirs = Expected.Row(y);
    for (int x = 0; x < Expected.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int o = grey ? ours[x] : ours[3 * x + 2 - c];  // the buffer holds blue first
        const int t = Expected.channels == 1 ? theirs[x] : theirs[3 * x + c];
        if (o != t) {
          return ::testing::AssertionFailure()
                 << "pixel " << x << "," << y << " channel " << c << ": " << o << " against " << t;
        }
        if (grey || Expected.channels == 1) {
          if (!grey && (ours[3 * x] != t || ours[3 * x + 1] != t)) {
            return ::testing::AssertionFailure()
                   << "grey pixel " << x << "," << y << " not equal in all channels";
          }
          break;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The bytes of a JPEG file from its first DQT marker to its end.
inline std::vector<uint8_t> FromFirstDQT(const std::vector<uint8_t>& Bytes) {
  for (size_t i = 0; i + 1 < Bytes.size(); ++i) {
    if (Bytes[i] == 0xFF && Bytes[i + 1] == 0xDB) {
      return std::vector<uint8_t>(Bytes.begin() + static_cast<std::ptrdiff_t>(i), Bytes.end());
    }
  }
  return {};
}

// The marker codes of a JPEG file up to its first SOS, in file order (SOI first).
inline std::vector<int> MarkerCodes(const std::vector<uint8_t>& Bytes) {
  std::vector<int> codes;
  size_t at = 2;
  codes.push_back(0xD8);
  while (at + 4 <= Bytes.size() && Bytes[at] == 0xFF) {
    const int code = Bytes[at + 1];
    codes.push_back(code);
    if (code == 0xDA) {
      break;
    }
    at += 2 + ((Bytes[at + 2] << 8) | Bytes[at + 3]);
  }
  return codes;
}

}  // namespace vxtest
