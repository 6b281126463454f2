// Reading and writing the agent's section of "Options.ini".
#include "agent/AgentSettings.h"

#include <filesystem>

#include "platform/IniFile.h"
#include "platform/SpecialFolders.h"

namespace vx::agent {

namespace {

// An empty path means the per-user data folder is unknown: writers then return false and readers
// return their defaults.
std::filesystem::path SettingsPath(const std::string& fileName) {
  std::string data = platform::GetSpecialFolderPath(platform::sfAppData);
  if (data.empty()) {
    return {};
  }
  return std::filesystem::path(data) / "Vantorix" / fileName;
}

const char* SectionOrDefault(const std::string& section) {
  // The returned pointer points into section's own buffer, so it is valid only while that string
  // is alive and unchanged.
  return section.empty() ? kAgentSection : section.c_str();
}

// The agent may run before the main program ever has: without its folder every write would be lost.
void MakeFolderFor(const std::filesystem::path& file) {
  std::error_code ec;
  // The error code is discarded, so a folder that cannot be made does not stop the write from
  // being tried.
  std::filesystem::create_directories(file.parent_path(), ec);
}

const char* BoolText(bool value) {
  return value ? "True" : "False";
}

}  // namespace

bool WriteAgentOption(const std::string& fileName, const std::string& section, const std::string& key,
                      bool value) {
  std::filesystem::path path = SettingsPath(fileName);
  if (path.empty()) {
    return false;
  }
  MakeFolderFor(path);
  platform::IniFile ini(path);
  // && short-circuits: the file is saved only when the value was stored, and the result is true
  // only when both steps succeed.
  return ini.WriteString(SectionOrDefault(section), key, BoolText(value)) && ini.UpdateFile();
}

bool ReadAgentOption(const std::string& fileName, const std::string& section, const std::string& key, bool def) {
  std::filesystem::path path = SettingsPath(fileName);
  if (path.empty()) {
    return def;
  }
  // Reading makes no folder, so a missing file simply yields def.
  platform::IniFile ini(path);
  return ini.ReadBool(SectionOrDefault(section), key, def);
}

TAgentSwitches ReadAgentSwitches() {
  TAgentSwitches s;
  std::filesystem::path path = SettingsPath(kSettingsFileName);
  if (path.empty()) {
    return s;
  }
  platform::IniFile ini(path);
  // Each key defaults to false, as TAgentSwitches does, so a missing file or section reads as
  // everything off.
  s.DetectFlash = ini.ReadBool(kAgentSection, "DetectFlash", false);
  s.DetectCamera = ini.ReadBool(kAgentSection, "DetectCamera", false);
  s.Autorun = ini.ReadBool(kAgentSection, "Autorun", false);
  return s;
}

bool WriteAgentSwitches(const TAgentSwitches& switches) {
  std::filesystem::path path = SettingsPath(kSettingsFileName);
  if (path.empty()) {
    return false;
  }
  MakeFolderFor(path);
  platform::IniFile ini(path);
  // The three WriteString results are not checked; only the single UpdateFile save decides what is
  // returned.
  ini.WriteString(kAgentSection, "DetectCamera", BoolText(switches.DetectCamera));
  ini.WriteString(kAgentSection, "DetectFlash", BoolText(switches.DetectFlash));
  ini.WriteString(kAgentSection, "Autorun", BoolText(switches.Autorun));
  return ini.UpdateFile();
}

}  // namespace vx::agent
