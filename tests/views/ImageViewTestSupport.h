// Shared pieces of the photo view's tests: the application, pictures made pixel by pixel, event-loop spins.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <functional>

#include "imaging/buffer/TVxBitmap.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"

namespace vxtest {

class ImageViewFixture : public ::testing::Test {
 protected:
  ImageViewFixture() {}

  // Runs the event loop until Done, or until this process has spent BoundMs of processor time on the way
  // (or the wall backstop passed); false when a bound came first.
  static bool SpinUntil(const std::function<bool()>& Done, int BoundMs = 60000) {
    return WaitFor(Done, std::chrono::milliseconds(BoundMs));
  }
  static void SpinFor(int Ms) { RunEventsFor(std::chrono::milliseconds(Ms)); }

  TempHome home_;
  vxtest::OwnApplication<QApplication> app_;
};

// A vx24RGB picture whose pixel (x, y) is Colour(x, y).
inline void MakePicture(vx::TVxBitmap& B, int W, int H, const std::function<vx::TRGB(int, int)>& Colour) {
  B.Allocate(W, H, vx::vx24RGB);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      B.SetPixels_vx24RGB(x, y, Colour(x, y));
    }
  }
}

// Red, green, blue and white quadrants (top-left, top-right, bottom-left, bottom-right).
inline vx::TRGB Quadrant(int x, int y, int W, int H) {
  const bool right = x >= W / 2;
  const bool bottom = y >= H / 2;
  if (!bottom) {
    return right ? vx::TRGB{0, 255, 0} : vx::TRGB{0, 0, 255};
  }
  return right ? vx::TRGB{255, 255, 255} : vx::TRGB{255, 0, 0};
}

inline vx::TRGB At(const QImage& Image, int x, int y) {
  const QRgb c = Image.pixel(x, y);
  return vx::TRGB{static_cast<uint8_t>(qBlue(c)), static_cast<uint8_t>(qGreen(c)),
                  static_cast<uint8_t>(qRed(c))};
}

inline std::string Text(vx::TRGB c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

}  // namespace vxtest
