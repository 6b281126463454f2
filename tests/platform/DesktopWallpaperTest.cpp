// Desktop wallpaper: the settings tool gets the path as one argument, never through a shell.
#include "platform/DesktopWallpaper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/TempHome.h"

namespace vx {
namespace {

// Puts a stand-in gsettings first on PATH that writes each argument on a line of its own.
class FakeSettingsTool {
 public:
  // Writes a shell script named gsettings into dir and puts dir first on PATH. The script appends
  // each argument on its own line to calls.txt, then a "---" line, and exits with exitCode. The
  // log path is single-quoted inside the script.
  explicit FakeSettingsTool(const std::filesystem::path& dir, int exitCode = 0) : log_(dir / "calls.txt") {
    const auto tool = dir / "gsettings";
    std::ofstream(tool) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log_.string()
                        << "'; done\necho --- >> '" << log_.string() << "'\nexit " << exitCode << "\n";
    chmod(tool.c_str(), 0755);
    const char* old = std::getenv("PATH");
    savedPath_ = old ? old : "";
    setenv("PATH", (dir.string() + ":" + savedPath_).c_str(), 1);
  }
  ~FakeSettingsTool() { setenv("PATH", savedPath_.c_str(), 1); }
  // Returns the whole log, or an empty string if the tool never ran.
  std::string Calls() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path log_;
  std::string savedPath_;
};

TEST(DesktopWallpaper, EachDesktopGetsItsKeysWithThePathAsOneArgument) {
  vxtest::TempHome home;
  vxtest::TempDir dir;
  FakeSettingsTool tool(dir.Path());
  // The path holds a space, ";", "$( )", a quote and "%". Run through a shell, it would create x
  // in the working directory, which is checked at the end. The URI percent-escapes each of these.
  const std::string photo = "/tmp/a b;$(touch x)'%.jpg";
  const std::string uri = "file:///tmp/a%20b%3B%24%28touch%20x%29%27%25.jpg";
  struct Case {
    const char* desktop;
    std::string expected;
  } cases[] = {
      {"ubuntu:GNOME",
       "set\norg.gnome.desktop.background\npicture-uri\n" + uri + "\n---\n" +
           "set\norg.gnome.desktop.background\npicture-uri-dark\n" + uri + "\n---\n"},
      {"MATE", "set\norg.mate.background\npicture-filename\n" + photo + "\n---\n"},
      {"X-Cinnamon", "set\norg.cinnamon.desktop.background\npicture-uri\n" + uri + "\n---\n"},
  };
  for (const auto& c : cases) {
    // The log is removed before each case, so Calls shows only that desktop's calls.
    std::filesystem::remove(dir.Path() / "calls.txt");
    setenv("XDG_CURRENT_DESKTOP", c.desktop, 1);
    EXPECT_TRUE(SetDesktopWallpaper(photo)) << c.desktop;
    EXPECT_EQ(tool.Calls(), c.expected) << c.desktop;
  }
  EXPECT_FALSE(std::filesystem::exists("x"));
  unsetenv("XDG_CURRENT_DESKTOP");
}

TEST(DesktopWallpaper, FailureIsReported) {
  vxtest::TempHome home;
  vxtest::TempDir dir;
  {
    // This tool exits with 1, so any desktop that runs it must report failure.
    FakeSettingsTool failing(dir.Path(), 1);
    setenv("XDG_CURRENT_DESKTOP", "NoSuchDesktop", 1);
    EXPECT_FALSE(SetDesktopWallpaper("/tmp/x.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "calls.txt"))
        << "an unknown desktop must not run the tool at all";
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    // A known desktop whose tool fails makes SetDesktopWallpaper return false.
    EXPECT_FALSE(SetDesktopWallpaper("/tmp/x.jpg"));
  }
  const std::string savedPath = std::getenv("PATH");
  setenv("PATH", dir.Path().c_str(), 1);  // no tool anywhere
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  EXPECT_FALSE(SetDesktopWallpaper("/tmp/x.jpg"));
  unsetenv("XDG_CURRENT_DESKTOP");
  setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
}  // namespace vx
