// The ".vwt" template file: one sanitised reader and the writer, shared by the template on the photo
// view and the batch save.
#pragma once

#include <cstddef>
#include <filesystem>

#include "app/core/ImpTypes.h"

namespace vx {

namespace platform {
class IniFile;
}

// More watermarks than anyone designs; a file that claims more is read up to this many.
inline constexpr int kMaxTemplateWatermarks = 256;
// Lines thicker than this are wider than any photo we open; it bounds the pattern we draw.
inline constexpr int kMaxLinesThickness = 10000;
// Offsets beyond this put a watermark far outside any photo; they keep layer arithmetic in 32 bits.
inline constexpr int kMaxTemplateOffset = 1000000;
// A watermark text longer than this is cut (a template is outside input, shared between machines).
inline constexpr size_t kMaxTemplateTextBytes = 1024;

// True when File is the lock a template save takes beside "<Name>.vwt" ("<Name>.vwt.lock"): it is no
// template, so listings pass it over. A lock that no live save holds is deleted here, as the listing goes.
bool IsTemplateLockRemovingStale(const std::filesystem::path& File);

// "WatermarkNum" of section "General" (default 0), at most kMaxTemplateWatermarks; negative counts
// stay negative. Throws std::invalid_argument for a value that is not a whole 32-bit number.
int ReadTemplateWatermarkCount(const platform::IniFile& File);

// Section "Watermark<Index>" with the file's defaults for missing keys. A value that is not a whole
// number (or "True"/"False" for "Shadow") throws std::invalid_argument naming it. Values that could
// crash or allocate are brought into the options window's ranges (font size 1..500, opacities
// 0..256, blurs 0..100, logo scale 1..500, empty centre 0..100, thickness 0..kMaxLinesThickness,
// offsets within kMaxTemplateOffset, texts to kMaxTemplateTextBytes); blend ordinals outside the
// enumeration read as Normal, zones outside it as the key's default, and a kind other than text,
// logo and lines as `wt`, which draws nothing.
TWatermarkOptions ReadTemplateWatermark(const platform::IniFile& File, int Index);

// Writes "WatermarkNum" and one section per watermark, every key for every kind, into File (not
// saved yet). Sections beyond the count from a longer earlier template stay. False when a write
// was refused.
bool WriteTemplateWatermarks(platform::IniFile& File, const TWatermarksArray& Watermarks);

}  // namespace vx
