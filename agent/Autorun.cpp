// The autostart desktop entry: written whole and atomically, so a login never finds half an entry.
#include "agent/Autorun.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "platform/FileOps.h"
#include "platform/SpecialFolders.h"

namespace vx::agent {

std::filesystem::path AutostartEntryPath() {
  std::string config = platform::GetSpecialFolderPath(platform::sfAppData);
  if (config.empty()) {
    return {};
  }
  // An empty path means no configuration folder is known; SetAutorun reports that as its error.
  return std::filesystem::path(config) / "autostart" / "VantorixAgent.desktop";
}

// Two passes: the Exec quoting, then the string-value escaping. Example: /opt/a$b becomes
// "/opt/a\$b" after the first pass and "/opt/a\\$b" after the second.
std::string DesktopExecArgument(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  // String values take their own escapes first when read, so the quoting's backslashes and any
  // control character must survive that reading.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

bool SetAutorun(bool on, const std::string& name, const std::string& path, std::string* error) {
  std::filesystem::path entry = AutostartEntryPath();
  if (entry.empty()) {
    if (error) {
      *error = "no configuration folder";
    }
    return false;
  }
  std::error_code ec;
  if (!on) {
    // A missing file is not an error for remove, so turning autorun off without an entry succeeds.
    std::filesystem::remove(entry, ec);
    if (ec && error) {
      *error = ec.message();
    }
    return !ec;
  }
  // The autostart folder may not exist yet on a fresh account; without it the atomic write would
  // fail.
  std::filesystem::create_directories(entry.parent_path(), ec);
  if (ec) {
    if (error) {
      *error = ec.message();
    }
    return false;
  }
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + DesktopExecArgument(path) +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  int failure = 0;
  // failure stays 0 when the writer sets no errno; EIO is used then, so the message still names a
  // failure.
  if (!platform::WriteFileAtomically(entry, text, &failure)) {
    if (error) {
      *error = std::strerror(failure != 0 ? failure : EIO);
    }
    return false;
  }
  return true;
}

}  // namespace vx::agent
