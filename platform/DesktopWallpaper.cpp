// Desktop wallpaper through gsettings (GNOME, Unity, Budgie, MATE, Cinnamon).
#include "platform/DesktopWallpaper.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

// The process's environment, handed unchanged to posix_spawn so the child inherits this process's
// variables.
extern char** environ;

namespace vx {
namespace {

// Walks PATH, or /usr/bin:/bin when it is unset, one entry at a time. Empty entries are skipped
// rather than read as the current folder. A candidate must be both executable and a regular file,
// because a folder can pass the access check. Returns empty when nothing matches.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // Uses <= so the segment after the last colon is read. When no colon remains, end becomes size
  // and start moves past it, which ends the loop.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) {
      end = dirs.size();
    }
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + program;
      if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return {};
}

// file:// address of an absolute path, every byte outside the unreserved set percent-encoded.
std::string FileUri(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

}  // namespace

namespace platform {

int RunProgram(const std::string& program, const std::vector<std::string>& args) {
  std::string exe = program.find('/') == std::string::npos ? FindOnPath(program) : program;
  if (exe.empty()) {
    return -1;
  }
  // argv needs writable char*, so the arguments are copied and pointed into. The copies and exe
  // outlive the spawn.
  std::vector<char*> argv;
  argv.push_back(exe.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  // Retried when a signal interrupts the wait. Any other failure gives -1 even though the child
  // was started.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  // A child ended by a signal gives -1, the same as a failure to start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform

bool SetDesktopWallpaper(const std::string& fileName) {
  const std::string tool = FindOnPath("gsettings");
  const char* env = std::getenv("XDG_CURRENT_DESKTOP");
  // Upper-cased and searched by substring, so a colon-separated list such as ubuntu:GNOME matches.
  // MATE is tried before Cinnamon, and Cinnamon before the GNOME family.
  const std::string desktop = Upper(env ? env : "");
  if (tool.empty() || fileName.empty()) {
    return false;
  }
  const std::string path = std::filesystem::absolute(fileName).lexically_normal().string();
  const std::string uri = FileUri(path);
  std::vector<std::vector<std::string>> calls;
  if (desktop.find("MATE") != std::string::npos) {
    calls.push_back({"set", "org.mate.background", "picture-filename", path});
  } else if (desktop.find("CINNAMON") != std::string::npos) {
    calls.push_back({"set", "org.cinnamon.desktop.background", "picture-uri", uri});
  } else if (desktop.find("GNOME") != std::string::npos || desktop.find("UNITY") != std::string::npos ||
             desktop.find("BUDGIE") != std::string::npos) {
    calls.push_back({"set", "org.gnome.desktop.background", "picture-uri", uri});
    calls.push_back({"set", "org.gnome.desktop.background", "picture-uri-dark", uri});
  } else {
    return false;
  }
  bool ok = true;
  for (size_t i = 0; i < calls.size(); ++i) {
    // The dark-theme key is missing on older desktops; only the first call must succeed.
    int rc = platform::RunProgram(tool, calls[i]);
    if (i == 0) {
      ok = rc == 0;
    }
  }
  return ok;
}

}  // namespace vx
