// Shared pieces of the watermark tests: a GUI application for the fonts, grey masks as PGM files for
// Pillow, and photos to draw on.
#pragma once

#include <QApplication>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/Additional.h"
#include "app/core/ImpTypes.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/formats/io/FormatCodec.h"
#include "imaging/formats/io/FormatRegistry.h"
#include "tests/support/OwnApplication.h"

namespace vxtest {

// Fonts need a GUI application and the view a widget one (offscreen, as every GUI test runs); logos
// need the file formats.
class GuiApp {
 public:
  GuiApp() {
    vx::RegisterDefaultFileFormats();
    vx::RegisterBuiltInFormatCodecs();
  }

 private:
  vxtest::OwnApplication<QApplication> app_;
};

inline const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> levels;
  uint8_t At(int x, int y) const { return levels[static_cast<size_t>(y) * width + x]; }
};

inline GreyImage AlphaOf(vx::TVxBitmap& b) {
  GreyImage g{b.Width(), b.Height(), {}};
  for (int y = 0; y < g.height; ++y) {
    for (int x = 0; x < g.width; ++x) {
      g.levels.push_back(b.Alpha(x, y));
    }
  }
  return g;
}

inline GreyImage ReadPgm(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string magic;
  int maxval = 0;
  GreyImage g;
  in >> magic >> g.width >> g.height >> maxval;
  in.get();
  g.levels.resize(static_cast<size_t>(g.width) * g.height);
  in.read(reinterpret_cast<char*>(g.levels.data()), static_cast<std::streamsize>(g.levels.size()));
  EXPECT_EQ(magic, "P5");
  EXPECT_TRUE(in.good()) << p;
  return g;
}

// A text watermark in DejaVu Sans, the font the tests pin so that pixels do not depend on the machine.
inline vx::TWatermarkOptions DejaVuText(const std::string& text, int size) {
  vx::TWatermarkOptions o = vx::DefaultWatermarkOptions(vx::wtText);
  o.Text = text;
  o.TextFont.Name = "DejaVu Sans";
  o.TextFont.Size = size;
  return o;
}

// A vx24RGB photo in memory filled with one colour.
inline void MakePhoto(vx::TVxBitmap& b, int w, int h, vx::TColor color) {
  ASSERT_TRUE(b.Allocate(w, h, vx::vx24RGB));
  b.Fill(color);
}

inline bool SamePixels(vx::TVxBitmap& a, vx::TVxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) {
    return false;
  }
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      vx::TRGB p = a.Pixels_vx24RGB(x, y);
      vx::TRGB q = b.Pixels_vx24RGB(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace vxtest
