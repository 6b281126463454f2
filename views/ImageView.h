// The photo view: one photo zoomed and scrolled, layers blended over it, loads on the I/O thread.
#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointF>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "imaging/buffer/RenderOperation.h"
#include "imaging/buffer/ResampleFilter.h"
#include "imaging/buffer/TVxBitmap.h"
#include "imaging/operations/ImageProcView.h"

class QTimer;

namespace vx {
class TImageIO;
class TImageProc;
namespace platform {
class GuiDispatcher;
}
}  // namespace vx

namespace vx::views {

class ImageView;

// What the user did to a layer with the mouse; the handler gets the layer's index.
enum TVxLayerEvent { vxleSelected, vxleMoving, vxleMoved };

// What a press of the left button does on the view.
enum TVxMouseInteract {
  // On the topmost visible selectable layer under the mouse: select and drag it; elsewhere: scroll.
  vxmiMoveLayers,
  // Always scroll by dragging.
  vxmiScroll,
};

using TVxLayerNotifyEvent = std::function<void(ImageView* Sender, int Layer, TVxLayerEvent Event)>;
using TVxViewNotifyEvent = std::function<void(ImageView* Sender)>;
// Buffer is the viewport-sized vx24RGB image about to be shown; DrawnRect is where the photo lies in it
// (empty when nothing is shown). A handler may change the pixels in place.
using TVxBackBufferEvent = std::function<void(ImageView* Sender, TVxBitmap& Buffer, const QRect& DrawnRect)>;

// One picture over the photo (layer 0 is the photo itself). The setters do not repaint: the caller
// calls the view's Update (pixels changed) or Repaint (position, flags, blending) when done.
class TVxImageLayer {
 public:
  TVxImageLayer();
  ~TVxImageLayer();
  TVxImageLayer(const TVxImageLayer&) = delete;
  TVxImageLayer& operator=(const TVxImageLayer&) = delete;

  // The layer's picture, normally vx24RGB with an alpha channel. Whoever writes into it calls the
  // view's Update afterwards, on the GUI thread. Its address stays the same for the layer's life.
  TVxBitmap& Bitmap() { return *fBitmap; }
  const TVxBitmap& Bitmap() const { return *fBitmap; }

  // Top-left corner in photo pixels (layer 0 always sits at 0, 0).
  int PosX() const { return fPosX; }
  int PosY() const { return fPosY; }
  void SetPosX(int v) { fPosX = v; }
  void SetPosY(int v) { fPosY = v; }
  void SetPos(int X, int Y) {
    fPosX = X;
    fPosY = Y;
  }
  int Width() const { return fBitmap->Width(); }
  int Height() const { return fBitmap->Height(); }

  bool Visible() const { return fVisible; }
  void SetVisible(bool v) { fVisible = v; }
  // Hit by the mouse (on its whole rectangle, transparent pixels included) in vxmiMoveLayers.
  bool Selectable() const { return fSelectable; }
  void SetSelectable(bool v) { fSelectable = v; }
  // A frame is drawn around the layer while it is the selected one.
  bool SelectionBox() const { return fSelectionBox; }
  void SetSelectionBox(bool v) { fSelectionBox = v; }
  // How the layer's pixels mix with what lies under them, and how much: 0 invisible .. 255 opaque.
  TVxRenderOperation RenderOperation() const { return fRenderOperation; }
  void SetRenderOperation(TVxRenderOperation v) { fRenderOperation = v; }
  int Transparency() const { return fTransparency; }
  void SetTransparency(int v) { fTransparency = v < 0 ? 0 : (v > 255 ? 255 : v); }

 private:
  friend class ImageView;

  std::unique_ptr<TVxBitmap> fBitmap;
  int fPosX = 0;
  int fPosY = 0;
  bool fVisible = true;
  bool fSelectable = true;
  bool fSelectionBox = true;
  TVxRenderOperation fRenderOperation = vxlNormal;
  int fTransparency = 255;
};

// Black background, no border. Everything here runs on the GUI thread, except the parts of
// TVxImageViewLink that the I/O object calls from its thread (they only post or touch atomics).
//
// The painter draws only pictures the GUI thread owns: an asynchronous load fills a buffer of its own
// (CurrentVxBitmap) and hands it to layer 0 when its end message arrives; effects computed elsewhere
// hand their result over through SetLayer0Bitmap.
class ImageView : public QAbstractScrollArea, public TVxImageViewLink {
 public:
  explicit ImageView(QWidget* Parent = nullptr);
  // Cancels a running load and joins the view's I/O threads.
  ~ImageView() override;

  // ---- Layers ----
  int LayersCount() const { return static_cast<int>(fLayers.size()); }
  // 0 <= Index < LayersCount; layer 0 is the photo.
  TVxImageLayer& Layer(int Index) { return *fLayers.at(static_cast<size_t>(Index)); }
  const TVxImageLayer& Layer(int Index) const { return *fLayers.at(static_cast<size_t>(Index)); }
  // Appends an empty, visible, selectable layer with a selection box, Normal, opaque, at (0, 0);
  // returns its index. A layer keeps its address until it is removed, whatever happens to the others.
  int AppendLayer();
  // Removes the layer at Index (1 .. LayersCount - 1; other indexes are ignored); the layers above it
  // move one index down.
  void RemoveLayer(int Index);
  // Removes every layer above layer 0.
  void RemoveAllLayers();
  // The selected layer (made current by a click or by the caller); 0 when none above the photo is.
  int CurrentLayer() const { return fCurrentLayer; }
  void SetCurrentLayer(int Index);
  // One handler for every layer event; setting it replaces the previous one.
  void SetOnLayerNotify(TVxLayerNotifyEvent Handler) { fOnLayerNotify = std::move(Handler); }

  // The photo (layer 0's picture).
  TVxBitmap& Photo() { return fLayers[0]->Bitmap(); }
  // Takes over Source's whole image as the photo, leaving Source empty; GUI thread only, and only
  // with a Source no other thread touches any more. The zoom and the scroll position stay.
  void SetLayer0Bitmap(TVxBitmap& Source);
  // The view's processor on layer 0 (quarter turns and the like, without undo). Call Update after.
  TImageProc& Proc() { return *fProc; }
  // Turns the photo by Angle degrees anticlockwise (quarter turns: fast, no antialiasing) and repaints.
  void RotatePhoto(double Angle);
  // Empties the photo and removes nothing else.
  void Clear();

  // ---- Zoom and scrolling ----
  // Percent; 100 shows one photo pixel per screen pixel.
  double Zoom() const { return fZoom; }
  void SetZoom(double Percent);
  // The largest zoom at which the whole photo fits the viewport (smaller photos are enlarged). A
  // viewport or photo without pixels keeps the last zoom.
  void Fit();
  // The next step of the ladder above / below the current zoom (ZoomLadder); then the event.
  void ZoomIn();
  void ZoomOut();
  static const std::vector<double>& ZoomLadder();
  void SetOnZoomIn(TVxViewNotifyEvent v) { fOnZoomIn = std::move(v); }
  void SetOnZoomOut(TVxViewNotifyEvent v) { fOnZoomOut = std::move(v); }
  // After every change of the zoom, whatever caused it.
  void SetOnZoomChange(TVxViewNotifyEvent v) { fOnZoomChange = std::move(v); }

  // The filter the photo is scaled with; rfNone scales by nearest neighbour.
  TResampleFilter ZoomFilter() const { return fZoomFilter; }
  void SetZoomFilter(TResampleFilter v);
  // With a delay, a new zoom is first shown by nearest neighbour and the filter follows after a short
  // pause without zooming.
  bool DelayZoomFilter() const { return fDelayZoomFilter; }
  void SetDelayZoomFilter(bool v) { fDelayZoomFilter = v; }

  bool ScrollBarsVisible() const { return fScrollBars; }
  void SetScrollBarsVisible(bool v);
  // The viewport's top-left corner in zoomed photo pixels; limited to the photo, 0 on an axis where the
  // photo is smaller than the viewport (it is centred there).
  int ViewX() const { return fViewX; }
  int ViewY() const { return fViewY; }
  void SetViewXY(int X, int Y);
  // Screen (viewport) position of a photo pixel and back.
  QPointF PhotoToScreen(double X, double Y) const;
  QPointF ScreenToPhoto(double X, double Y) const;

  TVxMouseInteract MouseInteract() const { return fMouseInteract; }
  void SetMouseInteract(TVxMouseInteract v) { fMouseInteract = v; }

  // ---- Drawing ----
  // Where the photo was drawn in the back buffer by the last paint (viewport coordinates).
  QRect DrawnRect() const { return fDrawnRect; }
  // Called on every paint, after the layers, before the buffer is shown.
  void SetOnDrawBackBuffer(TVxBackBufferEvent v) { fOnDrawBackBuffer = std::move(v); }
  // Nested; while painting is locked the view keeps showing what it showed when the first lock came.
  void LockPaint();
  void UnlockPaint();
  bool PaintLocked() const { return fPaintLocks > 0; }
  // Remembers what the view shows now; the next RunTransition fades from it to the new picture.
  void PrepareTransition();
  void RunTransition(int Milliseconds = 200);
  bool TransitionRunning() const { return !fTransitionFrom.isNull(); }
  // Schedules a repaint without touching the scaled photo (positions, flags, blending changed).
  void Repaint();
  // Renders the back buffer for the current state at the viewport's size, as a paint would, and
  // returns it (a copy); for callers that want the picture without a screen.
  QImage RenderToImage();

  // ---- Loading ----
  // The view's I/O object: attached to this view, asynchronous. Its OnProgress and OnFinishWork are
  // called on the GUI thread for the current load only.
  TImageIO& IO() { return *fIO; }
  // Opens a file into layer 0 on the I/O thread (reader by extension); a load still running is
  // cancelled first and its messages are dropped. Returns at once. A load refused before it starts (no
  // reader for the name) has run its finish step (Aborting set) by the return, and the photo is empty.
  void LoadFromFile(const std::filesystem::path& FileName);
  // Waits for the view's I/O threads; with Aborts the running load is cancelled first.
  void WaitThreads(bool Aborts = false);
  // The id of the load whose messages are taken; messages of other loads that arrive are counted.
  uint32_t CurrentWorkId() const { return fCurrentWorkId; }
  int DroppedIOMessagesForTests() const { return fDroppedMessages; }

  // ---- TVxImageViewLink ----
  // The buffer the I/O object loads into; not the photo on screen (Photo()).
  TVxBitmap* CurrentVxBitmap() override { return fIncoming.get(); }
  platform::PlatformBitmap* CurrentBitmap() override { return nullptr; }
  TColor Background() const override { return fBackground; }
  void SetBackground(TColor Value) override;
  bool HasSelection() const override { return false; }
  TVxMask* SelectionMask() override { return nullptr; }
  void* RegisterBitmapChangeEvent(TBitmapChangeHandler Handler) override;
  void RemoveBitmapChangeEvent(void* Handle) override;
  void FreeNotification(TImageProc*) override {}
  void RemoveFreeNotification(TImageProc*) override {}
  // The photo's pixels changed: rescale and repaint (once the last update lock is gone).
  void Update() override;
  // Tells the listeners (the I/O object among them) that the image changed; not while a load runs.
  void ImageChange() override;
  int DpiX() const override { return fDpiX.load(std::memory_order_relaxed); }
  int DpiY() const override { return fDpiY.load(std::memory_order_relaxed); }
  void SetDPI(int DpiX, int DpiY) override;
  void LockUpdate() override;
  void UnlockUpdate() override;
  bool UpdateLocked() const { return fUpdateLocks.load() > 0; }
  bool HasParentWindow() const override { return true; }
  void PostIOMessage(int Msg, int WParam, uint32_t WorkId) override;
  void IOWorkStarted(uint32_t WorkId) override { fCurrentWorkId = WorkId; }

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

 private:
  struct TScaledCache;

  void HandleIOMessage(int Msg, int WParam, uint32_t WorkId);
  void FinishLoad();
  // Zoomed photo size in screen pixels.
  int64_t ScaledWidth() const;
  int64_t ScaledHeight() const;
  // Left/top of the photo in the viewport (centring, scrolling).
  int OriginX() const;
  int OriginY() const;
  void ApplyZoom(double Percent, bool KeepCentre);
  void ClampView();
  void SyncScrollBars();
  void InvalidateScaled();
  void EnsureScaled(const QRect& Visible);
  // Renders the zoomed photo around Wanted (zoomed coordinates) into the kept region.
  void RenderScaledRegion(const QRect& Wanted, TResampleFilter Filter);
  // Draws everything into the back buffer at the viewport's size.
  void RenderBackBuffer();
  void EnsureBackBuffer(int W, int H);
  void DrawLayers();
  // Topmost visible selectable layer above 0 under the viewport point, or 0.
  int HitLayer(QPoint At) const;
  QRect LayerScreenRect(int Index) const;
  void Notify(int Index, TVxLayerEvent Event);
  void UpdateCursor(QPoint At);
  void RunBitmapChangeHandlers(bool Destroying);
  void RequestRepaint();
  void FilterTimerFired();

  std::unique_ptr<platform::GuiDispatcher> fDispatcher;
  std::vector<std::unique_ptr<TVxImageLayer>> fLayers;
  std::unique_ptr<TVxBitmap> fIncoming;
  std::unique_ptr<TImageProc> fProc;
  int fCurrentLayer = 0;
  TVxLayerNotifyEvent fOnLayerNotify;

  double fZoom = 100;
  TResampleFilter fZoomFilter = rfNone;
  bool fDelayZoomFilter = true;
  // The filter is held back until the timer fires.
  bool fFilterPending = false;
  QTimer* fFilterTimer = nullptr;
  bool fScrollBars = false;
  int fViewX = 0;
  int fViewY = 0;
  bool fSyncingScrollBars = false;
  TVxMouseInteract fMouseInteract = vxmiMoveLayers;
  TVxViewNotifyEvent fOnZoomIn;
  TVxViewNotifyEvent fOnZoomOut;
  TVxViewNotifyEvent fOnZoomChange;

  // The zoomed photo kept between paints: a region of it in zoomed-photo coordinates.
  std::unique_ptr<TScaledCache> fScaled;

  // The back buffer: the QImage owns the rows, fBuffer wraps them.
  QImage fBufferImage;
  TVxBitmap fBuffer;
  QRect fDrawnRect;
  TVxBackBufferEvent fOnDrawBackBuffer;
  TColor fBackground = 0;

  int fPaintLocks = 0;
  QImage fFrozen;
  QImage fTransitionFrom;
  int64_t fTransitionStart = 0;
  int fTransitionMs = 200;
  QTimer* fTransitionTimer = nullptr;

  // Dragging.
  enum TDrag { dragNone, dragLayer, dragScroll };
  TDrag fDrag = dragNone;
  QPoint fDragStart;
  int fDragLayer = 0;
  int fDragLayerX = 0;
  int fDragLayerY = 0;
  int fDragViewX = 0;
  int fDragViewY = 0;

  // Update locks may come from the I/O thread.
  std::atomic<int> fUpdateLocks{0};
  std::atomic<bool> fUpdatePending{false};
  std::atomic<int> fDpiX{0};
  std::atomic<int> fDpiY{0};
  std::map<int, TBitmapChangeHandler> fBitmapChangeHandlers;
  int fNextHandler = 0;

  uint32_t fCurrentWorkId = 0;
  int fDroppedMessages = 0;

  // Last: destroyed first, after the destructor has joined its threads.
  std::unique_ptr<TImageIO> fIO;
};

}  // namespace vx::views
