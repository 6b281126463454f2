// File operations the programs share: atomic replacement of a file's content.
#pragma once

#include <filesystem>
#include <string_view>

namespace vx::platform {

// Writes Content to a temporary file in Path's folder and renames it over Path only when the whole
// write succeeded, so a failure leaves any existing file byte-identical. Returns false on failure.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace vx::platform
