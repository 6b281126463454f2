// Per-user special folders: application data, pictures, desktop.
#pragma once

#include <string>

namespace vx::platform {

// The folder kinds the programs ask for, numbered as the settings code has always stored them.
enum SpecialFolder {
  sfDesktop = 0,
  sfAppData = 26,
  sfMyPictures = 39,
};

// The folder's path without a trailing separator, or empty text when it cannot be found.
// Nothing is created. Application data is $XDG_CONFIG_HOME (else ~/.config); pictures and
// desktop come from the XDG user-dirs file (else ~/Pictures, ~/Desktop).
std::string GetSpecialFolderPath(int csidl);

}  // namespace vx::platform
