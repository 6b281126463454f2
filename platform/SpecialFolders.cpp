// Special folders from the XDG base-directory variables and the user-dirs file.
#include "platform/SpecialFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace vx::platform {

namespace {

// Gives $HOME whenever it is set and non-empty, without checking that it is absolute; otherwise it
// reads the password entry of the real user id. The 16 KiB buffer holds that entry's strings.
// Empty text comes back when neither source gives a folder.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) {
    return home;
  }
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir) {
    return result->pw_dir;
  }
  return {};
}

// XDG_CONFIG_HOME counts only when it starts with '/'. A relative or empty value falls back to
// home + "/.config", and that is empty when no home is known.
std::string ConfigFolder() {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  if (cfg && *cfg == '/') {
    return cfg;
  }
  std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

// The size > 1 test keeps a lone "/" as the root rather than emptying it; "/a//" becomes "/a".
std::string StripTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') {
    s.pop_back();
  }
  return s;
}

// Looks the name up in the environment, then in user-dirs.dirs ("XDG_PICTURES_DIR="$HOME/Pictures"").
std::string UserDir(const char* var, const char* fallbackName) {
  // Home is read before anything else because it serves both the "$HOME" expansion of a file value
  // and the fallback.
  std::string home = HomeFolder();
  const char* env = std::getenv(var);
  if (env && *env == '/') {
    return StripTrailingSlash(env);
  }
  std::string cfg = ConfigFolder();
  if (!cfg.empty()) {
    std::ifstream in(cfg + "/user-dirs.dirs");
    std::string line;
    std::string prefix = std::string(var) + "=";
    while (std::getline(in, line)) {
      // The test is a starts-with check, so comments and other keys are skipped. The first
      // matching line whose value ends up absolute wins.
      if (line.rfind(prefix, 0) != 0) {
        continue;
      }
      std::string value = line.substr(prefix.size());
      // Quotes are dropped only when the value both starts and ends with one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      // Only a leading "$HOME" is expanded: "\"$HOME/Pictures\"" with home /home/u gives
      // "/home/u/Pictures". Forms like ${HOME} are left as written.
      if (value.rfind("$HOME", 0) == 0) {
        value = home + value.substr(5);
      }
      // A value that is still relative is passed over, and the search goes on with later lines.
      if (!value.empty() && value.front() == '/') {
        return StripTrailingSlash(value);
      }
    }
  }
  return home.empty() ? std::string() : home + "/" + fallbackName;
}

}  // namespace

std::string GetSpecialFolderPath(int csidl) {
  switch (csidl) {
    case sfAppData:
      // XDG_CONFIG_HOME may end in '/', so it is trimmed here, as the user-dirs values are.
      return StripTrailingSlash(ConfigFolder());
    case sfMyPictures:
      return UserDir("XDG_PICTURES_DIR", "Pictures");
    case sfDesktop:
      return UserDir("XDG_DESKTOP_DIR", "Desktop");
    // Any other number yields empty text, which callers read as not found.
    default:
      return {};
  }
}

}  // namespace vx::platform
