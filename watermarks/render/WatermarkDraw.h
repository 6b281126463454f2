// Burning watermarks into a photo on a save thread: the same bitmaps the photo view shows as layers.
#pragma once

#include <cstdint>
#include <string>

#include "app/core/ImpTypes.h"
#include "imaging/buffer/TVxBitmap.h"

namespace vx {

// Each draws one watermark into Photo at the place its zone and offsets give on Photo's own size. A
// photo that is not vx24RGB is turned into vx24RGB first, once there is something to draw (a failed
// turn draws nothing). They may run on several threads at once, each
// on its own photo; a QGuiApplication must exist (fonts). The result tells whether anything was drawn.
// What they blend in the normal way (the lettering and its shadow, the logo, the lines' coverage for the
// photo's size) is made once and kept for the next photos of a batch; a logo file changed on disk is
// loaded again.

// Text with its shadow. Every failure (no font box, a bitmap past the per-image limit, an error while
// drawing) leaves the photo without this watermark; nothing is thrown.
bool DrawTextWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options);

// The logo picture at LScale percent. A path that is not a regular file, or a file that does not load,
// draws nothing. Other errors are thrown: they end the processing of the current photo.
bool DrawLogoWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options);

// The two crossing lines over the whole photo. A photo whose lines bitmap cannot be had draws nothing;
// other errors are thrown.
bool DrawLinesWatermark(TVxBitmap& Photo, const TWatermarkOptions& Options);

// What drawing one watermark may hold at once on a W x H photo, beside the photo itself: the parts of
// the lettering that land on it (never more than the photo's area and what the blurs take in around
// it), the logo picture and its scaled copy, the lines' coverage. The save threads count it in their
// memory budget.
uint64_t WatermarkWorkingBytes(const TWatermarkOptions& Options, int64_t W, int64_t H);

// Why a batch cannot draw these watermarks when its threads share Capacity bytes, as told to the user;
// empty when it can. A logo whose picture, or whose scaled picture, is past kWatermarkLayerPixels, or
// whose drawing alone needs more than the whole budget, is refused by name.
std::string WatermarksRefusal(const TWatermarksArray& Watermarks, uint64_t Capacity);

// Lets go of what the drawing functions keep for the next photo: a few megabytes for usual watermarks,
// never more than 32 MB for each kind (text, logo, lines). The save engine calls it when a batch ends.
void FreeWatermarkDrawCache();
// Bytes kept for the next photo.
uint64_t WatermarkDrawCacheBytes();

}  // namespace vx
