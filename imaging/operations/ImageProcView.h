// What the image processor needs of a view it is attached to; the GUI's image view implements it.
#pragma once

#include <functional>

#include "imaging/buffer/PixelTypes.h"

namespace vx {

class TVxBitmap;
class TVxMask;
class TImageProc;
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
};

}  // namespace vx
