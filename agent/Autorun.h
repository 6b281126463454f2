// Starting the agent at login: a desktop entry in the user's autostart folder.
#pragma once

#include <filesystem>
#include <string>

namespace vx::agent {

inline constexpr const char* kAutorunFailed =
    "This program requires administration rights to run. Please restart it with administrator rights";

// ~/.config/autostart/VantorixAgent.desktop ($XDG_CONFIG_HOME when set).
std::filesystem::path AutostartEntryPath();

// Program as the one word of an Exec line: quoted, with the characters the quoting reserves escaped,
// "%" doubled (it starts a field code) and then escaped again as a desktop-entry string value.
std::string DesktopExecArgument(const std::string& program);

// On: writes the entry naming Path (atomically); off: removes it (a missing entry is fine). On a
// failure returns false and fills Error with the system's reason.
bool SetAutorun(bool on, const std::string& name, const std::string& path, std::string* error);

}  // namespace vx::agent
