// The set-up's package step as root and as a user: root runs apt-get itself; a user goes through sudo,
// or is told what is missing when there is no sudo; nothing is installed when nothing is missing. The
// system's tools are stood in for by small scripts that record how they were called.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;

void Script(const fs::path& Path, const std::string& Body) {
  WriteFile(Path, "#!/bin/sh\n" + Body);
  fs::permissions(Path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

std::string Calls(const fs::path& Log) {
  std::ifstream in(Log);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(InstallDeps, RootInstallsItselfAUserThroughSudo) {
  struct Case {
    const char* what;
    const char* uid;
    bool haveSudo;
    bool pngcheckMissing;
    int status;
    std::string calls;
  };
  const std::string update = "env DEBIAN_FRONTEND=noninteractive apt-get update -qq\n";
  const std::string install =
      "env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends pngcheck\n";
  const std::vector<Case> cases = {
      {"root", "0", true, true, 0, "apt-get update -qq\napt-get install -y -qq --no-install-recommends pngcheck\n"},
      {"user with sudo", "1000", true, true, 0, "sudo " + update + "sudo " + install},
      {"user without sudo", "1000", false, true, 1, ""},
      {"nothing missing", "1000", true, false, 0, ""},
  };
  const fs::path script = SourceDir() / "scripts/install-deps.sh";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path bin = dir.Path() / "bin";
    const fs::path log = dir.Path() / "calls";
    fs::create_directories(bin);
    Script(bin / "id", std::string("echo ") + c.uid + "\n");
    Script(bin / "dpkg-query", std::string(c.pngcheckMissing ? "case \"$*\" in *pngcheck*) exit 1;; esac\n" : "") +
                                   "echo 'install ok installed'\n");
    Script(bin / "apt-get", "echo \"apt-get $*\" >> '" + log.string() + "'\n");
    if (c.haveSudo) {
      Script(bin / "sudo", "echo \"sudo $*\" >> '" + log.string() + "'\n");
    }
    for (const char* tool : {"grep", "env"}) {
      fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    }
    const int status = RunTool({"/usr/bin/env", "-i", "PATH=" + bin.string(), "/bin/bash", script.string()});
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(Calls(log), c.calls);
  }
}

}  // namespace
}  // namespace vxtest
