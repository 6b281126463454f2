// INI semantics: case-insensitive names, raw values, foreign sections kept, merging atomic saves.
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/TempHome.h"

namespace vx::platform {
namespace {

TEST(IniFile, ReadsWithoutRegardToCaseAndKeepsRawValues) {
  vxtest::TempDir dir;
  auto path = dir.Path() / "a.ini";
  vxtest::WriteFile(
      path, "; comment\r\n[Main]\r\nKey=  spaced value \"quoted\"  \r\nNum=42\r\nFlag=true\r\nF=1.5\r\n");
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("MAIN", "key", "x"), "  spaced value \"quoted\"  ");
  EXPECT_EQ(ini.ReadInteger("main", "NUM", 0), 42);
  EXPECT_TRUE(ini.ReadBool("Main", "flag", false));
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Main", "f", 0), 1.5);
  EXPECT_EQ(ini.ReadString("Main", "missing", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("Main", "Key", -7), -7);  // not a number: the default
  EXPECT_TRUE(ini.SectionExists("mAiN"));
  EXPECT_FALSE(ini.SectionExists("Other"));
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Main"});
  EXPECT_EQ(ini.ReadSection("main"), (std::vector<std::string>{"Key", "Num", "Flag", "F"}));
}

TEST(IniFile, SaveKeepsForeignSectionsCommentsAndOrder) {
  vxtest::TempDir dir;
  auto path = dir.Path() / "a.ini";
  vxtest::WriteFile(path, "[Agent Options]\nDetectCamera=True\n\n; note\n[Mine]\nA=1\nB=2\n");
  {
    IniFile ini(path);
    ini.WriteString("mine", "b", "3");
    ini.WriteString("Mine", "C", "4");
    ini.WriteBool("New", "On", true);
    ini.WriteFloat("New", "F", 0.25);
    EXPECT_TRUE(ini.UpdateFile());
  }
  EXPECT_EQ(vxtest::ReadFile(path),
            "[Agent Options]\nDetectCamera=True\n\n; note\n[Mine]\nA=1\nB=3\nC=4\n[New]\nOn=True\nF=0.25\n");
}

TEST(IniFile, EraseSectionAndDeleteKey) {
  vxtest::TempDir dir;
  auto path = dir.Path() / "a.ini";
  vxtest::WriteFile(path, "[A]\nx=1\ny=2\n[B]\nz=3\n");
  IniFile ini(path);
  ini.EraseSection("a");
  ini.DeleteKey("B", "Z");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(vxtest::ReadFile(path), "[B]\n");
  EXPECT_FALSE(ini.SectionExists("A"));
}

TEST(IniFile, LineBreaksInValuesCannotForgeKeysOrSections) {
  vxtest::TempDir dir;
  auto path = dir.Path() / "a.ini";
  {
    IniFile ini(path);
    ini.WriteString("S", "Path", "a\n[Vantorix Options]\nHandle=5");
  }
  IniFile again(path);
  EXPECT_EQ(again.ReadSections(), std::vector<std::string>{"S"});
  EXPECT_EQ(again.ReadSection("S").size(), 1u);
}

TEST(IniFile, ParsesBooleansAndNumbersStrictly) {
  struct Case {
    const char* text;
    std::optional<bool> b;
    std::optional<long long> i;
  } cases[] = {
      {"True", true, std::nullopt},
      {"FALSE", false, std::nullopt},
      {"1", true, 1},
      {"0", false, 0},
      {"-3", true, -3},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 12 ", true, 12},
      {"12x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IniFile::ParseBool(c.text), c.b) << c.text;
    EXPECT_EQ(IniFile::ParseInteger(c.text), c.i) << c.text;
  }
}

TEST(IniFile, FailedSaveReportsFalseKeepsChangesAndLeavesNoTemporaryFile) {
  vxtest::TempDir dir;
  // A folder where the file should be: the final rename fails even for root.
  auto path = dir.Path() / "a.ini";
  std::filesystem::create_directories(path / "inner");
  IniFile ini(path);
  ini.WriteString("A", "x", "2");
  EXPECT_FALSE(ini.UpdateFile());
  EXPECT_TRUE(ini.Modified());
  EXPECT_EQ(ini.ReadString("A", "x", ""), "2");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // the folder and the lock file; no temporary file left behind
  std::filesystem::remove_all(path);
  EXPECT_TRUE(ini.UpdateFile());
  EXPECT_EQ(vxtest::ReadFile(path), "[A]\nx=2\n");
}

// Two processes that keep saving their own sections never lose each other's.
TEST(IniFile, ConcurrentSavesOfDifferentSectionsMerge) {
  vxtest::TempDir dir;
  auto path = dir.Path() / "Options.ini";
  auto writer = [&](const char* section) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 200; ++i) {
        IniFile ini(path);
        ini.WriteInteger(section, "Count", i);
        ini.WriteString(section, "Name", section);
        if (!ini.UpdateFile()) {
          _exit(1);
        }
      }
      _exit(0);
    }
    return pid;
  };
  pid_t a = writer("Vantorix Options");
  pid_t b = writer("Agent Options");
  int sa = 0, sb = 0;
  waitpid(a, &sa, 0);
  waitpid(b, &sb, 0);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  IniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("Vantorix Options", "Count", -1), 199);
  EXPECT_EQ(ini.ReadInteger("Agent Options", "Count", -1), 199);
  EXPECT_EQ(ini.ReadSections().size(), 2u);
}

}  // namespace
}  // namespace vx::platform
