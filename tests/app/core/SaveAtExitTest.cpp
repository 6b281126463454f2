// A program that saves its settings as it ends, after the system refused to name a nameless file of its:
// what the platform layer remembers about file systems is still there for that last save.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/OwnTemporaries.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the children started meanwhile; the test's own malloc read its
// settings at start and is not affected.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
};

// Each run with freed memory filled with another byte and the allocator checking its heap: a look into a
// set after its destruction follows those bytes and ends the program.
TEST(SaveAtExit, SettingsSavedAtTheEndAfterARefusedNaming) {
  TempHome home;
  TempDir dir;
  const fs::path probe = BinaryDir() / "tests" / "vx_save_at_exit_probe";
  const fs::path settings = dir.Path() / "Probe.ini";
  const fs::path options = home.ConfigDir() / "Vantorix" / "Options.ini";
  ScopedEnv check("MALLOC_CHECK_", "3");
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScopedEnv perturb("MALLOC_PERTURB_", std::to_string(1 + run * 13 % 255));
    fs::remove(settings);
    std::string out;
    ASSERT_EQ(RunTool({probe.string(), settings.string()}, &out), 0) << "the program did not end cleanly";
    EXPECT_EQ(out, "saving at exit\n");
    EXPECT_NE(ReadFile(settings).find("Ended=yes"), std::string::npos) << "its own settings were not saved";
    // The main program's settings object turns the switch each run and saves it as the program ends.
    const std::string convert = run % 2 == 0 ? "ConvertImages=False" : "ConvertImages=True";
    EXPECT_NE(ReadFile(options).find(convert), std::string::npos) << "the settings object was not saved";
  }
  for (const fs::path& folder : {dir.Path(), options.parent_path()}) {
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_FALSE(vx::platform::IsOwnTemporaryName(e.path().filename().string())) << e.path() << " was left";
    }
  }
}

}  // namespace
}  // namespace vxtest
