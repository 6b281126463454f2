// Finding where a JPEG stream starts inside a larger stream, and how long it is.
#pragma once

#include <cstdint>
#include <filesystem>

#include "imaging/formats/common/Stream.h"

namespace vx {

// How far past the position a JPEG start (FF D8 FF) is looked for: 150 positions in all.
inline constexpr int kJpegSOISearchLength = 150;

// The stream position of the first FF D8 FF that begins within kJpegSOISearchLength bytes of the current
// position, or -1. The position is restored.
int64_t FindJpegSOI(TStream& Stream);

// The length of the JPEG stream at the current position: up to and including its end-of-image marker, or
// to the end of the stream when it has none or a segment length below 2 stops the walk. The position is
// restored.
int64_t MeasureJpegStream(TStream& Stream);

// Where the bytes after the JPEG's end-of-image marker begin in the file (a motion photo's video, a second
// picture a camera appends), or -1 when there are none or the file cannot be read.
int64_t JpegTailStart(const std::filesystem::path& FileName);

}  // namespace vx
