// System colours of our own: the usual light-theme values, so colours resolve the same on every desktop.
#include "imaging/buffer/SystemColors.h"

#include <cstdint>

namespace vx {

namespace {

constexpr TColor RGBValue(int r, int g, int b) {
  return static_cast<TColor>(r | (g << 8) | (b << 16));
}

// Indexed like the window system's colour indexes. The values are the standard light theme's, fixed so
// that a background chosen as "button face" or "window" looks the same whatever desktop theme is on.
constexpr TColor kSystemColors[] = {
    RGBValue(200, 200, 200),  // 0 scroll bar
    RGBValue(0, 0, 0),        // 1 desktop background
    RGBValue(153, 180, 209),  // 2 active caption
    RGBValue(191, 205, 219),  // 3 inactive caption
    RGBValue(240, 240, 240),  // 4 menu
    RGBValue(255, 255, 255),  // 5 window
    RGBValue(100, 100, 100),  // 6 window frame
    RGBValue(0, 0, 0),        // 7 menu text
    RGBValue(0, 0, 0),        // 8 window text
    RGBValue(0, 0, 0),        // 9 caption text
    RGBValue(180, 180, 180),  // 10 active border
    RGBValue(244, 247, 252),  // 11 inactive border
    RGBValue(171, 171, 171),  // 12 application workspace
    RGBValue(0, 120, 215),    // 13 highlight
    RGBValue(255, 255, 255),  // 14 highlight text
    RGBValue(240, 240, 240),  // 15 button face
    RGBValue(160, 160, 160),  // 16 button shadow
    RGBValue(109, 109, 109),  // 17 grey text
    RGBValue(0, 0, 0),        // 18 button text
    RGBValue(0, 0, 0),        // 19 inactive caption text
    RGBValue(255, 255, 255),  // 20 button highlight
    RGBValue(105, 105, 105),  // 21 3-D dark shadow
    RGBValue(227, 227, 227),  // 22 3-D light
    RGBValue(0, 0, 0),        // 23 tooltip text
    RGBValue(255, 255, 225),  // 24 tooltip background
    RGBValue(0, 0, 0),        // 25 unused index
    RGBValue(0, 102, 204),    // 26 hot-tracked item
    RGBValue(185, 209, 234),  // 27 active caption gradient
    RGBValue(215, 228, 242),  // 28 inactive caption gradient
    RGBValue(51, 153, 255),   // 29 menu highlight
    RGBValue(240, 240, 240),  // 30 menu bar
};

constexpr int kSystemColorCount = static_cast<int>(sizeof(kSystemColors) / sizeof(kSystemColors[0]));

}  // namespace

TColor SystemColorValue(int index) {
  return index >= 0 && index < kSystemColorCount ? kSystemColors[index] : 0;
}

TRGB ColorToTRGB(TColor c) {
  uint32_t v = static_cast<uint32_t>(c);
  if (c < 0) {
    v = static_cast<uint32_t>(SystemColorValue(static_cast<int>(v & 0xFF)));
  }
  return TRGB{static_cast<uint8_t>((v >> 16) & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
              static_cast<uint8_t>(v & 0xFF)};
}

}  // namespace vx
