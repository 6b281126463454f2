// Image buffer size changes: the width and height setters, the canvas resize and region moves.
#include <algorithm>
#include <cstring>
#include <limits>

#include "imaging/buffer/Numeric.h"
#include "imaging/buffer/PixelFormat.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

int ClampToInt(int64_t v) {
  return static_cast<int>(
      std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A canvas of Width x Height for pixels of BitCount bits: no negative side, and within the per-image
// limits, which also catches a row length times height that overflows. A side of 0 leaves no pixels.
bool CanvasSizeAllowed(int Width, int Height, int BitCount, int BitAlignment) {
  if (Width < 0 || Height < 0) {
    return false;
  }
  if (Width == 0 || Height == 0 || BitCount <= 0) {
    return true;
  }
  uint64_t bytes = 0;
  return ImagePixelsAllowed(Width, Height) &&
         ImageBytes(CalcRowLen(Width, BitCount, BitAlignment), Height, bytes);
}

}  // namespace

void TVxBitmap::SetWidth(int Value) {
  if (Value == Width()) {
    return;
  }
  if (s.fAlphaChannel) {
    s.fAlphaChannel->SetWidth(Value);
  }
  SetDimension(Value, Height());
}

void TVxBitmap::SetHeight(int Value) {
  if (Value == Height()) {
    return;
  }
  if (s.fAlphaChannel) {
    s.fAlphaChannel->SetHeight(Value);
  }
  SetDimension(Width(), Value);
}

// Reallocates at the new size in the same format and storage kind, keeping the overlapping pixels, the
// palette and the (already resized) alpha channel.
void TVxBitmap::SetDimension(int NewWidth, int NewHeight) {
  TVxPixelFormat format = PixelFormat();
  bool widthChanges = NewWidth != s.fWidth;
  int other = widthChanges ? s.fHeight : s.fWidth;
  if (format == vxnull || other == 0) {
    // No pixels can exist yet: only the number is kept.
    s.fWidth = NewWidth;
    s.fHeight = NewHeight;
    return;
  }
  TVxBitmap temp;
  SwitchTo(temp);
  s.fLocation = temp.s.fLocation;
  s.fOrigin = temp.s.fOrigin;
  s.fBitAlignment = temp.s.fBitAlignment;
  s.fMemoryAllocator = temp.s.fMemoryAllocator;
  s.fDefaultDitherMethod = temp.s.fDefaultDitherMethod;
  s.fIsAlpha = temp.s.fIsAlpha;
  const bool allocated = Allocate(NewWidth, NewHeight, format);
  if (!allocated && NewWidth > 0 && NewHeight > 0) {
    // No room for the new size: the image stays as it was rather than being lost.
    temp.SwitchTo(*this);
    return;
  }
  if (allocated) {
    int rows = std::min(s.fHeight, temp.s.fHeight);
    int64_t n = std::min(s.fRowLen, temp.s.fRowLen);
    for (int row = 0; row < rows; ++row) {
      const uint8_t* src = temp.GetScanLine(row);
      uint8_t* dst = GetScanLine(row);
      if (src && dst) {
        std::memcpy(dst, src, static_cast<size_t>(n));
      }
    }
    // The palette is part of the image, not of its size.
    if (!temp.s.fRGBPalette.empty()) {
      s.fRGBPalette = temp.s.fRGBPalette;
      CopyPaletteToBitmap();
    }
  }
  s.fAlphaChannel = std::move(temp.s.fAlphaChannel);
  s.fFull = false;
}

void TVxBitmap::MoveRegion(int x1, int y1, int x2, int y2, int DstX, int DstY, double BackgroundValue,
                           bool FillSource) {
  if (IsEmpty()) {
    return;
  }
  int64_t dx = DstX;
  int64_t dy = DstY;
  if (x1 < 0) {
    dx -= x1;
    x1 = 0;
  }
  if (y1 < 0) {
    dy -= y1;
    y1 = 0;
  }
  x2 = std::min(x2, Width() - 1);
  y2 = std::min(y2, Height() - 1);
  if (x2 < x1 || y2 < y1) {
    return;
  }
  int w = x2 - x1 + 1;
  int h = y2 - y1 + 1;
  if (!FillSource) {
    CopyRectTo(*this, x1, y1, ClampToInt(dx), ClampToInt(dy), w, h);
    return;
  }
  // The region goes aside first: the fill of the source must not reach the pixels being moved.
  TVxBitmap temp;
  temp.SetMinFileSize(fMinFileSize);
  if (!temp.Allocate(w, h, PixelFormat())) {
    return;
  }
  CopyRectTo(temp, x1, y1, 0, 0, w, h);
  FillRect(x1, y1, x2, y2, BackgroundValue);
  temp.CopyRectTo(*this, 0, 0, ClampToInt(dx), ClampToInt(dy), w, h);
}

namespace {

// Where the old image's left (top) edge lands on a canvas of New pixels: kept at 0, centred or at the
// far side; a smaller canvas cuts equally (or from the near side) instead.
int CanvasOffset(int Old, int New, bool Centre, bool FarSide) {
  if (!Centre && !FarSide) {
    return 0;
  }
  if (New >= Old) {
    return Centre ? (New - Old) / 2 : New - Old;
  }
  return -(Centre ? (Old - New) / 2 : Old - New);
}

}  // namespace

bool TVxBitmap::PlaceOnCanvas(TVxBitmap& Canvas, int NewWidth, int NewHeight, int OffsetX, int OffsetY,
                              double Background) {
  Canvas.s.fLocation = s.fLocation;
  Canvas.s.fOrigin = s.fOrigin;
  Canvas.s.fBitAlignment = s.fBitAlignment;
  Canvas.s.fMemoryAllocator = s.fMemoryAllocator;
  Canvas.s.fDefaultDitherMethod = s.fDefaultDitherMethod;
  Canvas.s.fIsAlpha = s.fIsAlpha;
  Canvas.fMinFileSize = fMinFileSize;
  if (!Canvas.Allocate(NewWidth, NewHeight, PixelFormat())) {
    return false;
  }
  if (!s.fRGBPalette.empty()) {
    Canvas.s.fRGBPalette = s.fRGBPalette;
    Canvas.CopyPaletteToBitmap();
  }
  Canvas.FillRect(0, 0, NewWidth - 1, NewHeight - 1, Background);
  const int sx = std::max(0, -OffsetX);
  const int sy = std::max(0, -OffsetY);
  const int dx = std::max(0, OffsetX);
  const int dy = std::max(0, OffsetY);
  const int w = std::min(Width() - sx, NewWidth - dx);
  const int h = std::min(Height() - sy, NewHeight - dy);
  if (w > 0 && h > 0) {
    CopyRectTo(Canvas, sx, sy, dx, dy, w, h);
  }
  return true;
}

void TVxBitmap::Resize(int NewWidth, int NewHeight, double BackgroundValue, int AlphaValue,
                       TVxHAlign HorizAlign, TVxVAlign VertAlign) {
  // Refused before anything moves: the offsets would overflow, or the canvas could never be allocated.
  if (!CanvasSizeAllowed(NewWidth, NewHeight, BitCount(), s.fBitAlignment)) {
    return;
  }
  if (IsEmpty() || NewWidth == 0 || NewHeight == 0) {
    // No pixels before or after: only the sizes change.
    SetWidth(NewWidth);
    SetHeight(NewHeight);
    return;
  }
  const int ox = CanvasOffset(Width(), NewWidth, HorizAlign == vxhCenter, HorizAlign == vxhRight);
  const int oy = CanvasOffset(Height(), NewHeight, VertAlign == vxvCenter, VertAlign == vxvBottom);
  // Both new canvases are had before either image is given up, so a canvas that cannot be allocated
  // leaves image and alpha channel as they were.
  TVxBitmap* alpha = !s.fIsAlpha && s.fAlphaChannel ? s.fAlphaChannel.get() : nullptr;
  TVxBitmap canvas;
  TVxBitmap alphaCanvas;
  if (!PlaceOnCanvas(canvas, NewWidth, NewHeight, ox, oy, BackgroundValue) ||
      (alpha && !alpha->PlaceOnCanvas(alphaCanvas, NewWidth, NewHeight, ox, oy, AlphaValue))) {
    return;
  }
  std::unique_ptr<TVxBitmap> keptAlpha = std::move(s.fAlphaChannel);
  canvas.SwitchTo(*this);
  s.fAlphaChannel = std::move(keptAlpha);
  if (alpha) {
    alphaCanvas.SwitchTo(*alpha);
    alpha->SyncFull();
  }
}

}  // namespace vx
