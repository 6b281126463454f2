// Scaled drawing through the resampling engine: resample the source rectangle, then draw it 1:1.
#include "imaging/operations/render/RenderInternal.h"
#include "imaging/operations/resample/Resample.h"
#include "imaging/operations/resample/ResampleFastPaths.h"

namespace vx::render_detail {

namespace {

bool IsProjection(TResampleFilter f) {
  return f == rfProjectBW || f == rfProjectWB;
}

// These are the settings TRowMixer reads, so the resampled copy is drawn with the same contrast,
// offsets and levels as Source.
void TakeRenderSettings(const TVxBitmap& From, TVxBitmap& To) {
  To.SetContrast(From.Contrast());
  To.SetEnableChannelOffset(From.EnableChannelOffset());
  for (int i = 0; i < 4; ++i) {
    To.SetChannelOffset(i, From.ChannelOffset(i));
  }
  To.SetBlackValue(From.BlackValue());
  To.SetWhiteValue(From.WhiteValue());
}

}  // namespace

// True once the scaled image has been made and handed to the 1:1 draw; that draw reports nothing,
// so its own failures do not change the result.
bool RenderScaled(TVxBitmap& Source, TVxBitmap& ABitmap, const TVxRenderRequest& Clipped) {
  const int xSrc = Clipped.xSrc;
  const int ySrc = Clipped.ySrc;
  const int dxSrc = Clipped.dxSrc;
  const int dySrc = Clipped.dySrc;
  const int dxDst = Clipped.dxDst;
  const int dyDst = Clipped.dyDst;
  const TResampleFilter Filter = Clipped.Filter;
  const TVxPixelFormat fmt = Source.PixelFormat();
  const bool withAlpha = Clipped.EnableAlpha && Source.HasAlphaChannel();
  TVxBitmap scaled;
  scaled.SetMinFileSize(Source.MinFileSize());
  const TVxDataAccess oldAccess = Source.Access();
  Source.SetAccess(vxdRead);
  bool ok = false;
  // Only a 1-bit source that is not widened, has no alpha in use and no projection filter takes
  // the shrink branch. The test compares widths only: 400 source columns into 100, bilinear, takes
  // it.
  if (dxSrc < dxDst || fmt != vx1g || withAlpha || IsProjection(Filter)) {
    TVxBitmap part;
    part.SetMinFileSize(Source.MinFileSize());
    if (part.Allocate(dxSrc, dySrc, fmt)) {
      Source.CopyRectTo(part, xSrc, ySrc, 0, 0, dxSrc, dySrc);
      if (fmt == vx8p) {
        Source.CopyPaletteTo(part);
      }
      bool alphaOk = true;
      if (withAlpha) {
        TVxBitmap* sa = Source.AlphaChannel();
        TVxBitmap* pa = part.AlphaChannel();
        // The alpha channel must cover the whole source for the rectangle to be cut from it;
        // otherwise the call fails and the caller draws by nearest neighbour.
        alphaOk = sa && pa && sa->Width() >= Source.Width() && sa->Height() >= Source.Height();
        if (alphaOk) {
          sa->CopyRectTo(*pa, xSrc, ySrc, 0, 0, dxSrc, dySrc);
          pa->SetFull(sa->Full());
        }
      }
      // 1-bit images become 24-bit grey unless a projection filter keeps them 1-bit; every other
      // format keeps its own.
      TVxPixelFormat target = fmt == vx1g ? (IsProjection(Filter) ? vx1g : vx24RGB) : fmt;
      if (alphaOk && scaled.Allocate(dxDst, dyDst, target)) {
        if (fmt == vx8p) {
          part.CopyPaletteTo(scaled);
        }
        ok = fmt == vx1g ? ResampleBW(part, scaled, Filter)
                         : ResampleFiltered(part, scaled, withAlpha ? part.AlphaChannel() : nullptr, nullptr,
                                            {}, Filter);
        if (ok && withAlpha) {
          TVxBitmap* ta = scaled.AlphaChannel();
          // The alpha channel is resampled on its own with the same filter, and its Full flag is
          // carried over.
          ok = ta && ResampleGray8(*part.AlphaChannel(), *ta, Filter);
          if (ok) {
            ta->SetFull(part.AlphaChannel()->Full());
          }
        }
      }
    }
  } else {
    // A 1-bit image being reduced: averaged straight into grey.
    ok = scaled.Allocate(dxDst, dyDst, vx24RGB) &&
         ShrinkBWToGray(Source, xSrc, ySrc, xSrc + dxSrc - 1, ySrc + dySrc - 1, scaled);
  }
  Source.SetAccess(oldAccess);
  if (!ok) {
    return false;
  }
  TakeRenderSettings(Source, scaled);
  // Drawn 1:1 with tables of its own; the destination's row table is the caller's.
  TVxRenderRequest drawn = Clipped;
  drawn.xSrc = 0;
  drawn.ySrc = 0;
  drawn.dxSrc = dxDst;
  drawn.dySrc = dyDst;
  drawn.Filter = rfNone;
  drawn.XLUT = nullptr;
  drawn.YLUT = nullptr;
  drawn.FreeTables = true;
  RenderToTVxBitmap(scaled, ABitmap, drawn);
  return true;
}

// Unlike RenderScaled this works on the whole source. For other formats the palette is copied
// before StretchNearest so that indexed pixels keep their colours.
bool ResampleForCanvas(TVxBitmap& Source, TVxBitmap& Target, int Width, int Height, TResampleFilter Filter) {
  const TVxPixelFormat fmt = Source.PixelFormat();
  Target.SetMinFileSize(Source.MinFileSize());
  if (fmt == vx1g) {
    return Target.Allocate(Width, Height, IsProjection(Filter) ? vx1g : vx24RGB) &&
           ResampleBW(Source, Target, Filter);
  }
  if (!Target.Allocate(Width, Height, fmt)) {
    return false;
  }
  if (fmt == vx24RGB) {
    return ResampleFiltered(Source, Target, nullptr, nullptr, {}, Filter);
  }
  if (fmt == vx8p) {
    Source.CopyPaletteTo(Target);
  }
  return StretchNearest(Source, Target);
}

}  // namespace vx::render_detail
