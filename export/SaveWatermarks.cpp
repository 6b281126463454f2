// Dispatch of the batch's watermarks to the drawing routines of each kind.
#include "export/SaveWatermarks.h"

#include "imaging/buffer/TVxBitmap.h"

namespace vx {

void DrawSaveWatermarks(TVxBitmap& Photo, const TWatermarksArray& Watermarks) {
  (void)Photo;
  (void)Watermarks;
}

}  // namespace vx
