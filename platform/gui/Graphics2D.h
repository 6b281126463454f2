// Anti-aliased text, lines and rectangles on 8-bit rows: what the watermarks draw their masks with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vx::platform {

// A font by family name and em size in pixels; the styles map to the font's own bold, italic,
// underline and strike-out.
struct Font2D {
  std::string Family;
  int PixelSize = 0;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
};

// One line of text laid out once: the box it measures is the box it draws into, wherever it is drawn.
// Valid once laid out with a positive size; an empty text or a size below 1 is not valid.
class TextLayout2D {
 public:
  TextLayout2D(const Font2D& Font, const std::string& Text);
  ~TextLayout2D();
  TextLayout2D(const TextLayout2D&) = delete;
  TextLayout2D& operator=(const TextLayout2D&) = delete;

  bool Valid() const;
  // The box from the layout's origin: the advance and the line height, widened to any ink that falls
  // outside them (an italic overhang).
  double Width() const;
  double Height() const;

 private:
  friend class Graphics2D;
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// Draws on Width x Height levels, the top row at Bits and each next row Stride bytes further (the rows
// stay the caller's). The rows hold the picture from (OriginX, OriginY) on, so that a large picture can
// be drawn band by band in its own coordinates. Anti-aliased; usable on any thread once a
// QGuiApplication exists, one object per thread. A drawing call answers false when it could not draw.
class Graphics2D {
 public:
  Graphics2D(uint8_t* Bits, int Width, int Height, int64_t Stride, int OriginX = 0, int OriginY = 0);
  ~Graphics2D();
  Graphics2D(const Graphics2D&) = delete;
  Graphics2D& operator=(const Graphics2D&) = delete;

  bool Valid() const;
  bool Clear(uint8_t Level);
  // Integer end points lie on pixel centres; flat caps; a width of 0 is a one-pixel line.
  bool DrawLine(double X1, double Y1, double X2, double Y2, double PenWidth, uint8_t Level);
  // Exactly the pixels X .. X + W - 1, Y .. Y + H - 1 (clipped), unsmoothed.
  bool FillRect(int X, int Y, int W, int H, uint8_t Level);
  // The layout's box with its top-left corner at (X, Y).
  bool DrawText(const TextLayout2D& Layout, double X, double Y, uint8_t Level);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace vx::platform
