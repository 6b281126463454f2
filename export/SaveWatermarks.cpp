// Dispatch of the batch's watermarks to the drawing routines of each kind.
#include "export/SaveWatermarks.h"

#include "watermarks/render/WatermarkDraw.h"

namespace vx {

void DrawSaveWatermarks(TVxBitmap& Photo, const TWatermarksArray& Watermarks) {
  for (const TWatermarkOptions& w : Watermarks) {
    switch (w.WatermarkType) {
      case wtText:
        DrawTextWatermark(Photo, w);
        break;
      case wtLogo:
        DrawLogoWatermark(Photo, w);
        break;
      case wtLines:
        DrawLinesWatermark(Photo, w);
        break;
      default:
        break;
    }
  }
}

}  // namespace vx
