// The PNG signature test.
#pragma once

#include "imaging/formats/common/Stream.h"

namespace vx {

// True when the stream's next four bytes are the start of the PNG signature (137, 'P', 'N', 'G'). The
// position is restored, also when the stream holds fewer bytes.
bool IsPNGStream(TStream& Stream);

}  // namespace vx
