// Turning a decoded image upright by its EXIF orientation.
#pragma once

#include <cstdint>

namespace vx {

class TVxBitmap;

// Orientation 1 to 8 as EXIF numbers them (2 mirrored, 3 half turn, 4 flipped, 5 transposed, 6 a quarter
// turn clockwise, 7 transversed, 8 a quarter turn anticlockwise); anything else leaves the image alone.
// Every pixel format and the alpha channel are turned exactly. Only the pixels change: the parameters'
// orientation is the caller's. An image that cannot be turned for want of memory stays whole.
void ApplyExifOrientation(TVxBitmap& Bitmap, int32_t Orientation);

}  // namespace vx
