// Image buffer size changes: the width and height setters, the canvas resize and region moves.
#include <algorithm>
#include <cstring>
#include <limits>

#include "imaging/buffer/TVxBitmap.h"

namespace vx {

namespace {

int ClampToInt(int64_t v) {
  return static_cast<int>(
      std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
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
  if (Allocate(NewWidth, NewHeight, format)) {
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

void TVxBitmap::Resize(int NewWidth, int NewHeight, double BackgroundValue, int AlphaValue,
                       TVxHAlign HorizAlign, TVxVAlign VertAlign) {
  int oldWidth = Width();
  int oldHeight = Height();
  auto both = [&](auto&& op) {
    op(*this, BackgroundValue);
    if (!s.fIsAlpha && s.fAlphaChannel) {
      op(*s.fAlphaChannel, static_cast<double>(AlphaValue));
    }
  };

  // Shrinking: the kept part goes to the top-left corner first.
  if (NewWidth < oldWidth && HorizAlign != vxhLeft) {
    int from = HorizAlign == vxhCenter ? (oldWidth - NewWidth) / 2 : oldWidth - NewWidth;
    both([&](TVxBitmap& b, double v) {
      b.MoveRegion(from, 0, from + NewWidth - 1, oldHeight - 1, 0, 0, v, true);
    });
  }
  if (NewHeight < oldHeight && VertAlign != vxvTop) {
    int from = VertAlign == vxvCenter ? (oldHeight - NewHeight) / 2 : oldHeight - NewHeight;
    both([&](TVxBitmap& b, double v) {
      b.MoveRegion(0, from, oldWidth - 1, from + NewHeight - 1, 0, 0, v, true);
    });
  }

  SetWidth(NewWidth);
  SetHeight(NewHeight);

  // Growing: fill the new columns and rows, then slide the old image into place.
  if (oldWidth < NewWidth) {
    both([&](TVxBitmap& b, double v) { b.FillRect(oldWidth, 0, NewWidth - 1, NewHeight - 1, v); });
    if (HorizAlign != vxhLeft) {
      int to = HorizAlign == vxhCenter ? (NewWidth - oldWidth) / 2 : NewWidth - oldWidth;
      int rows = std::min(oldHeight, NewHeight);
      both([&](TVxBitmap& b, double v) { b.MoveRegion(0, 0, oldWidth - 1, rows - 1, to, 0, v, true); });
    }
  }
  if (oldHeight < NewHeight) {
    both([&](TVxBitmap& b, double v) { b.FillRect(0, oldHeight, NewWidth - 1, NewHeight - 1, v); });
    if (VertAlign != vxvTop) {
      int to = VertAlign == vxvCenter ? (NewHeight - oldHeight) / 2 : NewHeight - oldHeight;
      both([&](TVxBitmap& b, double v) { b.MoveRegion(0, 0, NewWidth - 1, oldHeight - 1, 0, to, v, true); });
    }
  }
}

}  // namespace vx
