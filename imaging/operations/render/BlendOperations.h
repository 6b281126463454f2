// The 44 blend operations of layers and watermarks, one pixel at a time.
#pragma once

#include "imaging/buffer/PixelTypes.h"
#include "imaging/buffer/RenderOperation.h"

namespace vx {

// Combines src into dst by op; row is the destination row (the two interleaving operations use it).
// An ordinal outside the enumeration leaves dst as it was.
void ApplyRenderOperation(TRGB src, TRGB& dst, TVxRenderOperation op, int row);

// T[i] = Round (64 - 64 cos (pi i / 255)), 0 .. 128: the curve of vxlInterpolation. Built on first use
// (thread-safe) and only read afterwards.
const int* InterpolationTable();

}  // namespace vx
