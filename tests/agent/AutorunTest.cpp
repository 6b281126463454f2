// The autostart entry and the agent's section of the settings file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "agent/AgentSettings.h"
#include "agent/Autorun.h"
#include "platform/IniFile.h"
#include "tests/support/TempHome.h"

namespace vx::agent {
namespace {

namespace fs = std::filesystem;

// Reads an Exec value back the way a desktop session does: string escapes first, then the quoting,
// then "%%"; a value that is not exactly one quoted argument fails.
bool ParseExecArgument(const std::string& value, std::string* out) {
  // First pass: the desktop-entry escapes \n, \t, \r and \s become newline, tab, carriage return
  // and space. Any other escaped character stays as it is, so two backslashes give one.
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      s += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
    } else {
      s += value[i];
    }
  }
  // After unescaping, the whole value must be a single double-quoted argument.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') {
    return false;
  }
  std::string arg;
  // Inside the quotes a backslash may escape only " ` $ or a backslash; a bare " ` or $ fails.
  // "%%" gives "%", and a lone % fails. For example, "/a/100%% x" gives /a/100% x.
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      char n = s[++i];
      if (n != '"' && n != '`' && n != '$' && n != '\\') {
        return false;
      }
      arg += n;
    } else if (c == '"' || c == '`' || c == '$') {
      return false;
    } else if (c == '%') {
      if (s[i + 1] != '%') {
        return false;
      }
      arg += '%';
      ++i;
    } else {
      arg += c;
    }
  }
  *out = arg;
  return true;
}

// Returns the text after "\nExec=" (6 characters) up to the next newline, or an empty string when
// there is no such line.
std::string ExecLine(const fs::path& entry) {
  std::string text = vxtest::ReadFile(entry);
  size_t at = text.find("\nExec=");
  size_t end = text.find('\n', at + 1);
  return at == std::string::npos ? std::string() : text.substr(at + 6, end - at - 6);
}

TEST(Autorun, ExecLineGivesBackThePathAndValidates) {
  // The second path holds every character that needs quoting or escaping: a blank, %, double
  // quotes, an apostrophe, $, backticks and a backslash.
  const std::string paths[] = {
      "/opt/Vantorix/VantorixAgent",
      "/home/u/My Programs/100% \"fast\"/it's $HOME `x` back\\slash/VantorixAgent",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    vxtest::TempHome home;
    std::string error;
    ASSERT_TRUE(SetAutorun(true, "Vantorix Agent", path, &error)) << error;
    fs::path entry = AutostartEntryPath();
    EXPECT_EQ(entry, home.ConfigDir() / "autostart" / "VantorixAgent.desktop");
    std::string parsed;
    ASSERT_TRUE(ParseExecArgument(ExecLine(entry), &parsed)) << ExecLine(entry);
    EXPECT_EQ(parsed, path);
    std::string report;
    // The external validator must neither fail nor mention "error" in its report.
    int status = vxtest::RunTool({"/usr/bin/desktop-file-validate", entry.string()}, &report);
    EXPECT_EQ(report.find("error"), std::string::npos) << report;
    EXPECT_EQ(status, 0) << report;

    ASSERT_TRUE(SetAutorun(false, "Vantorix Agent", path, &error)) << error;
    EXPECT_FALSE(fs::exists(entry));
    // Switching off what is already off is no failure.
    EXPECT_TRUE(SetAutorun(false, "Vantorix Agent", path, &error));
  }
}

TEST(Autorun, FailureGivesTheSystemsReasonAndKeepsTheOldEntry) {
  vxtest::TempHome home;
  std::string error;
  ASSERT_TRUE(SetAutorun(true, "Vantorix Agent", "/old/VantorixAgent", &error));
  fs::path folder = AutostartEntryPath().parent_path();
  // Removing write permission makes replacing the entry fail. The permission is restored before
  // the checks so that the folder can be cleaned up. Root ignores the permission bits, so the
  // failure is required only when not running as root; whenever it did fail, the old entry must be
  // untouched.
  chmod(folder.c_str(), 0500);
  bool asRoot = geteuid() == 0;
  bool ok = SetAutorun(true, "Vantorix Agent", "/new/VantorixAgent", &error);
  chmod(folder.c_str(), 0700);
  if (!asRoot) {
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
  }
  if (!ok) {
    std::string parsed;
    ASSERT_TRUE(ParseExecArgument(ExecLine(AutostartEntryPath()), &parsed));
    EXPECT_EQ(parsed, "/old/VantorixAgent");
  }
  // A file where the folder should be fails for root too.
  fs::remove_all(folder);
  // A plain file where the folder belongs makes the write fail whatever the privilege.
  vxtest::WriteFile(folder, "not a folder");
  EXPECT_FALSE(SetAutorun(true, "Vantorix Agent", "/new/VantorixAgent", &error));
  EXPECT_FALSE(error.empty());
}

TEST(AgentSettings, SwitchesWrittenAsTextBesideTheMainProgramsSection) {
  vxtest::TempHome home;
  fs::path file = home.ConfigDir() / "Vantorix" / "Options.ini";
  // With no file at all, the switch reads as off.
  EXPECT_FALSE(ReadAgentSwitches().DetectFlash);
  fs::create_directories(file.parent_path());
  // The main program's section already exists here and must survive each write.
  vxtest::WriteFile(file, "[Vantorix Options]\nHandle=0\nLastFolder=/home/u/Pictures\n");
  struct Case {
    bool camera, flash, autorun;
  } cases[] = {{true, false, true}, {false, true, false}, {false, false, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteAgentSwitches({c.camera, c.flash, c.autorun}));
    platform::IniFile ini(file);
    EXPECT_EQ(ini.ReadString("Agent Options", "DetectCamera", ""), c.camera ? "True" : "False");
    EXPECT_EQ(ini.ReadString("Agent Options", "DetectFlash", ""), c.flash ? "True" : "False");
    EXPECT_EQ(ini.ReadString("Agent Options", "Autorun", ""), c.autorun ? "True" : "False");
    EXPECT_EQ(ini.ReadString("Vantorix Options", "LastFolder", ""), "/home/u/Pictures");
    TAgentSwitches back = ReadAgentSwitches();
    EXPECT_EQ(back.DetectCamera, c.camera);
    EXPECT_EQ(back.DetectFlash, c.flash);
    EXPECT_EQ(back.Autorun, c.autorun);
  }
  // Read as the main program's reader reads: numbers count too.
  vxtest::WriteFile(file, "[Agent Options]\nDetectFlash=1\nDetectCamera=true\n");
  // "1" and "true" both count as on, and an empty section name reads the agent's section.
  EXPECT_TRUE(ReadAgentOption("Options.ini", "", "DetectFlash", false));
  EXPECT_TRUE(ReadAgentOption("Options.ini", "Agent Options", "DetectCamera", false));
  // A key that is missing gives the default.
  EXPECT_FALSE(ReadAgentOption("Options.ini", "", "Autorun", false));
  // The agent may be the first to write: the folder is made.
  fs::remove_all(file.parent_path());
  // The folder was removed just before, so this write has to create it.
  EXPECT_TRUE(WriteAgentOption("Options.ini", "", "Autorun", true));
  EXPECT_TRUE(ReadAgentSwitches().Autorun);
}

}  // namespace
}  // namespace vx::agent
