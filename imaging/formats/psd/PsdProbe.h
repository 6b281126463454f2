// The PSD content test.
#pragma once

#include "imaging/formats/common/Stream.h"

namespace vx {

// True when the stream holds a PSD file header at its position: "8BPS", version 1, 1 to 24 channels,
// a depth of 1 to 16 bits and a colour mode up to 9. The position is restored.
bool ProbePSD(TStream& Stream);

}  // namespace vx
