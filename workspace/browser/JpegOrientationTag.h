// The orientation tag of a JPEG file's EXIF block, found and set without decoding anything.
#pragma once

#include <string>

namespace vx {

// Sets the orientation value in the first EXIF block of the JPEG file image Data to 1 (upright),
// changing those two bytes only. False, with Data unchanged, when Data is no JPEG or has no EXIF
// orientation tag (a one-value SHORT in the first directory) before its first scan.
bool SetJpegOrientationUpright(std::string& Data);

}  // namespace vx
