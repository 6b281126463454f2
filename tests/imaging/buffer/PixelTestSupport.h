// Helpers of the pixel-operation tests: images in a chosen storage kind, 1-bit references, readable rows.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/imaging/buffer/BufferTestSupport.h"

namespace vxtest {

inline const Kind kEveryKind[] = {Kind::Block, Kind::Fragments, Kind::File, Kind::Platform};

inline bool PlatformHolds(vx::TVxPixelFormat f) {
  return f == vx::vx1g || f == vx::vx8p || f == vx::vx8g || f == vx::vx24RGB || f == vx::vx32RGB;
}

// An image of the given storage kind, or null (with a test failure) when it did not land there.
inline std::unique_ptr<vx::TVxBitmap> MakeImage(Kind k, int w, int h, vx::TVxPixelFormat f) {
  auto b = std::make_unique<vx::TVxBitmap>();
  b->SetLocation(Steer(*b, k));
  if (!b->Allocate(w, h, f) || !IsKind(*b, k)) {
    ADD_FAILURE() << "image " << w << "x" << h << " format " << f << " not in " << KindName(k);
    return nullptr;
  }
  return b;
}

// Meaningful bytes of row y, copied out.
inline std::vector<uint8_t> RowBytes(const vx::TVxBitmap& b, int y) {
  const uint8_t* p = b.GetScanLine(y);
  return std::vector<uint8_t>(p, p + UsedBytes(b));
}

// The whole image as one byte vector, rows top-down, padding left out (1-bit rows end mid-byte: the bits
// beyond the width are masked off).
inline std::vector<uint8_t> AllBytes(const vx::TVxBitmap& b) {
  std::vector<uint8_t> all;
  for (int y = 0; y < b.Height(); ++y) {
    std::vector<uint8_t> row = RowBytes(b, y);
    if (b.PixelFormat() == vx::vx1g && b.Width() % 8 != 0) {
      row.back() &= static_cast<uint8_t>(0xFF << (8 - b.Width() % 8));
    }
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

inline void FillRandom(vx::TVxBitmap& b, unsigned seed) {
  std::mt19937 rng(seed);
  int64_t n = UsedBytes(b);
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.GetScanLine(y);
    for (int64_t i = 0; i < n; ++i) {
      p[i] = static_cast<uint8_t>(rng());
    }
  }
}

// Our own tiny 1-bit <-> 8-bit exchange: a set bit is 255, and back any non-zero byte is a set bit.
inline void OneBitToEight(vx::TVxBitmap& src, vx::TVxBitmap& dst) {
  ASSERT_TRUE(dst.Allocate(src.Width(), src.Height(), vx::vx8g));
  for (int y = 0; y < src.Height(); ++y) {
    std::vector<uint8_t> row = RowBytes(src, y);
    uint8_t* d = dst.GetScanLine(y);
    for (int x = 0; x < src.Width(); ++x) {
      d[x] = (row[static_cast<size_t>(x >> 3)] & (0x80 >> (x & 7))) ? 255 : 0;
    }
  }
}

inline void EightToOneBit(vx::TVxBitmap& src, vx::TVxBitmap& dst) {
  ASSERT_TRUE(dst.Allocate(src.Width(), src.Height(), vx::vx1g));
  for (int y = 0; y < src.Height(); ++y) {
    std::vector<uint8_t> row = RowBytes(src, y);
    uint8_t* d = dst.GetScanLine(y);
    std::memset(d, 0, static_cast<size_t>(dst.Rowlen()));
    for (int x = 0; x < src.Width(); ++x) {
      if (row[static_cast<size_t>(x)]) {
        d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  }
}

}  // namespace vxtest

namespace vxtest {

// Pixel (x, y) as bytes; a vx1g pixel as one byte 0 or 1.
inline std::vector<uint8_t> PixelBytes(const vx::TVxBitmap& b, int x, int y) {
  if (b.PixelFormat() == vx::vx1g) {
    return {static_cast<uint8_t>(b.Pixels_vx1g(x, y) ? 1 : 0)};
  }
  int bpp = b.BitCount() / 8;
  const uint8_t* p = b.GetScanLine(y) + static_cast<int64_t>(x) * bpp;
  return std::vector<uint8_t>(p, p + bpp);
}

// First pixel where the two images differ, as "x,y", or empty when they are equal in size and pixels.
inline std::string FirstDifference(const vx::TVxBitmap& a, const vx::TVxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) {
    return "geometry " + std::to_string(a.Width()) + "x" + std::to_string(a.Height()) + " vs " +
           std::to_string(b.Width()) + "x" + std::to_string(b.Height());
  }
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (PixelBytes(a, x, y) != PixelBytes(b, x, y)) {
        return std::to_string(x) + "," + std::to_string(y);
      }
    }
  }
  return "";
}

// A memory copy of any image, pixels only, for comparing before and after.
inline std::unique_ptr<vx::TVxBitmap> Snapshot(vx::TVxBitmap& b) {
  auto copy = std::make_unique<vx::TVxBitmap>();
  copy->SetMinFileSize(std::numeric_limits<int64_t>::max());
  copy->AssignImage(b);
  return copy;
}

}  // namespace vxtest
