// The photo view: zoom and scrolling, the kept zoomed photo, layers, mouse, loads and their messages.
#include "views/ImageView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/buffer/Numeric.h"
#include "imaging/formats/io/ImageIO.h"
#include "imaging/operations/ImageProc.h"
#include "imaging/operations/render/Render.h"
#include "platform/gui/GuiDispatcher.h"

namespace vx::views {

namespace {

// A zoomed photo up to this many pixels is kept whole; a larger one only around the viewport.
constexpr int64_t kWholeScaledPixels = 4 * 1024 * 1024;
// A filtered reduction copies its source rectangle first; past this many source pixels it goes in bands
// of rows, so a photo in temporary-file storage never needs to be in memory at once.
constexpr int64_t kBandSourcePixels = 16 * 1024 * 1024;
// The pause after the last zoom step before the filter is applied.
constexpr int kFilterDelayMs = 300;
// No zoomed side may pass this, whatever the photo.
constexpr int64_t kMaxScaledSide = int64_t{1} << 28;

// Milliseconds on the steady clock, which ignores changes to the wall clock. Only differences
// between two calls are used.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Wraps Image's rows (vx24RGB, top row first) in Bitmap without copying.
void WrapImage(QImage& Image, TVxBitmap& Bitmap) {
  // No pixels are copied: Bitmap points into Image's buffer, so Image must outlive every use of
  // Bitmap, and the cache and back buffer hold both side by side. bits() is taken before the image
  // is copied into its holder, and that copy shares the same pixels.
  uchar* bits = Image.bits();
  Bitmap.EncapsulateMemory(bits, Image.width(), Image.height(), vx24RGB, true, vxboTOPLEFT);
}

}  // namespace

// The zoomed photo, or the part of it around the viewport. It is reused only while Zoom and Filter
// match the current ones and Region contains what is to be shown; Valid false forces a rebuild.
struct ImageView::TScaledCache {
  QImage Image;
  TVxBitmap Bitmap;
  // Zoomed-photo coordinates of Image.
  QRect Region;
  double Zoom = 0;
  TResampleFilter Filter = rfNone;
  bool Valid = false;
};

// ---- Layers ----

TVxImageLayer::TVxImageLayer() : fBitmap(std::make_unique<TVxBitmap>()) {}
TVxImageLayer::~TVxImageLayer() = default;

ImageView::ImageView(QWidget* Parent)
    : QAbstractScrollArea(Parent),
      fDispatcher(std::make_unique<platform::GuiDispatcher>()),
      fIncoming(std::make_unique<TVxBitmap>()),
      fProc(std::make_unique<TImageProc>()),
      fScaled(std::make_unique<TScaledCache>()),
      fIO(std::make_unique<TImageIO>()) {
  // Layer 0 is the photo itself. It cannot be selected, hit, dragged or removed, and every other
  // layer is drawn over it.
  fLayers.push_back(std::make_unique<TVxImageLayer>());
  fLayers[0]->SetSelectable(false);
  fLayers[0]->SetSelectionBox(false);
  fProc->SetAttachedVxBitmap(&Photo());
  fProc->SetAutoUndo(false);

  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(true);
  // The paint event draws a full-viewport image, so Qt need not erase the viewport first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette pal = viewport()->palette();
  pal.setColor(QPalette::Window, Qt::black);
  viewport()->setPalette(pal);

  fFilterTimer = new QTimer(this);
  // Single-shot, and each zoom step restarts it, so it fires only 300 ms after the last step.
  fFilterTimer->setSingleShot(true);
  fFilterTimer->setInterval(kFilterDelayMs);
  connect(fFilterTimer, &QTimer::timeout, this, [this] { FilterTimerFired(); });
  fTransitionTimer = new QTimer(this);
  // While a fade runs, the viewport repaints about every 15 ms; paintEvent stops the timer when
  // the fade ends.
  fTransitionTimer->setInterval(15);
  connect(fTransitionTimer, &QTimer::timeout, this, [this] { viewport()->update(); });

  fIO->SetAttachedView(this);
  fIO->SetAsyncMode(true);
}

ImageView::~ImageView() {
  // Stops any running load before the I/O object is destroyed.
  fIO->WaitThreads(true);
  fIO.reset();
}

int ImageView::AppendLayer() {
  fLayers.push_back(std::make_unique<TVxImageLayer>());
  return LayersCount() - 1;
}

void ImageView::RemoveLayer(int Index) {
  // Layer 0 (the photo) and out-of-range indexes are ignored.
  if (Index < 1 || Index >= LayersCount()) {
    return;
  }
  fLayers.erase(fLayers.begin() + Index);
  // Indexes above the removed layer shift down by one. The current layer falls back to the photo
  // if it was the one removed, and a drag of the removed layer ends.
  if (fCurrentLayer == Index) {
    fCurrentLayer = 0;
  } else if (fCurrentLayer > Index) {
    --fCurrentLayer;
  }
  if (fDrag == dragLayer) {
    if (fDragLayer == Index) {
      fDrag = dragNone;
    } else if (fDragLayer > Index) {
      --fDragLayer;
    }
  }
  RequestRepaint();
}

void ImageView::RemoveAllLayers() {
  // Removing from the end shifts no remaining index.
  while (LayersCount() > 1) {
    RemoveLayer(LayersCount() - 1);
  }
}

void ImageView::SetCurrentLayer(int Index) {
  // Any out-of-range index selects layer 0, the photo.
  fCurrentLayer = (Index >= 0 && Index < LayersCount()) ? Index : 0;
  RequestRepaint();
}

void ImageView::SetLayer0Bitmap(TVxBitmap& Source) {
  Source.SwitchTo(Photo());
  Update();
}

void ImageView::RotatePhoto(double Angle) {
  fProc->Rotate(Angle, false, vxrFast, -1);
  Update();
}

void ImageView::Clear() {
  Photo().FreeImage(true);
  Update();
}

// ---- Zoom and scrolling ----

const std::vector<double>& ImageView::ZoomLadder() {
  // Zoom percentages that ZoomIn and ZoomOut step along, from 1% to 2000%.
  static const std::vector<double> ladder = {1,   2,   3,   5,   10,  15,  20,  25,  30,   50,   75,
                                             100, 150, 200, 250, 300, 400, 500, 750, 1000, 1500, 2000};
  return ladder;
}

int64_t ImageView::ScaledWidth() const {
  const int w = fLayers[0]->Width();
  // An empty photo has a zoomed size of 0, and any other photo has at least one pixel: a width of
  // 40 at 1% rounds 0.4 down to 0, and max makes it 1.
  return w <= 0 ? 0 : std::max<int64_t>(1, Round(w * fZoom / 100));
}

int64_t ImageView::ScaledHeight() const {
  const int h = fLayers[0]->Height();
  return h <= 0 ? 0 : std::max<int64_t>(1, Round(h * fZoom / 100));
}

int ImageView::OriginX() const {
  const int64_t sw = ScaledWidth();
  const int vw = viewport()->width();
  // A photo narrower than the viewport is centred: 600 zoomed pixels in a 1000-pixel viewport
  // start at 200. Otherwise the scroll offset shifts it left.
  return sw < vw ? static_cast<int>((vw - sw) / 2) : -fViewX;
}

int ImageView::OriginY() const {
  const int64_t sh = ScaledHeight();
  const int vh = viewport()->height();
  return sh < vh ? static_cast<int>((vh - sh) / 2) : -fViewY;
}

QPointF ImageView::PhotoToScreen(double X, double Y) const {
  const double s = fZoom / 100;
  return {OriginX() + X * s, OriginY() + Y * s};
}

QPointF ImageView::ScreenToPhoto(double X, double Y) const {
  const double s = fZoom / 100;
  return {(X - OriginX()) / s, (Y - OriginY()) / s};
}

void ImageView::ApplyZoom(double Percent, bool KeepCentre) {
  // Non-finite, zero and negative zooms are ignored.
  if (!std::isfinite(Percent) || Percent <= 0) {
    return;
  }
  const int longest = std::max(fLayers[0]->Width(), fLayers[0]->Height());
  if (longest > 0) {
    // Caps the zoom so the photo's longest side stays within kMaxScaledSide (2^28): a side of
    // 500000 pixels allows at most about 53687%. The cap also keeps the zoomed sides within int
    // and their product within int64.
    Percent = std::min(Percent, static_cast<double>(kMaxScaledSide) * 100 / longest);
  }
  Percent = std::clamp(Percent, 0.01, 100000.0);
  const int vw = viewport()->width();
  const int vh = viewport()->height();
  // Computed before fZoom changes, so this is the photo point at the viewport's centre under the
  // old zoom. The new offsets put the same point back at the centre.
  const QPointF centre = ScreenToPhoto(vw / 2.0, vh / 2.0);
  const bool changed = Percent != fZoom;
  fZoom = Percent;
  if (KeepCentre) {
    fViewX = RoundToInt(centre.x() * fZoom / 100 - vw / 2.0);
    fViewY = RoundToInt(centre.y() * fZoom / 100 - vh / 2.0);
  } else {
    fViewX = 0;
    fViewY = 0;
  }
  ClampView();
  if (changed) {
    InvalidateScaled();
    // With a delayed filter, each zoom step is drawn unfiltered; the filter returns when the timer
    // fires.
    if (fDelayZoomFilter && fZoomFilter != rfNone) {
      fFilterPending = true;
      fFilterTimer->start();
    }
  }
  SyncScrollBars();
  RequestRepaint();
  if (changed && fOnZoomChange) {
    fOnZoomChange(this);
  }
}

void ImageView::SetZoom(double Percent) {
  ApplyZoom(Percent, true);
}

void ImageView::Fit() {
  const int w = fLayers[0]->Width();
  const int h = fLayers[0]->Height();
  // The viewport the photo will have once it fits: without scroll bars.
  const QSize area = fScrollBars ? maximumViewportSize() : viewport()->size();
  if (w <= 0 || h <= 0 || area.width() <= 0 || area.height() <= 0) {
    return;
  }
  // The smaller ratio fits both sides: 4000x3000 in 1000x600 gives min(0.25, 0.2), so 20%. The
  // view then starts at the top-left.
  const double zoom = std::min(static_cast<double>(area.width()) / w, static_cast<double>(area.height()) / h);
  ApplyZoom(zoom * 100, false);
}

void ImageView::ZoomIn() {
  for (double step : ZoomLadder()) {
    // The tolerance stops a zoom that equals a step, give or take rounding, from choosing that
    // same step: at 100 it goes to 150, and from a fitted 20.3 to 25. Past 2000 the zoom stays as
    // it is, but the callback still runs.
    if (step > fZoom * (1 + 1e-9)) {
      ApplyZoom(step, true);
      break;
    }
  }
  if (fOnZoomIn) {
    fOnZoomIn(this);
  }
}

void ImageView::ZoomOut() {
  const auto& ladder = ZoomLadder();
  for (auto it = ladder.rbegin(); it != ladder.rend(); ++it) {
    // Mirrors ZoomIn: it picks the largest step clearly below the current zoom, and at 1% or below
    // nothing changes.
    if (*it < fZoom * (1 - 1e-9)) {
      ApplyZoom(*it, true);
      break;
    }
  }
  if (fOnZoomOut) {
    fOnZoomOut(this);
  }
}

void ImageView::SetZoomFilter(TResampleFilter v) {
  if (v == fZoomFilter) {
    return;
  }
  fZoomFilter = v;
  InvalidateScaled();
  RequestRepaint();
}

void ImageView::FilterTimerFired() {
  // Clearing the pending flag changes the filter EnsureScaled asks for, so the next paint rebuilds
  // with the chosen filter.
  fFilterPending = false;
  InvalidateScaled();
  RequestRepaint();
}

void ImageView::SetScrollBarsVisible(bool v) {
  fScrollBars = v;
  const Qt::ScrollBarPolicy policy = v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  setHorizontalScrollBarPolicy(policy);
  setVerticalScrollBarPolicy(policy);
  SyncScrollBars();
}

void ImageView::SetViewXY(int X, int Y) {
  fViewX = X;
  fViewY = Y;
  ClampView();
  SyncScrollBars();
  RequestRepaint();
}

void ImageView::ClampView() {
  const int64_t sw = ScaledWidth();
  const int64_t sh = ScaledHeight();
  const int vw = viewport()->width();
  const int vh = viewport()->height();
  // Each offset lies in 0..(zoomed size - viewport size). Along an axis where the photo fits, the
  // offset is 0 and OriginX/OriginY centre the photo.
  fViewX = sw <= vw ? 0 : static_cast<int>(std::clamp<int64_t>(fViewX, 0, sw - vw));
  fViewY = sh <= vh ? 0 : static_cast<int>(std::clamp<int64_t>(fViewY, 0, sh - vh));
}

void ImageView::SyncScrollBars() {
  int vw = viewport()->width();
  int vh = viewport()->height();
  // A photo that fits the viewport the view has without scroll bars needs none: with ranges taken from
  // the narrower viewport the bars would keep themselves.
  const QSize full = maximumViewportSize();
  if (ScaledWidth() <= full.width() && ScaledHeight() <= full.height()) {
    vw = std::max(vw, full.width());
    vh = std::max(vh, full.height());
  }
  // setRange and setValue can call scrollContentsBy; the flag makes it ignore those calls, so it
  // does not write back into fViewX and fViewY while they are being set.
  fSyncingScrollBars = true;
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setRange(0, static_cast<int>(std::max<int64_t>(0, ScaledWidth() - vw)));
  h->setPageStep(std::max(1, vw));
  // Arrow steps move a twentieth of the viewport: 40 pixels for 800.
  h->setSingleStep(std::max(1, vw / 20));
  h->setValue(fViewX);
  v->setRange(0, static_cast<int>(std::max<int64_t>(0, ScaledHeight() - vh)));
  v->setPageStep(std::max(1, vh));
  v->setSingleStep(std::max(1, vh / 20));
  v->setValue(fViewY);
  fSyncingScrollBars = false;
}

void ImageView::scrollContentsBy(int, int) {
  if (fSyncingScrollBars) {
    return;
  }
  // The scroll bars' values are the offsets. The distances passed in are not needed, since every
  // paint is drawn from fViewX and fViewY.
  fViewX = horizontalScrollBar()->value();
  fViewY = verticalScrollBar()->value();
  ClampView();
  RequestRepaint();
}

void ImageView::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  ClampView();
  SyncScrollBars();
  RequestRepaint();
}

// ---- The zoomed photo ----

void ImageView::InvalidateScaled() {
  fScaled->Valid = false;
}

void ImageView::EnsureScaled(const QRect& Visible) {
  // The filter is part of the cache key, so the end of a delayed filter forces a filtered rebuild.
  const TResampleFilter filter = fFilterPending ? rfNone : fZoomFilter;
  TScaledCache& c = *fScaled;
  if (c.Valid && c.Zoom == fZoom && c.Filter == filter && c.Region.contains(Visible)) {
    return;
  }
  const int64_t sw = ScaledWidth();
  const int64_t sh = ScaledHeight();
  const int vw = viewport()->width();
  const int vh = viewport()->height();
  QRect wanted;
  // A 1920x1080 viewport allows max(4M, 4 x 2073600) = 8294400 zoomed pixels to be kept whole. sw
  // * sh fits int64 because each side is capped at 2^28.
  if (sw * sh <= std::max<int64_t>(kWholeScaledPixels, int64_t{4} * vw * vh)) {
    wanted = QRect(0, 0, static_cast<int>(sw), static_cast<int>(sh));
  } else {
    // Half a viewport around what is seen, so that a pan step is a copy.
    wanted = Visible.adjusted(-vw / 2, -vh / 2, vw / 2, vh / 2)
                 .intersected(QRect(0, 0, static_cast<int>(sw), static_cast<int>(sh)));
  }
  RenderScaledRegion(wanted, filter);
  c.Zoom = fZoom;
  c.Filter = filter;
  // A failed allocation leaves the cache invalid, so RenderBackBuffer skips the copy and the next
  // paint tries again.
  c.Valid = !c.Image.isNull();
}

namespace {

// Whole source pixels [Src0, Src1) of an axis of N pixels, zoomed by S to Scaled pixels, that cover the
// zoomed span [A, B), and where their edges land. Every region is cut along the same grid of source
// pixels, so that a region drawn after a pan lines up with the one before, even when magnified.
struct TSpan {
  int Src0 = 0;
  int Src1 = 0;
  int Dst0 = 0;
  int Dst1 = 0;
};

// The first and last source edges are pinned to 0 and Scaled, so rounding can leave no gap or
// overshoot at the photo's borders; inner edges round K * S.
int ZoomedEdge(int K, double S, int N, int Scaled) {
  return K <= 0 ? 0 : (K >= N ? Scaled : RoundToInt(K * S));
}

// At 200% (S = 2) on an axis of 1000 pixels, the span 101..301 gives source pixels 49..152, one
// extra pixel on each side. Those land on zoomed 98..304, covering the wanted span.
TSpan CoverSpan(int A, int B, double S, int N, int Scaled) {
  TSpan t;
  t.Src0 = static_cast<int>(std::clamp(std::floor(A / S) - 1, 0.0, N - 1.0));
  t.Src1 = static_cast<int>(std::clamp(std::ceil(B / S) + 1, t.Src0 + 1.0, static_cast<double>(N)));
  t.Dst0 = ZoomedEdge(t.Src0, S, N, Scaled);
  t.Dst1 = ZoomedEdge(t.Src1, S, N, Scaled);
  return t;
}

}  // namespace

void ImageView::RenderScaledRegion(const QRect& Wanted, TResampleFilter Filter) {
  TScaledCache& c = *fScaled;
  TVxBitmap& photo = Photo();
  const int W = photo.Width();
  const int H = photo.Height();
  const double s = fZoom / 100;
  const int sw = static_cast<int>(ScaledWidth());
  const int sh = static_cast<int>(ScaledHeight());
  const TSpan x = CoverSpan(Wanted.left(), Wanted.right() + 1, s, W, sw);
  const TSpan y = CoverSpan(Wanted.top(), Wanted.bottom() + 1, s, H, sh);
  // The region is snapped to whole source pixels, so it may reach beyond Wanted.
  const QRect region(QPoint(x.Dst0, y.Dst0), QPoint(x.Dst1 - 1, y.Dst1 - 1));
  c.Region = region;
  QImage image(region.size(), QImage::Format_BGR888);
  // An empty region or a failed allocation empties the cache; EnsureScaled then leaves it invalid.
  if (region.isEmpty() || image.isNull()) {
    c.Image = QImage();
    c.Bitmap.FreeImage(true);
    return;
  }
  WrapImage(image, c.Bitmap);
  c.Image = image;
  // Filled with the background before the photo is rendered over it, so the cache depends on
  // fBackground too.
  c.Bitmap.Fill(fBackground);

  const bool scaled = sw != W || sh != H;
  const int sourceCols = x.Src1 - x.Src0;
  const int64_t sourcePixels = int64_t{sourceCols} * (y.Src1 - y.Src0);
  TVxRenderRequest r;
  r.xDst = 0;
  r.dxDst = region.width();
  r.xSrc = x.Src0;
  r.dxSrc = sourceCols;
  r.EnableAlpha = true;
  r.Filter = Filter;
  // One pass suffices when the photo is shown at its own size, drawn unfiltered, or read from at
  // most 16M source pixels.
  if (!scaled || Filter == rfNone || sourcePixels <= kBandSourcePixels) {
    r.yDst = 0;
    r.dyDst = region.height();
    r.ySrc = y.Src0;
    r.dySrc = y.Src1 - y.Src0;
    RenderToTVxBitmap(photo, c.Bitmap, r);
    return;
  }
  // Bands of whole source rows, each onto the zoomed rows it covers; only one band's rows are read at a
  // time.
  const int bandRows = static_cast<int>(std::max<int64_t>(
      {kBandSourcePixels / std::max(1, sourceCols), static_cast<int64_t>(std::ceil(4 / s)), 1}));
  // 20000 columns at 10% give max(838, 40, 1) = 838 rows per band. Each band's zoomed rows come
  // from ZoomedEdge on the same grid as the region, so consecutive bands meet without gap or
  // overlap.
  for (int j0 = y.Src0; j0 < y.Src1; j0 += bandRows) {
    const int j1 = std::min(y.Src1, j0 + bandRows);
    const int d0 = ZoomedEdge(j0, s, H, sh) - region.top();
    const int d1 = ZoomedEdge(j1, s, H, sh) - region.top();
    // A band whose rows round to no zoomed row is skipped.
    if (d1 <= d0) {
      continue;
    }
    r.yDst = d0;
    r.dyDst = d1 - d0;
    r.ySrc = j0;
    r.dySrc = j1 - j0;
    RenderToTVxBitmap(photo, c.Bitmap, r);
  }
}

// ---- Drawing ----

void ImageView::EnsureBackBuffer(int W, int H) {
  // The buffer is reallocated only when the viewport size changes.
  if (fBufferImage.width() == W && fBufferImage.height() == H && !fBufferImage.isNull()) {
    return;
  }
  QImage image(W, H, QImage::Format_BGR888);
  // On failure the buffer stays null, and RenderBackBuffer and paintEvent then draw nothing.
  if (image.isNull()) {
    fBufferImage = QImage();
    fBuffer.FreeImage(true);
    return;
  }
  WrapImage(image, fBuffer);
  fBufferImage = image;
}

void ImageView::RenderBackBuffer() {
  const int vw = viewport()->width();
  const int vh = viewport()->height();
  // Reset, so a paint without a photo reports nothing drawn.
  fDrawnRect = QRect();
  if (vw <= 0 || vh <= 0) {
    return;
  }
  EnsureBackBuffer(vw, vh);
  if (fBufferImage.isNull()) {
    return;
  }
  fBuffer.Fill(fBackground);
  const int64_t sw = ScaledWidth();
  const int64_t sh = ScaledHeight();
  if (sw > 0 && sh > 0) {
    const int ox = OriginX();
    const int oy = OriginY();
    const QRect photoRect(0, 0, static_cast<int>(std::min<int64_t>(sw, INT32_MAX)),
                          static_cast<int>(std::min<int64_t>(sh, INT32_MAX)));
    // The viewport in zoomed-photo coordinates, cut to the photo. With the photo centred, -ox is
    // negative and the intersection starts at 0.
    const QRect visible = QRect(-ox, -oy, vw, vh).intersected(photoRect);
    if (!visible.isEmpty()) {
      EnsureScaled(visible);
      const TScaledCache& c = *fScaled;
      if (c.Valid) {
        const int64_t bytes = int64_t{visible.width()} * 3;
        // Copies the visible rows from the cache, three bytes a pixel. The cache's Region covers
        // visible, so every row and column read lies inside the cached image.
        for (int y = visible.top(); y <= visible.bottom(); ++y) {
          const uchar* src =
              c.Image.constScanLine(y - c.Region.top()) + int64_t{visible.left() - c.Region.left()} * 3;
          uint8_t* dst = fBuffer.GetScanLine(oy + y) + int64_t{ox + visible.left()} * 3;
          std::memcpy(dst, src, static_cast<size_t>(bytes));
        }
      }
      // The screen rectangle the photo covers; DrawLayers clips every layer to it.
      fDrawnRect = visible.translated(ox, oy);
    }
    DrawLayers();
  }
  // The callback receives the buffer even without a photo, and then an empty rectangle.
  if (fOnDrawBackBuffer) {
    fOnDrawBackBuffer(this, fBuffer, fDrawnRect);
  }
}

QRect ImageView::LayerScreenRect(int Index) const {
  const TVxImageLayer& l = *fLayers[static_cast<size_t>(Index)];
  const double s = fZoom / 100;
  // On the photo's own grid (ZoomedEdge); kept far inside the int range, so that the rectangle's far
  // corner is one too, wherever the caller put the layer.
  constexpr double kFar = 1 << 29;
  // Clamping to ±2^29, with sizes at most 2^29, keeps x + w within 2^30, well inside int.
  const int x = RoundToInt(std::clamp(OriginX() + static_cast<double>(l.PosX()) * s, -kFar, kFar));
  const int y = RoundToInt(std::clamp(OriginY() + static_cast<double>(l.PosY()) * s, -kFar, kFar));
  const int w = std::max(1, RoundToInt(std::min(l.Width() * s, kFar)));
  const int h = std::max(1, RoundToInt(std::min(l.Height() * s, kFar)));
  return QRect(x, y, w, h);
}

void ImageView::DrawLayers() {
  const int vw = fBuffer.Width();
  const int vh = fBuffer.Height();
  const double s = fZoom / 100;
  // Layers are drawn on the photo only: a save keeps only what lands on the photo, and the view shows
  // what the save gives.
  const QRect photo = fDrawnRect;
  if (photo.isEmpty()) {
    return;
  }
  const TVxRenderRect clip{photo.left(), photo.top(), photo.right(), photo.bottom()};
  // Layers go in index order, so a higher index is drawn over a lower one, matching HitLayer's
  // top-first search.
  for (int i = 1; i < LayersCount(); ++i) {
    TVxImageLayer& l = *fLayers[static_cast<size_t>(i)];
    if (!l.Visible() || l.Width() <= 0 || l.Height() <= 0 || l.Transparency() <= 0) {
      continue;
    }
    const QRect dst = LayerScreenRect(i);
    const QRect seen = dst.intersected(photo);
    if (seen.isEmpty()) {
      continue;
    }
    // Layers are drawn unfiltered while a zoom's filter is pending, and at 100%.
    TResampleFilter filter = (fFilterPending || s == 1) ? rfNone : fZoomFilter;
    // A layer as large as the photo, seen whole at a small zoom, would be resampled whole on every
    // paint: such a layer is drawn by nearest neighbour.
    if (static_cast<double>(seen.width()) * seen.height() / (s * s) > 4.0 * vw * vh) {
      // At 10%, a seen area of 800x600 screen pixels stands for 48 million layer pixels, more than
      // 4 x 1000x800 = 3.2 million, so such a layer is drawn by nearest neighbour.
      filter = rfNone;
    }
    TVxRenderRequest r;
    r.xDst = dst.left();
    r.yDst = dst.top();
    r.dxDst = dst.width();
    r.dyDst = dst.height();
    r.xSrc = 0;
    r.ySrc = 0;
    r.dxSrc = l.Width();
    r.dySrc = l.Height();
    r.EnableAlpha = true;
    r.Transparency = l.Transparency();
    r.Filter = filter;
    r.RenderOperation = l.RenderOperation();
    r.UpdRect = &clip;
    RenderToTVxBitmap(l.Bitmap(), fBuffer, r);
  }
}

QImage ImageView::RenderToImage() {
  RenderBackBuffer();
  // A copy, so later paints leave the returned image unchanged.
  return fBufferImage.copy();
}

void ImageView::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  // While paint is locked, the frame frozen at the first lock is shown, or black when there was
  // none.
  if (fPaintLocks > 0) {
    if (fFrozen.isNull()) {
      p.fillRect(viewport()->rect(), Qt::black);
    } else {
      p.drawImage(0, 0, fFrozen);
    }
    return;
  }
  RenderBackBuffer();
  if (fBufferImage.isNull()) {
    return;
  }
  p.drawImage(0, 0, fBufferImage);
  // A dashed box marks the current layer when that layer asks for a selection box; the photo never
  // gets one.
  if (fCurrentLayer > 0 && fCurrentLayer < LayersCount()) {
    const TVxImageLayer& l = *fLayers[static_cast<size_t>(fCurrentLayer)];
    if (l.Visible() && l.SelectionBox() && l.Width() > 0) {
      p.setPen(QPen(Qt::white, 1, Qt::DashLine));
      p.setBrush(Qt::NoBrush);
      p.drawRect(LayerScreenRect(fCurrentLayer).adjusted(0, 0, -1, -1));
    }
  }
  if (!fTransitionFrom.isNull()) {
    // Fade progress runs from 0 to 1 over fTransitionMs. At 150 ms into a 300 ms fade, the old
    // frame is drawn at opacity 0.5 over the new one; at the end the old frame is dropped and the
    // timer stopped.
    const double t = static_cast<double>(NowMs() - fTransitionStart) / std::max(1, fTransitionMs);
    if (t >= 1) {
      fTransitionFrom = QImage();
      fTransitionTimer->stop();
    } else {
      p.setOpacity(1 - std::max(0.0, t));
      p.drawImage(0, 0, fTransitionFrom);
    }
  }
}

void ImageView::LockPaint() {
  // Locks nest; only the first lock takes a snapshot of the last drawn frame.
  if (fPaintLocks++ == 0) {
    fFrozen = fBufferImage.isNull() ? QImage() : fBufferImage.copy();
  }
}

void ImageView::UnlockPaint() {
  // An unlock without a lock is ignored. The last unlock drops the snapshot and repaints.
  if (fPaintLocks == 0) {
    return;
  }
  if (--fPaintLocks == 0) {
    fFrozen = QImage();
    RequestRepaint();
  }
}

void ImageView::PrepareTransition() {
  // The frozen frame is preferred, since it is what the screen shows while paint is locked. The
  // fade itself starts with RunTransition.
  if (!fFrozen.isNull()) {
    fTransitionFrom = fFrozen.copy();
  } else if (!fBufferImage.isNull()) {
    fTransitionFrom = fBufferImage.copy();
  } else {
    fTransitionFrom = QImage();
  }
  fTransitionStart = 0;
  fTransitionTimer->stop();
}

void ImageView::RunTransition(int Milliseconds) {
  // Without an old frame or a positive length, the new picture is simply shown.
  if (fTransitionFrom.isNull() || Milliseconds <= 0) {
    fTransitionFrom = QImage();
    RequestRepaint();
    return;
  }
  fTransitionMs = Milliseconds;
  fTransitionStart = NowMs();
  fTransitionTimer->start();
  RequestRepaint();
}

void ImageView::Repaint() {
  RequestRepaint();
}

void ImageView::RequestRepaint() {
  // update() merges requests into one paint event.
  viewport()->update();
}

// ---- Mouse ----

int ImageView::HitLayer(QPoint At) const {
  // Searches from the highest index down, so the layer drawn on top is hit first. It returns 0
  // when nothing is hit, since the photo is never hit.
  for (int i = LayersCount() - 1; i >= 1; --i) {
    const TVxImageLayer& l = *fLayers[static_cast<size_t>(i)];
    if (l.Visible() && l.Selectable() && l.Width() > 0 && l.Height() > 0 && LayerScreenRect(i).contains(At)) {
      return i;
    }
  }
  return 0;
}

void ImageView::Notify(int Index, TVxLayerEvent Event) {
  if (fOnLayerNotify) {
    fOnLayerNotify(this, Index, Event);
  }
}

void ImageView::UpdateCursor(QPoint At) {
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (fDrag != dragNone) {
    shape = Qt::ClosedHandCursor;
  } else if (fMouseInteract == vxmiScroll || HitLayer(At) > 0) {
    shape = Qt::OpenHandCursor;
  }
  viewport()->setCursor(shape);
}

void ImageView::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(Event);
    return;
  }
  const QPoint at = Event->position().toPoint();
  fDragStart = at;
  // Layers are picked up only in vxmiMoveLayers mode; any other press, or a press beside every
  // layer, drags the view.
  const int hit = fMouseInteract == vxmiMoveLayers ? HitLayer(at) : 0;
  if (hit > 0) {
    fDrag = dragLayer;
    fDragLayer = hit;
    fDragLayerX = fLayers[static_cast<size_t>(hit)]->PosX();
    fDragLayerY = fLayers[static_cast<size_t>(hit)]->PosY();
    fCurrentLayer = hit;
    UpdateCursor(at);
    RequestRepaint();
    Notify(hit, vxleSelected);
  } else {
    fDrag = dragScroll;
    fDragViewX = fViewX;
    fDragViewY = fViewY;
    UpdateCursor(at);
  }
  Event->accept();
}

void ImageView::mouseMoveEvent(QMouseEvent* Event) {
  const QPoint at = Event->position().toPoint();
  const QPoint d = at - fDragStart;
  if (fDrag == dragLayer && fDragLayer < LayersCount()) {
    const double s = fZoom / 100;
    // The mouse distance from the press is turned into photo pixels and added to the start
    // position, so rounding does not build up over many moves. At 200%, 5 screen pixels are 2.5
    // photo pixels before rounding.
    const int x = RoundToInt(fDragLayerX + RoundHalfEven(d.x() / s));
    const int y = RoundToInt(fDragLayerY + RoundHalfEven(d.y() / s));
    TVxImageLayer& l = *fLayers[static_cast<size_t>(fDragLayer)];
    // Listeners hear vxleMoving only when the position actually changes.
    if (x != l.PosX() || y != l.PosY()) {
      l.SetPos(x, y);
      RequestRepaint();
      Notify(fDragLayer, vxleMoving);
    }
  } else if (fDrag == dragScroll) {
    // The view moves with the mouse: dragging right by 10 lowers the offset by 10, and SetViewXY
    // then clamps it.
    SetViewXY(fDragViewX - d.x(), fDragViewY - d.y());
  } else {
    UpdateCursor(at);
  }
  Event->accept();
}

void ImageView::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(Event);
    return;
  }
  // The drag state is saved and cleared before notifying, so a listener sees no drag running.
  // vxleMoved is sent only for a layer still present.
  const TDrag was = fDrag;
  const int layer = fDragLayer;
  fDrag = dragNone;
  UpdateCursor(Event->position().toPoint());
  if (was == dragLayer && layer < LayersCount()) {
    Notify(layer, vxleMoved);
  }
  Event->accept();
}

// ---- Loading ----

void ImageView::LoadFromFile(const std::filesystem::path& FileName) {
  // A load still running is stopped, not waited for; its messages no longer match the current id.
  fIO->WaitThreads(true);
  fIncoming->FreeImage(true);
  // The id before the call tells whether a threaded load began.
  const uint32_t before = fCurrentWorkId;
  fIO->LoadFromFile(FileName);
  if (fCurrentWorkId == before) {
    // Refused before any thread began (no reader for the name, or asynchronous mode switched off): the
    // buffer is already final, and the photo shows what was read, which may be nothing.
    fIncoming->SwitchTo(Photo());
    ImageChange();
    Update();
  }
}

void ImageView::WaitThreads(bool Aborts) {
  fIO->WaitThreads(Aborts);
}

void ImageView::PostIOMessage(int Msg, int WParam, uint32_t WorkId) {
  // Runs HandleIOMessage later through the dispatcher, the same route UnlockUpdate takes off the
  // GUI thread. The work id travels with the message, so a message from an earlier load can be
  // recognised.
  fDispatcher->Post([this, Msg, WParam, WorkId] { HandleIOMessage(Msg, WParam, WorkId); });
}

void ImageView::HandleIOMessage(int Msg, int WParam, uint32_t WorkId) {
  // Messages from a load that was replaced are counted and dropped.
  if (WorkId != fCurrentWorkId) {
    ++fDroppedMessages;
    return;
  }
  switch (Msg) {
    case kMsgIOProgress:
      if (fIO->OnProgress()) {
        fIO->OnProgress()(fIO.get(), WParam);
      }
      break;
    case kMsgIOUpdate:
      // The I/O thread may still be finishing with the buffer: it is taken over at the end.
      break;
    case kMsgIOFinish:
      FinishLoad();
      break;
    default:
      break;
  }
}

void ImageView::FinishLoad() {
  // The end message is the thread's last word; joining it makes the buffer the GUI thread's alone.
  fIO->WaitThreads(false);
  fIncoming->SwitchTo(Photo());
  // The view is clamped and the scroll bars set for the new size before the change handlers and
  // the finish callback run, so they see the new photo in place.
  ClampView();
  SyncScrollBars();
  ImageChange();
  Update();
  if (fIO->OnFinishWork()) {
    fIO->OnFinishWork()(fIO.get());
  }
}

// ---- TVxImageViewLink ----

void ImageView::SetBackground(TColor Value) {
  fBackground = Value;
  InvalidateScaled();
  RequestRepaint();
}

void* ImageView::RegisterBitmapChangeEvent(TBitmapChangeHandler Handler) {
  const int id = ++fNextHandler;
  fBitmapChangeHandlers[id] = std::move(Handler);
  // Each call takes the next id, and that id is the handle that RemoveBitmapChangeEvent expects.
  return reinterpret_cast<void*>(static_cast<intptr_t>(id));
}

void ImageView::RemoveBitmapChangeEvent(void* Handle) {
  fBitmapChangeHandlers.erase(static_cast<int>(reinterpret_cast<intptr_t>(Handle)));
}

void ImageView::RunBitmapChangeHandlers(bool Destroying) {
  // A handler may unregister itself: run over a copy of the ids.
  std::vector<int> ids;
  for (const auto& [id, handler] : fBitmapChangeHandlers) {
    ids.push_back(id);
  }
  for (int id : ids) {
    auto it = fBitmapChangeHandlers.find(id);
    if (it != fBitmapChangeHandlers.end()) {
      // The handler is copied before the call, so it stays alive even if it removes itself.
      TBitmapChangeHandler h = it->second;
      h(Destroying);
    }
  }
}

void ImageView::Update() {
  // While updates are locked, only a flag is set; the last UnlockUpdate runs one Update for all of
  // them.
  if (fUpdateLocks.load() > 0) {
    fUpdatePending = true;
    return;
  }
  fProc->SetAttachedVxBitmap(&Photo());
  InvalidateScaled();
  ClampView();
  SyncScrollBars();
  RequestRepaint();
}

void ImageView::ImageChange() {
  RunBitmapChangeHandlers(false);
}

void ImageView::SetDPI(int DpiX, int DpiY) {
  fDpiX = DpiX;
  fDpiY = DpiY;
}

void ImageView::LockUpdate() {
  ++fUpdateLocks;
}

void ImageView::UnlockUpdate() {
  int n = fUpdateLocks.load();
  // Decrements without going below zero, even with several threads; afterwards n holds the count
  // as it was before this unlock.
  while (n > 0 && !fUpdateLocks.compare_exchange_weak(n, n - 1)) {
  }
  // Only the unlock that takes the count from 1 to 0 runs the deferred Update, and exchange lets
  // it run once. Off the GUI thread, the Update is posted to run there instead.
  if (n == 1 && fUpdatePending.exchange(false)) {
    if (QThread::currentThread() == thread()) {
      Update();
    } else {
      fDispatcher->Post([this] { Update(); });
    }
  }
}

}  // namespace vx::views
