// The batch's watermarks burnt into a photo on a save thread.
#pragma once

#include "app/core/ImpTypes.h"

namespace vx {

class TVxBitmap;

// Each watermark in order, later ones over earlier ones; kinds other than text, logo and lines draw
// nothing. Errors of a logo or lines watermark reach the caller and end the photo.
void DrawSaveWatermarks(TVxBitmap& Photo, const TWatermarksArray& Watermarks);

}  // namespace vx
