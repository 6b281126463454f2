// The save threads' watermark drawing: the shared bitmaps blended into the photo at their place.
#include "watermarks/render/WatermarkDraw.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/operations/render/Render.h"
#include "watermarks/render/WatermarkRender.h"

namespace vx {

namespace {

void Blend(TVxBitmap& Source, TVxBitmap& Photo, TWatermarkXY at, int Opacity, TVxRenderOperation Blending) {
  RenderToTVxBitmapEx(Source, Photo, at.X, at.Y, Source.Width(), Source.Height(), 0, 0, Source.Width(),
                      Source.Height(), OpacityTransparency(Opacity), rfNone, ValidBlending(Blending), 1.0);
}

// The blend draws into 24-bit pixels only: a photo of another format (bilevel, grey, palette, 48-bit)
// would silently keep no watermark, so it is turned into vx24RGB once there is something to draw.
bool MakeDrawable(TVxBitmap& Photo) {
  return Photo.PixelFormat() == vx24RGB || Photo.SetPixelFormat(vx24RGB);
}

// The plain blend of the lines, pixel for pixel what the renderer gives for its normal operation with a
// one-row source per run (weights min (transparency, alpha); opaque where the whole mask is full and the
// lines are not see-through), without the renderer's set-up for each of the thousands of short runs.
bool BlendLinesNormal(TVxBitmap& Photo, const TWatermarkOptions& Options, const uint8_t* Colour, bool Full,
                      int Transparency) {
  const int W = Photo.Width();
  const int H = Photo.Height();
  const int t = std::clamp(Transparency, 0, 255);
  const bool opaque = Full && Transparency > 254;
  const uint8_t c0 = Colour[0], c1 = Colour[1], c2 = Colour[2];
  return DrawWatermarkLinesBands(Options, W, H, [&](int Top, int Rows, const uint8_t* Band) {
    for (int r = 0; r < Rows; ++r) {
      const uint8_t* levels = Band + static_cast<size_t>(r) * static_cast<size_t>(W);
      uint8_t* row = nullptr;
      for (int x = 0; x < W; ++x) {
        uint64_t word = 0;
        while (x + 8 <= W && (std::memcpy(&word, levels + x, 8), word == 0)) {
          x += 8;
        }
        if (x >= W) {
          break;
        }
        const int a = levels[x];
        if (a == 0) {
          continue;
        }
        if (!row && !(row = Photo.GetScanLine(Top + r))) {
          break;
        }
        uint8_t* d = row + 3 * static_cast<size_t>(x);
        if (opaque) {
          d[0] = c0;
          d[1] = c1;
          d[2] = c2;
          continue;
        }
        const int f = Full ? t : std::min(t, a);
        d[0] = static_cast<uint8_t>(d[0] + ((f * (c0 - d[0])) >> 8));
        d[1] = static_cast<uint8_t>(d[1] + ((f * (c1 - d[1])) >> 8));
        d[2] = static_cast<uint8_t>(d[2] + ((f * (c2 - d[2])) >> 8));
      }
    }
    return true;
  });
}

}  // namespace

bool DrawTextWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options) {
  if (Options.Text.empty() || Photo.IsEmpty()) {
    return false;
  }
  try {
    TVxBitmap text;
    TVxBitmap shadow;
    if (!RenderWatermarkText(Options, text, Options.Shadow ? &shadow : nullptr) || !MakeDrawable(Photo)) {
      return false;
    }
    const TWatermarkXY at =
        WatermarkOrigin(Options, Photo.Width(), Photo.Height(), text.Width(), text.Height());
    if (Options.Shadow) {
      Blend(shadow, Photo,
            TWatermarkXY{ShiftPosition(at.X, Options.SOffsetX), ShiftPosition(at.Y, Options.SOffsetY)},
            Options.SOpasity, Options.SBlending);
    }
    Blend(text, Photo, at, Options.TextOpasity, Options.TextBlending);
  } catch (...) {
    return false;
  }
  return true;
}

bool DrawLogoWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options) {
  if (Photo.IsEmpty()) {
    return false;
  }
  TVxBitmap logo;
  if (!RenderWatermarkLogo(Options, logo) || !MakeDrawable(Photo)) {
    return false;
  }
  Blend(logo, Photo, WatermarkOrigin(Options, Photo.Width(), Photo.Height(), logo.Width(), logo.Height()),
        Options.LOpasity, Options.LBlending);
  return true;
}

bool DrawLinesWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options) {
  if (Photo.IsEmpty()) {
    return false;
  }
  const int W = Photo.Width();
  const int H = Photo.Height();
  // The view blends one photo-sized lines bitmap; where its alpha is 0 a blend leaves the photo as it
  // is, so only the runs of covered pixels are blended here, band by band, from a one-row strip of the
  // same colour. The strip's alpha counts as full only when the whole bitmap's would, so that every
  // pixel takes the same path through the renderer as in the view. Nearly always the first band already
  // shows a clear pixel; only lines that cover the photo whole are drawn twice to find that out.
  bool full = true;
  if (!DrawWatermarkLinesBands(Options, W, H, [&](int, int Rows, const uint8_t* Band) {
        full = std::all_of(Band, Band + static_cast<size_t>(Rows) * static_cast<size_t>(W),
                           [](uint8_t v) { return v == 255; });
        return full;
      })) {
    return false;
  }
  TVxBitmap strip;
  if (!MakeDrawable(Photo) || !strip.Allocate(W, 1, vx24RGB)) {
    return false;
  }
  strip.Fill(Options.LinesColor);
  TVxBitmap* alpha = strip.AlphaChannel();
  if (alpha == nullptr) {
    return false;
  }
  TVxRenderRequest run;
  run.Transparency = OpacityTransparency(Options.LinesOpasity);
  run.RenderOperation = ValidBlending(Options.LinesBlending);
  if (run.RenderOperation == vxlNormal && Photo.Location() != vxFile) {
    return BlendLinesNormal(Photo, Options, strip.GetScanLine(0), full, run.Transparency);
  }
  run.dyDst = run.dySrc = 1;
  // The photo's row table is built once for all runs; the column and row tables are each run's own.
  std::vector<uint8_t*> rows;
  std::vector<int> columns, sourceRows;
  run.ABitmapScanline = &rows;
  run.XLUT = &columns;
  run.YLUT = &sourceRows;
  run.FreeTables = false;
  return DrawWatermarkLinesBands(Options, W, H, [&](int Top, int Rows, const uint8_t* Band) {
    for (int r = 0; r < Rows; ++r) {
      const uint8_t* levels = Band + static_cast<size_t>(r) * static_cast<size_t>(W);
      bool copied = false;
      for (int x = 0; x < W;) {
        // Most of a row is clear: skip it eight bytes at a time.
        uint64_t word = 0;
        while (x + 8 <= W && (std::memcpy(&word, levels + x, 8), word == 0)) {
          x += 8;
        }
        if (x >= W) {
          break;
        }
        if (levels[x] == 0) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < W && levels[x] != 0) {
          ++x;
        }
        if (!copied) {
          std::memcpy(alpha->GetScanLine(0), levels, static_cast<size_t>(W));
          alpha->SetFull(full);
          copied = true;
        }
        run.xDst = run.xSrc = start;
        run.yDst = Top + r;
        run.dxDst = run.dxSrc = x - start;
        columns.clear();
        sourceRows.clear();
        RenderToTVxBitmap(strip, Photo, run);
      }
    }
    return true;
  });
}

}  // namespace vx
