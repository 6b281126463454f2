// Drawing one image into a rectangle of a 24-bit image: clipping, tables, straight copy, opaque and blended
// rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/render/BlendOperations.h"
#include "imaging/operations/render/Render.h"
#include "imaging/operations/render/RenderInternal.h"

namespace vx {

namespace {

using render_detail::TRowFetcher;

// Reading must never write file-stored rows back: the access is narrowed for the call and restored.
class TReadOnlyGuard {
 public:
  explicit TReadOnlyGuard(TVxBitmap* b) : fBitmap(b) {
    if (fBitmap) {
      fOld = fBitmap->Access();
      fBitmap->SetAccess(vxdRead);
    }
  }
  ~TReadOnlyGuard() {
    if (fBitmap) {
      fBitmap->SetAccess(fOld);
    }
  }
  TReadOnlyGuard(const TReadOnlyGuard&) = delete;
  TReadOnlyGuard& operator=(const TReadOnlyGuard&) = delete;

 private:
  TVxBitmap* fBitmap;
  TVxDataAccess fOld = vxdReadWrite;
};

// Destination rows: through the row table, or lent one at a time by a file-stored image (the row above
// stays lent so that it can be repeated).
class TDestRows {
 public:
  TDestRows(TVxBitmap& Dest, const std::vector<uint8_t*>* Table) : fDest(Dest), fTable(Table) {}
  ~TDestRows() { ReleaseAll(); }
  TDestRows(const TDestRows&) = delete;
  TDestRows& operator=(const TDestRows&) = delete;

  uint8_t* Get(int y) {
    if (fTable) {
      return (*fTable)[static_cast<size_t>(y)];
    }
    if (fHeld[1] >= 0) {
      fDest.FreeRow(fHeld[1]);
    }
    fHeld[1] = fHeld[0];
    fPtr[1] = fPtr[0];
    fHeld[0] = y;
    fPtr[0] = fDest.GetRow(y);
    return fPtr[0];
  }
  // The row drawn before the current one, when it is still at hand.
  uint8_t* Previous(int y) {
    if (fTable) {
      return (*fTable)[static_cast<size_t>(y)];
    }
    return fHeld[1] == y ? fPtr[1] : nullptr;
  }
  void ReleaseAll() {
    for (int i = 0; i < 2; ++i) {
      if (fHeld[i] >= 0) {
        fDest.FreeRow(fHeld[i]);
        fHeld[i] = -1;
      }
    }
  }

 private:
  TVxBitmap& fDest;
  const std::vector<uint8_t*>* fTable;
  int fHeld[2] = {-1, -1};
  uint8_t* fPtr[2] = {nullptr, nullptr};
};

int ClampInt(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int>(std::min(std::max(v, lo), hi));
}

}  // namespace

static void RenderUnguarded(TVxBitmap& Source, TVxBitmap& ABitmap, std::vector<uint8_t*>& ABitmapScanline,
                            std::vector<int>& XLUT, std::vector<int>& YLUT, const TVxRenderRect* UpdRect,
                            int xDst, int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc,
                            int dySrc, bool EnableAlpha, bool SolidBackground, int Transparency,
                            TResampleFilter Filter, bool FreeTables, TVxRenderOperation RenderOperation,
                            double Opacity) {
  if (&Source == &ABitmap || Source.IsEmpty() || ABitmap.IsEmpty() || ABitmap.PixelFormat() != vx24RGB) {
    return;
  }
  const int dstW = ABitmap.Width();
  const int dstH = ABitmap.Height();
  const int srcW = Source.Width();
  const int srcH = Source.Height();
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || yDst > dstH - 1 || xDst > dstW - 1) {
    return;
  }
  const double fy = static_cast<double>(dySrc) / dyDst;
  const double fx = static_cast<double>(dxSrc) / dxDst;

  // Clipping to the destination, in 64 bits so that far-off rectangles cannot overflow.
  int64_t yd = yDst, xd = xDst, dyd = dyDst, dxd = dxDst, ys = ySrc, xs = xSrc, dys = dySrc, dxs = dxSrc;
  if (yd < 0) {
    int64_t c = Round(-yd * fy);
    dyd += yd;
    dys -= c;
    ys += c;
    yd = 0;
  }
  if (xd < 0) {
    int64_t c = Round(-xd * fx);
    dxd += xd;
    dxs -= c;
    xs += c;
    xd = 0;
  }
  if (yd + dyd > dstH) {
    int64_t e = yd + dyd - dstH;
    dys -= Trunc(e * fy);
    dyd = dstH - yd;
  }
  if (xd + dxd > dstW) {
    int64_t e = xd + dxd - dstW;
    dxs -= Trunc(e * fx);
    dxd = dstW - xd;
  }
  // A source rectangle that starts past the source is wholly outside it.
  if (xs >= srcW || ys >= srcH) {
    return;
  }
  // Clamping: the source extent never reaches past the row or the last row after its offset.
  xDst = ClampInt(xd, 0, dstW - 1);
  yDst = ClampInt(yd, 0, dstH - 1);
  dxDst = ClampInt(dxd, 0, dstW - xDst);
  dyDst = ClampInt(dyd, 0, dstH - yDst);
  xSrc = ClampInt(xs, 0, srcW - 1);
  ySrc = ClampInt(ys, 0, srcH - 1);
  dxSrc = ClampInt(dxs, 0, srcW - xSrc);
  dySrc = ClampInt(dys, 0, srcH - ySrc);
  if (dxDst == 0 || dyDst == 0 || dxSrc == 0 || dySrc == 0) {
    return;
  }

  if (Filter != rfNone && (dxSrc != dxDst || dySrc != dyDst)) {
    if (render_detail::RenderScaled(Source, ABitmap, ABitmapScanline, UpdRect, xDst, yDst, dxDst, dyDst, xSrc,
                                    ySrc, dxSrc, dySrc, EnableAlpha, SolidBackground, Transparency, Filter,
                                    RenderOperation, Opacity)) {
      return;
    }
  }

  TReadOnlyGuard sourceGuard(&Source);
  TVxBitmap* alpha = nullptr;
  if (EnableAlpha && Source.HasAlphaChannel()) {
    alpha = Source.AlphaChannel();
    if (alpha->Full() || alpha->Width() < srcW || alpha->Height() < srcH) {
      alpha = nullptr;
    }
  }
  TReadOnlyGuard alphaGuard(alpha);

  // Destination rows.
  const bool fileDest = ABitmap.Location() == vxFile;
  bool builtScanlines = false;
  if (!fileDest && ABitmapScanline.empty()) {
    ABitmapScanline.resize(static_cast<size_t>(dstH));
    for (int y = 0; y < dstH; ++y) {
      ABitmapScanline[static_cast<size_t>(y)] = ABitmap.GetScanLine(y);
    }
    builtScanlines = true;
  }

  const int64_t stepY = Trunc(static_cast<double>(dySrc) / dyDst * 16384);
  const int64_t stepX = Trunc(static_cast<double>(dxSrc) / dxDst * 16384);

  // Area drawn.
  int x1 = xDst, x2 = xDst + dxDst - 1, y1 = yDst, y2 = yDst + dyDst - 1;
  if (UpdRect) {
    x1 = std::max(UpdRect->Left, x1);
    x2 = std::min(UpdRect->Right, x2);
    y1 = std::max(UpdRect->Top, y1);
    y2 = std::min(UpdRect->Bottom, y2);
  }
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, dstW - 1);
  y2 = std::min(y2, dstH - 1);
  if (!fileDest) {
    y2 = std::min(y2, static_cast<int>(ABitmapScanline.size()) - 1);
  }

  const bool offsets = Source.EnableChannelOffset();
  const int contrast = Source.Contrast();
  const TVxPixelFormat format = Source.PixelFormat();
  const bool opaque = Transparency > 254 && Opacity >= 1 && !alpha;
  const bool straightCopy = stepX == 16384 && stepY == 16384 && format == vx24RGB && opaque && !offsets &&
                            contrast == 0 && RenderOperation == vxlNormal && Source.BlackValue() == 0 &&
                            Source.WhiteValue() == 0;

  const bool callerX = !XLUT.empty();
  const bool callerY = !YLUT.empty();
  bool tablesOk = true;
  if (!straightCopy && x1 <= x2 && y1 <= y2) {
    if (callerY) {
      y2 = std::min<int64_t>(y2, y1 + static_cast<int64_t>(YLUT.size()) - 1);
      while (y2 >= y1 && YLUT[static_cast<size_t>(y2 - y1)] >= srcH) {
        --y2;
      }
    } else {
      YLUT.resize(static_cast<size_t>(y2 - y1 + 1));
      for (int y = y1; y <= y2; ++y) {
        YLUT[static_cast<size_t>(y - y1)] = ClampInt(Trunc((y - yDst) * fy + ySrc), 0, srcH - 1);
      }
    }
    if (callerX) {
      x2 = std::min<int64_t>(x2, x1 + static_cast<int64_t>(XLUT.size()) - 1);
      while (x2 >= x1 && XLUT[static_cast<size_t>(x2 - x1)] >= srcW) {
        --x2;
      }
    } else {
      XLUT.resize(static_cast<size_t>(x2 - x1 + 1));
      for (int x = x1; x <= x2; ++x) {
        XLUT[static_cast<size_t>(x - x1)] = ClampInt(Trunc((x - xDst) * fx + xSrc), 0, srcW - 1);
      }
    }
    // A caller's table that points outside the source in the middle is not ours to trust.
    for (int y = y1; y <= y2 && tablesOk; ++y) {
      int v = YLUT[static_cast<size_t>(y - y1)];
      tablesOk = v >= 0 && v < srcH;
    }
    for (int x = x1; x <= x2 && tablesOk; ++x) {
      int v = XLUT[static_cast<size_t>(x - x1)];
      tablesOk = v >= 0 && v < srcW;
    }
  }

  if (x1 <= x2 && y1 <= y2 && tablesOk) {
    try {
      TDestRows rows(ABitmap, fileDest ? nullptr : &ABitmapScanline);
      const int count = x2 - x1 + 1;
      if (straightCopy) {
        for (int y = y1; y <= y2; ++y) {
          const uint8_t* s = Source.GetScanLine(y - yDst + ySrc);
          uint8_t* d = rows.Get(y);
          if (s && d) {
            std::memcpy(d + static_cast<int64_t>(x1) * 3, s + static_cast<int64_t>(x1 - xDst + xSrc) * 3,
                        static_cast<size_t>(count) * 3);
          }
        }
      } else {
        const double black = Source.BlackValue();
        const double white = Source.WhiteValue();
        const bool rgbFamily = format == vx24RGB || format == vx32RGB || format == vx48RGB;
        // White not above black would paint everything white: no stretch then.
        const bool stretch =
            opaque && white > black && (rgbFamily || format == vx8g || format == vx16g || format == vx32f);
        TRowFetcher fetcher(Source, opaque);
        // Contrast and offsets (and, opaque, the level stretch of colour images) as one table per channel.
        const bool treat = offsets || contrast != 0 || (stretch && rgbFamily);
        uint8_t lut[3][256];
        if (treat) {
          int64_t w = contrast < 0 ? Trunc((1 - std::sqrt(-static_cast<double>(contrast)) / 10) * 65536)
                                   : Trunc((contrast / 10.0 + 1) * 65536);
          int64_t ib = Trunc(black), iw = Trunc(white);
          for (int ch = 0; ch < 3; ++ch) {
            int64_t off = offsets ? Source.ChannelOffset(2 - ch) : 0;  // lut[0] is blue, offset 0 red
            for (int c = 0; c < 256; ++c) {
              int64_t v = ClampByte(w * (c + off - 128) / 65536 + 128);
              if (stretch && rgbFamily) {
                v = ClampByte(Trunc((std::min(std::max(v, ib), iw) - ib) / (white - black) * 255.0));
              }
              lut[ch][c] = static_cast<uint8_t>(v);
            }
          }
        }
        const bool perPixelOp = treat || RenderOperation != vxlNormal;
        int weights[256];
        int constWeight = 0;
        if (!opaque) {
          int t = std::clamp(Transparency, 0, 255);
          for (int a = 0; a < 256; ++a) {
            weights[a] = static_cast<int>(std::clamp<int64_t>(Trunc(Opacity * std::min(t, a)), 0, 256));
          }
          constWeight = weights[t];
        }
        std::vector<TRGB> srow(static_cast<size_t>(count));
        std::vector<uint8_t> arow(alpha ? static_cast<size_t>(count) : 0);
        const int* xl = XLUT.data();
        const bool repeatRows = opaque && SolidBackground && !stretch;
        if (fetcher.Drawable()) {
          for (int y = y1; y <= y2; ++y) {
            const int sy = YLUT[static_cast<size_t>(y - y1)];
            uint8_t* drow = rows.Get(y);
            if (!drow) {
              continue;
            }
            TRGB* d = reinterpret_cast<TRGB*>(drow) + x1;
            if (repeatRows && y > y1 && YLUT[static_cast<size_t>(y - y1 - 1)] == sy) {
              if (uint8_t* prev = rows.Previous(y - 1)) {
                std::memcpy(d, reinterpret_cast<TRGB*>(prev) + x1, static_cast<size_t>(count) * 3);
                continue;
              }
            }
            const uint8_t* s = Source.GetScanLine(sy);
            if (!s) {
              continue;
            }
            fetcher.Fetch(s, xl, count, srow.data());
            if (treat) {
              for (TRGB& p : srow) {
                p = TRGB{lut[0][p.b], lut[1][p.g], lut[2][p.r]};
              }
            }
            if (opaque) {
              if (!perPixelOp) {
                std::memcpy(d, srow.data(), static_cast<size_t>(count) * 3);
              } else {
                for (int i = 0; i < count; ++i) {
                  ApplyRenderOperation(srow[static_cast<size_t>(i)], d[i], RenderOperation, y);
                }
              }
              continue;
            }
            const uint8_t* a = nullptr;
            if (alpha) {
              const uint8_t* ar = alpha->GetScanLine(sy);
              if (!ar) {
                continue;
              }
              for (int i = 0; i < count; ++i) {
                arow[static_cast<size_t>(i)] = ar[xl[i]];
              }
              a = arow.data();
            }
            for (int i = 0; i < count; ++i) {
              const int f = a ? weights[a[i]] : constWeight;
              TRGB sp = srow[static_cast<size_t>(i)];
              if (perPixelOp) {
                TRGB t = d[i];
                ApplyRenderOperation(sp, t, RenderOperation, y);
                sp = t;
              }
              TRGB& dp = d[i];
              dp.b = static_cast<uint8_t>(dp.b + ((f * (sp.b - dp.b)) >> 8));
              dp.g = static_cast<uint8_t>(dp.g + ((f * (sp.g - dp.g)) >> 8));
              dp.r = static_cast<uint8_t>(dp.r + ((f * (sp.r - dp.r)) >> 8));
            }
          }
        }
      }
    } catch (...) {
      // A partly drawn destination is all a failed draw leaves.
    }
  }

  if (FreeTables) {
    if (!callerX) {
      XLUT.clear();
      XLUT.shrink_to_fit();
    }
    if (!callerY) {
      YLUT.clear();
      YLUT.shrink_to_fit();
    }
    if (builtScanlines) {
      ABitmapScanline.clear();
      ABitmapScanline.shrink_to_fit();
    }
  }
}

void RenderToTVxBitmap(TVxBitmap& Source, TVxBitmap& ABitmap, std::vector<uint8_t*>& ABitmapScanline,
                       std::vector<int>& XLUT, std::vector<int>& YLUT, const TVxRenderRect* UpdRect, int xDst,
                       int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc,
                       bool EnableAlpha, bool SolidBackground, int Transparency, TResampleFilter Filter,
                       bool FreeTables, TVxRenderOperation RenderOperation, double Opacity) {
  try {
    RenderUnguarded(Source, ABitmap, ABitmapScanline, XLUT, YLUT, UpdRect, xDst, yDst, dxDst, dyDst, xSrc,
                    ySrc, dxSrc, dySrc, EnableAlpha, SolidBackground, Transparency, Filter, FreeTables,
                    RenderOperation, Opacity);
  } catch (const std::bad_alloc&) {
    // Tables or temporaries that cannot be had: nothing more is drawn.
  }
}

void RenderToTVxBitmapEx(TVxBitmap& Source, TVxBitmap& Dest, int xDst, int yDst, int dxDst, int dyDst,
                         int xSrc, int ySrc, int dxSrc, int dySrc, int Transparency, TResampleFilter Filter,
                         TVxRenderOperation RenderOperation, double Opacity) {
  std::vector<uint8_t*> rows;
  std::vector<int> xlut, ylut;
  RenderToTVxBitmap(Source, Dest, rows, xlut, ylut, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc,
                    dySrc, true, false, Transparency, Filter, true, RenderOperation, Opacity);
}

void RenderToTBitmap(TVxBitmap& Source, platform::PlatformBitmap& ABitmap,
                     std::vector<uint8_t*>& ABitmapScanline, std::vector<int>& XLUT, std::vector<int>& YLUT,
                     const TVxRenderRect* UpdRect, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                     int ySrc, int dxSrc, int dySrc, bool EnableAlpha, bool SolidBackground, int Transparency,
                     TResampleFilter Filter, bool FreeTables, TVxRenderOperation RenderOperation,
                     double Opacity) {
  TVxBitmap wrap;
  wrap.EncapsulateTBitmap(&ABitmap, true);
  RenderToTVxBitmap(Source, wrap, ABitmapScanline, XLUT, YLUT, UpdRect, xDst, yDst, dxDst, dyDst, xSrc, ySrc,
                    dxSrc, dySrc, EnableAlpha, SolidBackground, Transparency, Filter, FreeTables,
                    RenderOperation, Opacity);
}

void RenderToTBitmapEx(TVxBitmap& Source, platform::PlatformBitmap& Dest, int xDst, int yDst, int dxDst,
                       int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc, int Transparency,
                       TResampleFilter Filter, TVxRenderOperation RenderOperation, double Opacity) {
  TVxBitmap wrap;
  wrap.EncapsulateTBitmap(&Dest, true);
  RenderToTVxBitmapEx(Source, wrap, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, Transparency, Filter,
                      RenderOperation, Opacity);
}

}  // namespace vx
