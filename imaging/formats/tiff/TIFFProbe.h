// Content tests that tell a TIFF file, and a camera-RAW file built as a TIFF, from its first IFD.
#pragma once

#include "imaging/formats/common/Stream.h"

namespace vx {

// A TIFF whose first IFD, at an offset inside the stream, gives the image's width and height. An "MM"
// header followed by the byte 0xBA is refused: another format starts that way. Offsets count from the
// stream's position, which is restored.
bool ProbeTIFF(TStream& Stream);

// A TIFF-structured camera-RAW file: its first IFD has a DNG version, a colour-filter-array or
// linear-raw photometric interpretation, or sub-IFDs with a TIFF/EP standard id under a small preview
// size. The stream's position is restored.
bool ProbeRawTIFF(TStream& Stream);

}  // namespace vx
