// Drawing one image into another (scaled, with transparency, opacity, alpha and a blend operation) and
// onto a platform bitmap.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/buffer/RenderOperation.h"
#include "imaging/buffer/ResampleFilter.h"
#include "imaging/buffer/TVxBitmap.h"
#include "platform/PlatformBitmap.h"

namespace vx {

// The destination area a call may touch; Right and Bottom are the last column and row drawn.
struct TVxRenderRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// One draw of Source into a rectangle of a 24-bit image: the rectangles, how the pixels are mixed and the
// caches the caller keeps between draws (null: tables are built for this draw only). See RenderToTVxBitmap.
struct TVxRenderRequest {
  int xDst = 0;
  int yDst = 0;
  int dxDst = 0;
  int dyDst = 0;
  int xSrc = 0;
  int ySrc = 0;
  int dxSrc = 0;
  int dySrc = 0;
  const TVxRenderRect* UpdRect = nullptr;
  bool EnableAlpha = true;
  bool SolidBackground = false;
  int Transparency = 255;
  TResampleFilter Filter = rfNone;
  TVxRenderOperation RenderOperation = vxlNormal;
  double Opacity = 1.0;
  std::vector<uint8_t*>* ABitmapScanline = nullptr;
  std::vector<int>* XLUT = nullptr;
  std::vector<int>* YLUT = nullptr;
  bool FreeTables = true;
};

// Draws the rectangle (xSrc, ySrc, dxSrc x dySrc) of Source into (xDst, yDst, dxDst x dyDst) of ABitmap,
// which must be vx24RGB (anything else is left alone). Transparency is 0 (invisible) .. 255, Opacity 0 .. 1.
// ABitmapScanline, XLUT and YLUT are caches the caller may keep: empty ones are built here and handed
// back unless FreeTables is set; non-empty ones are used as they are (trailing entries that point outside
// the source are dropped). A file-stored destination is drawn row by row and gets no row table.
// SolidBackground lets a destination row repeat the one above when both come from the same source row.
// UpdRect (may be null) limits the destination area drawn. Errors while drawing are swallowed.
void RenderToTVxBitmap(TVxBitmap& Source, TVxBitmap& ABitmap, std::vector<uint8_t*>& ABitmapScanline,
                       std::vector<int>& XLUT, std::vector<int>& YLUT, const TVxRenderRect* UpdRect, int xDst,
                       int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc,
                       bool EnableAlpha, bool SolidBackground, int Transparency, TResampleFilter Filter,
                       bool FreeTables, TVxRenderOperation RenderOperation, double Opacity);
void RenderToTVxBitmap(TVxBitmap& Source, TVxBitmap& ABitmap, const TVxRenderRequest& Request);

// RenderToTVxBitmap with no caches kept, the alpha channel used and no update rectangle.
void RenderToTVxBitmapEx(TVxBitmap& Source, TVxBitmap& Dest, int xDst, int yDst, int dxDst, int dyDst,
                         int xSrc, int ySrc, int dxSrc, int dySrc, int Transparency, TResampleFilter Filter,
                         TVxRenderOperation RenderOperation, double Opacity);

// The same onto a 24-bit platform bitmap, wrapped for the call without copying.
void RenderToTBitmap(TVxBitmap& Source, platform::PlatformBitmap& ABitmap,
                     std::vector<uint8_t*>& ABitmapScanline, std::vector<int>& XLUT, std::vector<int>& YLUT,
                     const TVxRenderRect* UpdRect, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                     int ySrc, int dxSrc, int dySrc, bool EnableAlpha, bool SolidBackground, int Transparency,
                     TResampleFilter Filter, bool FreeTables, TVxRenderOperation RenderOperation,
                     double Opacity);
void RenderToTBitmapEx(TVxBitmap& Source, platform::PlatformBitmap& Dest, int xDst, int yDst, int dxDst,
                       int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc, int Transparency,
                       TResampleFilter Filter, TVxRenderOperation RenderOperation, double Opacity);

// Paints the whole of Source onto a 24- or 32-bit platform bitmap at (xDst, yDst) stretched to
// dxDst x dyDst, clipped to the canvas. rfNone stretches by dropping or repeating pixels; other filters
// resample first and paint in strips. Gamma neither 0 nor 1 corrects every channel of colour images.
void RenderToCanvas(TVxBitmap& Source, platform::PlatformBitmap& DestCanvas, int xDst, int yDst, int dxDst,
                    int dyDst, TResampleFilter Filter, double Gamma);
// An unscaled copy.
void DrawToCanvas(TVxBitmap& Source, platform::PlatformBitmap& DestCanvas, int xDst, int yDst);

// Rows of a canvas strip: at most (MinFileSize div 4) div RowBytes, lowered to fit 40 MiB, at least one.
int CanvasStripRows(int64_t MinFileSize, int64_t RowBytes);

}  // namespace vx
