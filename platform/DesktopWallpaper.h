// The desktop's wallpaper, set through the desktop's own settings tool.
#pragma once

#include <string>
#include <vector>

namespace vx {

// Sets the desktop's wallpaper through its settings tool (run with an argument list, never a
// shell). Returns false when no known desktop or tool is there, or the tool fails.
bool SetDesktopWallpaper(const std::string& fileName);

// What the user is told when the wallpaper could not be set.
inline constexpr const char* kWallpaperNotSet =
    "The photo could not be set as the wallpaper: this desktop offers no way known to Vantorix.";

namespace platform {

// Runs Program (looked up on PATH when it holds no "/") with Args and waits for it; its exit
// status, or -1 when it could not be started or did not exit normally.
int RunProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
}  // namespace vx
