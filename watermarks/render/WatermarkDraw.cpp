// The save threads' watermark drawing: the shared bitmaps blended into the photo at their place.
#include "watermarks/render/WatermarkDraw.h"

#include "imaging/operations/render/Render.h"
#include "watermarks/render/WatermarkRender.h"

namespace vx {

namespace {

void Blend(TVxBitmap& Source, TVxBitmap& Photo, TWatermarkXY at, int Opacity, TVxRenderOperation Blending) {
  RenderToTVxBitmapEx(Source, Photo, at.X, at.Y, Source.Width(), Source.Height(), 0, 0, Source.Width(),
                      Source.Height(), OpacityTransparency(Opacity), rfNone, ValidBlending(Blending), 1.0);
}

}  // namespace

bool DrawTextWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options) {
  if (Options.Text.empty() || Photo.PixelFormat() != vx24RGB || Photo.IsEmpty()) {
    return false;
  }
  try {
    TVxBitmap text;
    TVxBitmap shadow;
    if (!RenderWatermarkText(Options, text, Options.Shadow ? &shadow : nullptr)) {
      return false;
    }
    const TWatermarkXY at = WatermarkOrigin(Options, Photo.Width(), Photo.Height(), text.Width(), text.Height());
    if (Options.Shadow) {
      Blend(shadow, Photo, TWatermarkXY{at.X + Options.SOffsetX, at.Y + Options.SOffsetY}, Options.SOpasity,
            Options.SBlending);
    }
    Blend(text, Photo, at, Options.TextOpasity, Options.TextBlending);
  } catch (...) {
    return false;
  }
  return true;
}

bool DrawLogoWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options) {
  if (Photo.PixelFormat() != vx24RGB || Photo.IsEmpty()) {
    return false;
  }
  TVxBitmap logo;
  if (!RenderWatermarkLogo(Options, logo)) {
    return false;
  }
  Blend(logo, Photo, WatermarkOrigin(Options, Photo.Width(), Photo.Height(), logo.Width(), logo.Height()),
        Options.LOpasity, Options.LBlending);
  return true;
}

bool DrawLinesWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options) {
  if (Photo.PixelFormat() != vx24RGB || Photo.IsEmpty()) {
    return false;
  }
  TVxBitmap lines;
  if (!RenderWatermarkLines(Options, Photo.Width(), Photo.Height(), lines)) {
    return false;
  }
  Blend(lines, Photo, TWatermarkXY{0, 0}, Options.LinesOpasity, Options.LinesBlending);
  return true;
}

}  // namespace vx
