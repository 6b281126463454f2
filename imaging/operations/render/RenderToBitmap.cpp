// Drawing one image into a rectangle of a 24-bit image: clipping, tables, straight copy, opaque and blended
// rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/buffer/Numeric.h"
#include "imaging/operations/BandRunner.h"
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
  // Rows come from a table: any row at any time, from any thread.
  bool HasTable() const { return fTable != nullptr; }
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

// Source pixels per destination pixel of the rectangles as asked for.
double ScaleX(const TVxRenderRequest& r) {
  return static_cast<double>(r.dxSrc) / r.dxDst;
}
double ScaleY(const TVxRenderRequest& r) {
  return static_cast<double>(r.dySrc) / r.dyDst;
}

// The request with both rectangles cut to both images into g; false when nothing of the draw is left.
bool ClipRectangles(const TVxRenderRequest& r, int srcW, int srcH, int dstW, int dstH, TVxRenderRequest& g) {
  if (r.dxDst <= 0 || r.dyDst <= 0 || r.dxSrc <= 0 || r.dySrc <= 0 || r.yDst > dstH - 1 ||
      r.xDst > dstW - 1) {
    return false;
  }
  g = r;
  const double fx = ScaleX(r);
  const double fy = ScaleY(r);
  // In 64 bits so that far-off rectangles cannot overflow.
  int64_t yd = r.yDst, xd = r.xDst, dyd = r.dyDst, dxd = r.dxDst;
  int64_t ys = r.ySrc, xs = r.xSrc, dys = r.dySrc, dxs = r.dxSrc;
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
    return false;
  }
  // Clamping: the source extent never reaches past the row or the last row after its offset.
  g.xDst = ClampInt(xd, 0, dstW - 1);
  g.yDst = ClampInt(yd, 0, dstH - 1);
  g.dxDst = ClampInt(dxd, 0, dstW - g.xDst);
  g.dyDst = ClampInt(dyd, 0, dstH - g.yDst);
  g.xSrc = ClampInt(xs, 0, srcW - 1);
  g.ySrc = ClampInt(ys, 0, srcH - 1);
  g.dxSrc = ClampInt(dxs, 0, srcW - g.xSrc);
  g.dySrc = ClampInt(dys, 0, srcH - g.ySrc);
  return g.dxDst != 0 && g.dyDst != 0 && g.dxSrc != 0 && g.dySrc != 0;
}

// Destination pixels drawn, last column and row included.
struct TDrawArea {
  int x1 = 0;
  int y1 = 0;
  int x2 = -1;
  int y2 = -1;
  bool Empty() const { return x1 > x2 || y1 > y2; }
};

// The clipped destination rectangle cut to the update rectangle and to the rows the row table has.
TDrawArea AreaToDraw(const TVxRenderRequest& g, const TVxRenderRect* UpdRect, int dstW, int dstH,
                     const std::vector<uint8_t*>* RowTable) {
  TDrawArea a{g.xDst, g.yDst, g.xDst + g.dxDst - 1, g.yDst + g.dyDst - 1};
  if (UpdRect) {
    a.x1 = std::max(UpdRect->Left, a.x1);
    a.x2 = std::min(UpdRect->Right, a.x2);
    a.y1 = std::max(UpdRect->Top, a.y1);
    a.y2 = std::min(UpdRect->Bottom, a.y2);
  }
  a.x1 = std::max(a.x1, 0);
  a.y1 = std::max(a.y1, 0);
  a.x2 = std::min(a.x2, dstW - 1);
  a.y2 = std::min(a.y2, dstH - 1);
  if (RowTable) {
    a.y2 = std::min(a.y2, static_cast<int>(RowTable->size()) - 1);
  }
  return a;
}

// The source index of every destination index from First to Last along one axis: built when the table
// is empty, else the caller's, with Last cut back where it runs out or past the source.
void PrepareAxisTable(std::vector<int>& Table, bool FromCaller, int First, int& Last, int Dst, int Src,
                      double Scale, int SrcSize) {
  if (FromCaller) {
    Last = static_cast<int>(std::min<int64_t>(Last, First + static_cast<int64_t>(Table.size()) - 1));
    while (Last >= First && Table[static_cast<size_t>(Last - First)] >= SrcSize) {
      --Last;
    }
  } else {
    Table.resize(static_cast<size_t>(Last - First + 1));
    for (int i = First; i <= Last; ++i) {
      Table[static_cast<size_t>(i - First)] = ClampInt(Trunc((i - Dst) * Scale + Src), 0, SrcSize - 1);
    }
  }
}

bool TableInside(const std::vector<int>& Table, int First, int Last, int SrcSize) {
  for (int i = First; i <= Last; ++i) {
    int v = Table[static_cast<size_t>(i - First)];
    if (v < 0 || v >= SrcSize) {
      return false;
    }
  }
  return true;
}

// The tables of one draw, kept in the caller's caches or, without them, for this draw only: the row
// table of the destination and the source column and row of every destination column and row.
class TRenderTables {
 public:
  explicit TRenderTables(const TVxRenderRequest& r)
      : fRows(r.ABitmapScanline ? *r.ABitmapScanline : fOwnRows),
        fX(r.XLUT ? *r.XLUT : fOwnX),
        fY(r.YLUT ? *r.YLUT : fOwnY),
        fCallerX(!fX.empty()),
        fCallerY(!fY.empty()) {}
  TRenderTables(const TRenderTables&) = delete;
  TRenderTables& operator=(const TRenderTables&) = delete;

  std::vector<uint8_t*>& RowTable() { return fRows; }
  const std::vector<int>& XLUT() const { return fX; }
  const std::vector<int>& YLUT() const { return fY; }

  // A file-stored destination lends its rows one at a time and gets no row table.
  void BuildRows(TVxBitmap& Dest) {
    if (Dest.Location() == vxFile || !fRows.empty()) {
      return;
    }
    fRows.resize(static_cast<size_t>(Dest.Height()));
    for (int y = 0; y < Dest.Height(); ++y) {
      fRows[static_cast<size_t>(y)] = Dest.GetScanLine(y);
    }
    fBuiltRows = true;
  }

  // Cuts the area where a caller's table runs short. False when a caller's table points outside the
  // source within the area: not ours to trust.
  // r is the request as asked, g its rectangles cut to the images.
  bool BuildLookup(TDrawArea& a, const TVxRenderRequest& r, const TVxRenderRequest& g, int srcW, int srcH) {
    PrepareAxisTable(fY, fCallerY, a.y1, a.y2, g.yDst, g.ySrc, ScaleY(r), srcH);
    PrepareAxisTable(fX, fCallerX, a.x1, a.x2, g.xDst, g.xSrc, ScaleX(r), srcW);
    return TableInside(fY, a.y1, a.y2, srcH) && TableInside(fX, a.x1, a.x2, srcW);
  }

  // Drops what was built here; the caller's own tables stay.
  void FreeBuilt() {
    if (!fCallerX) {
      fX.clear();
      fX.shrink_to_fit();
    }
    if (!fCallerY) {
      fY.clear();
      fY.shrink_to_fit();
    }
    if (fBuiltRows) {
      fRows.clear();
      fRows.shrink_to_fit();
    }
  }

 private:
  std::vector<uint8_t*> fOwnRows;
  std::vector<int> fOwnX;
  std::vector<int> fOwnY;
  std::vector<uint8_t*>& fRows;
  std::vector<int>& fX;
  std::vector<int>& fY;
  bool fCallerX;
  bool fCallerY;
  bool fBuiltRows = false;
};

// One-to-one rows of a plain 24-bit source.
void CopyRows(TVxBitmap& Source, TDestRows& Rows, const TDrawArea& a, const TVxRenderRequest& g) {
  const size_t bytes = static_cast<size_t>(a.x2 - a.x1 + 1) * 3;
  for (int y = a.y1; y <= a.y2; ++y) {
    const uint8_t* s = Source.GetScanLine(y - g.yDst + g.ySrc);
    uint8_t* d = Rows.Get(y);
    if (s && d) {
      std::memcpy(d + static_cast<int64_t>(a.x1) * 3, s + static_cast<int64_t>(a.x1 - g.xDst + g.xSrc) * 3,
                  bytes);
    }
  }
}

// How the colours of a source row meet the destination: contrast, channel offsets and (opaque) the level
// stretch as one table per channel, the blend operation, and the blend weight of every alpha value.
class TRowMixer {
 public:
  TRowMixer(const TVxBitmap& Source, const TVxRenderRequest& r, bool Opaque)
      : fOperation(r.RenderOperation), fOpaque(Opaque) {
    const TVxPixelFormat format = Source.PixelFormat();
    const double black = Source.BlackValue();
    const double white = Source.WhiteValue();
    const bool offsets = Source.EnableChannelOffset();
    const int contrast = Source.Contrast();
    const bool rgbFamily = format == vx24RGB || format == vx32RGB || format == vx48RGB;
    // White not above black would paint everything white: no stretch then.
    fStretch = Opaque && white > black && (rgbFamily || format == vx8g || format == vx16g || format == vx32f);
    fTreat = offsets || contrast != 0 || (fStretch && rgbFamily);
    if (fTreat) {
      int64_t w = contrast < 0 ? Trunc((1 - std::sqrt(-static_cast<double>(contrast)) / 10) * 65536)
                               : Trunc((contrast / 10.0 + 1) * 65536);
      int64_t ib = Trunc(black), iw = Trunc(white);
      for (int ch = 0; ch < 3; ++ch) {
        int64_t off = offsets ? Source.ChannelOffset(2 - ch) : 0;  // fLut[0] is blue, offset 0 red
        for (int c = 0; c < 256; ++c) {
          int64_t v = ClampByte(w * (c + off - 128) / 65536 + 128);
          if (fStretch && rgbFamily) {
            v = ClampByte(Trunc((std::min(std::max(v, ib), iw) - ib) / (white - black) * 255.0));
          }
          fLut[ch][c] = static_cast<uint8_t>(v);
        }
      }
    }
    fPerPixelOp = fTreat || fOperation != vxlNormal;
    if (!Opaque) {
      int t = std::clamp(r.Transparency, 0, 255);
      for (int a = 0; a < 256; ++a) {
        fWeights[a] = static_cast<int>(std::clamp<int64_t>(Trunc(r.Opacity * std::min(t, a)), 0, 256));
      }
      fConstWeight = fWeights[t];
    }
  }

  // The level stretch of grey formats happens in the row fetcher; a stretched row is never repeated.
  bool Stretch() const { return fStretch; }

  // Source colours Src (treated in place) onto Count destination pixels of row y; Alpha null: no channel.
  void Mix(TRGB* Src, const uint8_t* Alpha, TRGB* d, int Count, int y) const {
    if (fTreat) {
      for (int i = 0; i < Count; ++i) {
        TRGB& p = Src[i];
        p = TRGB{fLut[0][p.b], fLut[1][p.g], fLut[2][p.r]};
      }
    }
    if (fOpaque) {
      if (!fPerPixelOp) {
        std::memcpy(d, Src, static_cast<size_t>(Count) * 3);
      } else {
        for (int i = 0; i < Count; ++i) {
          ApplyRenderOperation(Src[i], d[i], fOperation, y);
        }
      }
      return;
    }
    for (int i = 0; i < Count; ++i) {
      const int f = Alpha ? fWeights[Alpha[i]] : fConstWeight;
      TRGB sp = Src[i];
      if (fPerPixelOp) {
        TRGB t = d[i];
        ApplyRenderOperation(sp, t, fOperation, y);
        sp = t;
      }
      TRGB& dp = d[i];
      dp.b = static_cast<uint8_t>(dp.b + ((f * (sp.b - dp.b)) >> 8));
      dp.g = static_cast<uint8_t>(dp.g + ((f * (sp.g - dp.g)) >> 8));
      dp.r = static_cast<uint8_t>(dp.r + ((f * (sp.r - dp.r)) >> 8));
    }
  }

 private:
  TVxRenderOperation fOperation;
  bool fOpaque;
  bool fStretch = false;
  bool fTreat = false;
  bool fPerPixelOp = false;
  uint8_t fLut[3][256] = {};
  int fWeights[256] = {};
  int fConstWeight = 0;
};

// Every row of the area through the tables: fetched as colours, mixed into the destination.
void BlendRows(TVxBitmap& Source, TVxBitmap* Alpha, TDestRows& Rows, const TDrawArea& a,
               const std::vector<int>& XLUT, const std::vector<int>& YLUT, const TVxRenderRequest& r,
               bool Opaque) {
  if (!TRowFetcher(Source, Opaque).Drawable()) {
    return;
  }
  const TRowMixer mixer(Source, r, Opaque);
  const int count = a.x2 - a.x1 + 1;
  const int* xl = XLUT.data();
  const bool repeatRows = Opaque && r.SolidBackground && !mixer.Stretch();
  // Rows y0 .. y1 of the area, with scratch of their own.
  auto drawRows = [&](int y0, int y1) {
    TRowFetcher fetcher(Source, Opaque);
    std::vector<TRGB> srow(static_cast<size_t>(count));
    std::vector<uint8_t> arow(Alpha ? static_cast<size_t>(count) : 0);
    for (int y = y0; y <= y1; ++y) {
      const int sy = YLUT[static_cast<size_t>(y - a.y1)];
      uint8_t* drow = Rows.Get(y);
      if (!drow) {
        continue;
      }
      TRGB* d = reinterpret_cast<TRGB*>(drow) + a.x1;
      if (repeatRows && y > y0 && YLUT[static_cast<size_t>(y - a.y1 - 1)] == sy) {
        if (uint8_t* prev = Rows.Previous(y - 1)) {
          std::memcpy(d, reinterpret_cast<TRGB*>(prev) + a.x1, static_cast<size_t>(count) * 3);
          continue;
        }
      }
      const uint8_t* s = Source.GetScanLine(sy);
      if (!s) {
        continue;
      }
      fetcher.Fetch(s, xl, count, srow.data());
      const uint8_t* alphaRow = nullptr;
      if (Alpha) {
        const uint8_t* ar = Alpha->GetScanLine(sy);
        if (!ar) {
          continue;
        }
        for (int i = 0; i < count; ++i) {
          arow[static_cast<size_t>(i)] = ar[xl[i]];
        }
        alphaRow = arow.data();
      }
      mixer.Mix(srow.data(), alphaRow, d, count, y);
    }
  };
  const int rows = a.y2 - a.y1 + 1;
  // Rows lent one at a time (file storage on either side) allow one band only.
  const bool lent = !Rows.HasTable() || Source.Location() == vxFile || (Alpha && Alpha->Location() == vxFile);
  const int bands = lent ? 1 : BandsFor(count, rows);
  if (bands == 1) {
    drawRows(a.y1, a.y2);
    return;
  }
  // A repeated row copies the one drawn above it: a band never starts on one, so that every row is made
  // as one band would make it.
  std::vector<int> starts;
  const int share = rows / bands;
  for (int b = 0; b < bands; ++b) {
    int y = std::max(a.y1 + b * share, starts.empty() ? a.y1 : starts.back());
    while (repeatRows && y > a.y1 && y <= a.y2 &&
           YLUT[static_cast<size_t>(y - a.y1 - 1)] == YLUT[static_cast<size_t>(y - a.y1)]) {
      ++y;
    }
    starts.push_back(y);
  }
  starts.push_back(a.y2 + 1);
  // A platform image brings its row table up to date on the first row asked for: here, not in a band.
  Source.GetScanLine(0);
  if (Alpha) {
    Alpha->GetScanLine(0);
  }
  RunInBands(bands, bands, [&](const TVxBand& band, const TVxBandProgress&) {
    const int y0 = starts[static_cast<size_t>(band.index)];
    const int y1 = starts[static_cast<size_t>(band.index) + 1] - 1;
    if (y0 <= y1) {
      drawRows(y0, y1);
    }
  });
}

// One to one (to 1/16384), plain 24-bit pixels and nothing to mix: rows are copied as they are.
bool IsStraightCopy(const TVxBitmap& Source, const TVxRenderRequest& g, const TVxRenderRequest& r,
                    bool Opaque) {
  const bool oneToOne = Trunc(static_cast<double>(g.dxSrc) / g.dxDst * 16384) == 16384 &&
                        Trunc(static_cast<double>(g.dySrc) / g.dyDst * 16384) == 16384;
  return oneToOne && Opaque && Source.PixelFormat() == vx24RGB && !Source.EnableChannelOffset() &&
         Source.Contrast() == 0 && r.RenderOperation == vxlNormal && Source.BlackValue() == 0 &&
         Source.WhiteValue() == 0;
}

// The draw itself, after the callers' guards.
void RenderUnguarded(TVxBitmap& Source, TVxBitmap& ABitmap, const TVxRenderRequest& r) {
  if (&Source == &ABitmap || Source.IsEmpty() || ABitmap.IsEmpty() || ABitmap.PixelFormat() != vx24RGB) {
    return;
  }
  const int srcW = Source.Width();
  const int srcH = Source.Height();
  TVxRenderRequest g;
  if (!ClipRectangles(r, srcW, srcH, ABitmap.Width(), ABitmap.Height(), g)) {
    return;
  }
  TRenderTables tables(r);
  g.ABitmapScanline = &tables.RowTable();
  if (r.Filter != rfNone && (g.dxSrc != g.dxDst || g.dySrc != g.dyDst) &&
      render_detail::RenderScaled(Source, ABitmap, g)) {
    return;
  }

  TReadOnlyGuard sourceGuard(&Source);
  TVxBitmap* alpha = nullptr;
  if (r.EnableAlpha && Source.HasAlphaChannel()) {
    alpha = Source.AlphaChannel();
    if (alpha->Full() || alpha->Width() < srcW || alpha->Height() < srcH) {
      alpha = nullptr;
    }
  }
  TReadOnlyGuard alphaGuard(alpha);

  const bool fileDest = ABitmap.Location() == vxFile;
  tables.BuildRows(ABitmap);
  TDrawArea area =
      AreaToDraw(g, r.UpdRect, ABitmap.Width(), ABitmap.Height(), fileDest ? nullptr : &tables.RowTable());
  const bool opaque = r.Transparency > 254 && r.Opacity >= 1 && !alpha;
  const bool straightCopy = IsStraightCopy(Source, g, r, opaque);
  bool tablesOk = true;
  if (!straightCopy && !area.Empty()) {
    tablesOk = tables.BuildLookup(area, r, g, srcW, srcH);
  }
  if (!area.Empty() && tablesOk) {
    try {
      TDestRows rows(ABitmap, fileDest ? nullptr : &tables.RowTable());
      if (straightCopy) {
        CopyRows(Source, rows, area, g);
      } else {
        BlendRows(Source, alpha, rows, area, tables.XLUT(), tables.YLUT(), r, opaque);
      }
    } catch (...) {
      // A partly drawn destination is all a failed draw leaves.
    }
  }
  if (r.FreeTables) {
    tables.FreeBuilt();
  }
}

}  // namespace

void RenderToTVxBitmap(TVxBitmap& Source, TVxBitmap& ABitmap, const TVxRenderRequest& Request) {
  try {
    RenderUnguarded(Source, ABitmap, Request);
  } catch (const std::bad_alloc&) {
    // Tables or temporaries that cannot be had: nothing more is drawn.
  }
}

void RenderToTVxBitmap(TVxBitmap& Source, TVxBitmap& ABitmap, std::vector<uint8_t*>& ABitmapScanline,
                       std::vector<int>& XLUT, std::vector<int>& YLUT, const TVxRenderRect* UpdRect, int xDst,
                       int yDst, int dxDst, int dyDst, int xSrc, int ySrc, int dxSrc, int dySrc,
                       bool EnableAlpha, bool SolidBackground, int Transparency, TResampleFilter Filter,
                       bool FreeTables, TVxRenderOperation RenderOperation, double Opacity) {
  TVxRenderRequest r;
  r.xDst = xDst;
  r.yDst = yDst;
  r.dxDst = dxDst;
  r.dyDst = dyDst;
  r.xSrc = xSrc;
  r.ySrc = ySrc;
  r.dxSrc = dxSrc;
  r.dySrc = dySrc;
  r.UpdRect = UpdRect;
  r.EnableAlpha = EnableAlpha;
  r.SolidBackground = SolidBackground;
  r.Transparency = Transparency;
  r.Filter = Filter;
  r.RenderOperation = RenderOperation;
  r.Opacity = Opacity;
  r.ABitmapScanline = &ABitmapScanline;
  r.XLUT = &XLUT;
  r.YLUT = &YLUT;
  r.FreeTables = FreeTables;
  RenderToTVxBitmap(Source, ABitmap, r);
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
