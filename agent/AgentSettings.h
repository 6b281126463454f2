// The agent's switches, kept in a section of its own in the per-user settings file of the main program.
#pragma once

#include <string>

namespace vx::agent {

inline constexpr const char* kAgentSection = "Agent Options";
inline constexpr const char* kSettingsFileName = "Options.ini";

// FileName lives in the per-user data folder's "Vantorix" folder; an empty Section means
// "Agent Options". Values are stored as "True" or "False". False when the file cannot be written.
bool WriteAgentOption(const std::string& fileName, const std::string& section, const std::string& key, bool value);
// Reads what the main program's settings reader accepts; Def when the key is missing or unreadable.
bool ReadAgentOption(const std::string& fileName, const std::string& section, const std::string& key, bool def);

struct TAgentSwitches {
  // A new install detects nothing until the user turns detection on.
  bool DetectCamera = false;
  bool DetectFlash = false;
  bool Autorun = false;
};

TAgentSwitches ReadAgentSwitches();
// Writes the three keys in one save; false when the file cannot be written.
bool WriteAgentSwitches(const TAgentSwitches& switches);

}  // namespace vx::agent
