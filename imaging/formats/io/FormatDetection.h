// Finding a file's format from its first bytes, whatever its name says.
#pragma once

#include <cstdint>
#include <filesystem>

#include "imaging/formats/common/Stream.h"

namespace vx {

// The portable-anymap test reads at most this many lines of at most kPXMProbeLineLength bytes each; a
// longer line counts as one line per piece.
inline constexpr int kPXMProbeLines = 501;
inline constexpr int kPXMProbeLineLength = 4096;

// The version byte of the newest vector-object file the detector accepts ('1' and up). The program
// neither reads nor writes such files; every single-digit version is let through.
inline constexpr char kVXVCurrentVersion = '9';

// The format number of the data from the stream's position on, by a fixed order of content tests; 0 when
// none holds or the stream fails. Offsets and the size the tests use count from that position, which is
// restored. Registry entries with a content test are asked last, in list order.
int DetectStreamFormat(TStream& Stream);

// DetectStreamFormat on a regular file (0 for an empty name, a missing file, or one that cannot be
// opened), then the extension's say: a camera-RAW extension turns TIFF content into camera RAW, and a
// plug-in's extension wins over any content. With VerifyExtension a result the extension does not name
// becomes 0, except that the extension decides between icon and cursor.
int DetectFileFormat(const std::filesystem::path& FileName, bool VerifyExtension);

}  // namespace vx
