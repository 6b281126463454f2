// Pieces of the renderer shared between its files.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/buffer/PixelTypes.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/render/Render.h"

namespace vx::render_detail {

// Scaled drawing through the resampling engine: the source rectangle (already cut to both images) is
// resampled to the destination size and then drawn 1:1. False when it could not be done; the caller then
// draws by nearest neighbour.
bool RenderScaled(TVxBitmap& Source, TVxBitmap& ABitmap, const TVxRenderRequest& Clipped);

// Resamples the whole of Source to Width x Height for painting: 1-bit images to 24-bit grey (1-bit for the
// projection filters), 24-bit images filtered, other formats by nearest neighbour. False when it could not.
bool ResampleForCanvas(TVxBitmap& Source, TVxBitmap& Target, int Width, int Height, TResampleFilter Filter);

// Converts the pixels at columns Columns[0 .. Count - 1] of one source row to colours. With Stretch the
// grey formats (vx8g, vx16g, vx32f) go through the level stretch of Source.
class TRowFetcher {
 public:
  TRowFetcher(const TVxBitmap& Source, bool Stretch);
  void Fetch(const uint8_t* Row, const int* Columns, int Count, TRGB* Out);
  // Whether the source can be drawn at all (a palette image needs its palette).
  bool Drawable() const { return fDrawable; }

 private:
  TVxPixelFormat fFormat;
  bool fStretch;
  bool fDrawable = true;
  double fBlack;
  double fWhite;
  int64_t fIntBlack;
  int64_t fIntWhite;
  TRGB fPalette[256];
  std::vector<TCMYK> fCMYK;
};

}  // namespace vx::render_detail
