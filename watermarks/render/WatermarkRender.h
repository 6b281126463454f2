// The watermark bitmaps and their geometry, as pure functions shared by the photo view and the save threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/ImpTypes.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// Opacities run from 0 (transparent) to 256 (opaque); anything else, as a file may hold, is clamped.
int ClampOpacity(int Opacity);
// The renderer's and the layers' transparency (0..255) for an opacity: 255 and 256 are both opaque.
int OpacityTransparency(int Opacity);
// A blend ordinal outside the enumeration draws as vxlNormal.
TVxRenderOperation ValidBlending(TVxRenderOperation Operation);

struct TWatermarkXY {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TWatermarkXY&, const TWatermarkXY&) = default;
};

// Pos moved by Offset, kept well inside int whatever a file holds.
int ShiftPosition(int Pos, int Offset);

// Top-left corner of a w x h watermark bitmap on a W x H photo by zone and offsets (integer division
// toward zero). Offsets are pixels from the zone's corner whatever the photo's size.
TWatermarkXY WatermarkOrigin(const TWatermarkOptions& Options, int W, int H, int w, int h);

// Turns a dragged position (x, y) of a w x h bitmap on a W x H photo back into a corner zone and offsets.
// False, with Options unchanged, when an edge lies on the vertical middle line and no side can be told.
bool SetRealWatermarkXY(TWatermarkOptions& Options, int W, int H, int x, int y, int w, int h);

// The two crossing lines, already extended by half the thickness beyond both ends, and the empty centre.
struct TWatermarkLinesGeometry {
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;  // line 1
  int X3 = 0, Y3 = 0, X4 = 0, Y4 = 0;  // line 2
  bool EmptyCenter = false;
  int Left = 0, Top = 0, Right = 0, Bottom = 0;  // filled as Left, Top, Right - Left, Bottom - Top
};
TWatermarkLinesGeometry WatermarkLinesGeometry(const TWatermarkOptions& Options, int W, int H);

// The most pixels a whole watermark bitmap may have: a view layer of the lettering, a logo picture
// before and after scaling. A template may ask for far more (a long text in a huge font, an enormous
// logo scaled up); the photo view then hides that watermark and a batch refuses the template.
inline constexpr int64_t kWatermarkLayerPixels = int64_t{1} << 25;

// A part of a watermark bitmap in its own coordinates.
struct TWatermarkPart {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool Empty() const { return Width <= 0 || Height <= 0; }
  friend bool operator==(const TWatermarkPart&, const TWatermarkPart&) = default;
};

// The part of a Width x Height watermark bitmap placed at At that lands on a W x H photo.
TWatermarkPart VisiblePart(TWatermarkXY At, int Width, int Height, int W, int H);

// The lettering's box, measured without drawing it. False for an empty text or a font with no box.
bool MeasureWatermarkText(const TWatermarkOptions& Options, int& Width, int& Height);

// The lettering bitmap: vx24RGB of its box filled with the font colour, the glyphs' coverage in its
// alpha channel, blurred by TextBlur / 10. With Shadow on and a Shadow bitmap given, that receives a copy
// filled with SColor whose alpha is blurred again by SBlur / 10. False, with both left empty, for an
// empty text, a font that gives no box, a box past kWatermarkLayerPixels or any error.
bool RenderWatermarkText(const TWatermarkOptions& Options, TVxBitmap& Text, TVxBitmap* Shadow);

// Part of the lettering bitmap (ShadowPart false) or of its shadow (true), pixel for pixel what those
// bitmaps hold there, drawn and blurred only as far as that part needs: the cost follows the part, not
// the whole lettering. False, with Out empty, when the lettering gives no box, the part lies outside
// it or its pixels cannot be had.
bool RenderWatermarkTextPart(const TWatermarkOptions& Options, TWatermarkPart Part, bool ShadowPart,
                             TVxBitmap& Out);

// The logo file's picture size and its size at LScale percent, from the file's header alone. False
// when LPath names no regular file or the header cannot be read.
bool MeasureWatermarkLogo(const TWatermarkOptions& Options, int64_t& Width, int64_t& Height,
                          int64_t& ScaledWidth, int64_t& ScaledHeight);

// The logo: LPath loaded (only when it names a regular file) and resampled to LScale percent of its
// width with Lanczos3, keeping the proportions. False, with Logo left empty, when there is no such file,
// its picture or the scaled one would pass kWatermarkLayerPixels (looked at before anything is
// decoded), it does not load, the scale gives no pixels, or the resampling fails.
bool RenderWatermarkLogo(const TWatermarkOptions& Options, TVxBitmap& Logo);

// The lines' coverage drawn band by band, top to bottom: Band gets the band's first row, its row count
// and its levels (W bytes a row; 255 on the lines, 0 elsewhere and in the empty centre) and answers
// whether to go on. The bands depend only on W and H, so the view and the save threads get the same
// levels. False when a band could not be drawn.
using TLinesBand = std::function<bool(int Top, int Rows, const uint8_t* Levels)>;
bool DrawWatermarkLinesBands(const TWatermarkOptions& Options, int W, int H, const TLinesBand& Band);
// The same bands for rows First .. End - 1 only (First a multiple of the band height, 8): drawn as
// DrawWatermarkLinesBands draws them, so stretches of rows can be drawn on several threads.
bool DrawWatermarkLinesRows(const TWatermarkOptions& Options, int W, int H, int First, int End,
                            const TLinesBand& Band);
// Rows a band of the lines takes.
constexpr int kLinesBandRows = 8;

// The lines' coverage alone: W x H levels, top row first, W bytes a row (255 on the lines, 0 elsewhere and
// in the empty centre). False, with Levels empty, when it cannot be had.
bool RenderWatermarkLinesMask(const TWatermarkOptions& Options, int W, int H, std::vector<uint8_t>& Levels);

// The lines bitmap: vx24RGB of W x H filled with LinesColor, the two lines in its alpha channel (255 on
// the lines, 0 elsewhere and in the empty centre). False, with Lines left empty, when it cannot be had.
bool RenderWatermarkLines(const TWatermarkOptions& Options, int W, int H, TVxBitmap& Lines);

}  // namespace vx
