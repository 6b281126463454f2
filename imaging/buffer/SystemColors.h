// Colours given as TColor: system colour resolution and conversion to TRGB.
#pragma once

#include "imaging/buffer/PixelTypes.h"

namespace vx {

// A TColor below 0 names a system colour by its low byte (the window-system colour indexes 0 .. 30);
// it resolves through one fixed light-theme table (see SystemColors.cpp), unknown indexes to black.
TRGB ColorToTRGB(TColor c);

// The colour value of a system colour index, as 0x00BBGGRR; 0 for unknown indexes.
TColor SystemColorValue(int index);

}  // namespace vx
