// What the image processor and the I/O object need of a view they are attached to; the GUI's image view
// implements it.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/buffer/PixelTypes.h"

namespace vx {

class TVxBitmap;
class TVxMask;
class TImageProc;
class TImageIO;
namespace platform {
class PlatformBitmap;
}

class TVxImageViewLink {
 public:
  // Called with true while the view's image is being destroyed, with false after it changed.
  using TBitmapChangeHandler = std::function<void(bool Destroying)>;

  virtual ~TVxImageViewLink() = default;

  // The view's current image, or null when it has only a platform bitmap.
  virtual TVxBitmap* CurrentVxBitmap() = 0;
  virtual platform::PlatformBitmap* CurrentBitmap() = 0;
  virtual TColor Background() const = 0;
  virtual bool HasSelection() const = 0;
  // The selection mask, or null.
  virtual TVxMask* SelectionMask() = 0;
  // Registers a handler and returns its handle; removal by that handle.
  virtual void* RegisterBitmapChangeEvent(TBitmapChangeHandler Handler) = 0;
  virtual void RemoveBitmapChangeEvent(void* Handle) = 0;
  // The view calls Notification on every processor that asked, before the view goes away.
  virtual void FreeNotification(TImageProc* Processor) = 0;
  virtual void RemoveFreeNotification(TImageProc* Processor) = 0;
  // Repaint, and tell the view's listeners its image changed.
  virtual void Update() = 0;
  virtual void ImageChange() = 0;

  // What the I/O object needs besides. The defaults suit a view that never has an I/O object attached.
  // The I/O object calls these from the thread that runs its load (a loader thread or its own I/O
  // thread), so the GUI's view takes them over onto its own thread; none of them may wait for it.

  // The view calls Notification on every I/O object that asked, before the view goes away.
  virtual void FreeNotification(TImageIO* /*IO*/) {}
  virtual void RemoveFreeNotification(TImageIO* /*IO*/) {}
  // A thumbnail view keeps its own background and shows no resolution.
  virtual bool IsThumbnailView() const { return false; }
  virtual void SetBackground(TColor /*Value*/) {}
  virtual int DpiX() const { return 0; }
  virtual int DpiY() const { return 0; }
  virtual void SetDPI(int /*DpiX*/, int /*DpiY*/) {}
  // Nested: the view repaints once the last lock is gone.
  virtual void LockUpdate() {}
  virtual void UnlockUpdate() {}
  // Messages reach only a view that sits in a window; the answer must be ready on any thread.
  virtual bool HasParentWindow() const { return false; }

  // Messages an I/O thread posts: refresh the image and then tell the view's listeners it changed, load
  // progress (WParam the percentage), and the end of the work (the view then calls the handler the
  // I/O object's owner gave for it).
  static constexpr int kMsgIOUpdate = 8024;
  static constexpr int kMsgIOProgress = 8027;
  static constexpr int kMsgIOFinish = 8028;
  // Queues Msg for the view's thread and returns at once. WorkId names the asynchronous load or save
  // it belongs to; the view drops messages whose WorkId is not the one last given to IOWorkStarted, so
  // the end of an earlier load cannot be taken for the end of the current one.
  virtual void PostIOMessage(int /*Msg*/, int /*WParam*/, uint32_t /*WorkId*/) {}
  // Called on the thread that asked for the load or save, as it is handed to an I/O thread.
  virtual void IOWorkStarted(uint32_t /*WorkId*/) {}
};

}  // namespace vx
