// Reading the watermarks of a ".vwt" template file for a batch save. The section reader is the one
// any reader of template files can share; only what the batch does with the result is its own.
#pragma once

#include <string>

#include "app/core/ImpTypes.h"

namespace vx {

namespace platform {
class IniFile;
}

// More watermarks than anyone designs; a file that claims more is read up to this many.
inline constexpr int kMaxTemplateWatermarks = 256;

// "WatermarkNum" of section "General" (default 0), at most kMaxTemplateWatermarks; negative counts
// stay negative. Throws std::invalid_argument for a value that is not a whole number.
int ReadTemplateWatermarkCount(const platform::IniFile& File);

// Section "Watermark<Index>" with the file's defaults for missing keys. A value that is not a whole
// number (or "True"/"False" for "Shadow") throws std::invalid_argument naming it. Ordinals outside
// their enumeration read as the key's default, except a kind outside text, logo and lines, which
// becomes one that draws nothing.
TWatermarkOptions ReadTemplateWatermark(const platform::IniFile& File, int Index);

// The watermarks of the template TemplateName in the settings' template folder: empty when the name
// is empty or could name anything outside that folder, when the file does not exist, or when its
// count is below 1. Conversion errors reach the caller.
TWatermarksArray LoadTemplateWatermarks(const std::string& TemplateName);

}  // namespace vx
