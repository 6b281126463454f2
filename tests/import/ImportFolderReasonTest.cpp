// A card import whose download folder cannot be made: the message as it was, and under it the system's
// reason (the name may well be fine).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "import/CardCopy.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// What the card copy tells its owner (the text the import window's owner shows) for Options, in a child
// that runs as another user when Locked (root may write anywhere); nothing when it tells nothing.
std::string Told(const vx::TDeviceOptions& options, bool locked) {
  const ChildRun run = RunInChild([&]() -> std::string {
    if (locked && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(2);
    }
    vx::TCardCopyHooks hooks;
    std::string told;
    hooks.FolderError = [&](const std::string& message) { told += (told.empty() ? "" : "\n") + message; };
    vx::RunCardCopy({}, options, hooks);
    return told;
  });
  return run.ExitedWith(0) ? run.Text : "the child failed";
}

TEST(ImportFolderReason, TheSystemsReasonFollowsTheMessage) {
  TempDir dir;
  WriteFile(dir.Path() / "blocker", "not a folder");
  const fs::path locked = dir.Path() / "locked";
  fs::create_directories(locked);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  struct Case {
    const char* what;
    fs::path download;
    std::string subfolder;
    bool locked;
    std::string told;
  } cases[] = {
      {"a file where the folder should be", dir.Path() / "blocker", "2015.03.05", false,
       "Cant create directory with such name!\nNot a directory"},
      {"a folder the user may not write in", locked / "photos", "", true,
       "Cant create directory with such name!\nPermission denied"},
      // A name refused before the system is asked: the message alone, as before.
      {"a subfolder name that leads out", dir.Path(), "../x", false, "Cant create directory with such name!"},
      {"a folder that can be made", dir.Path() / "new", "2015.03.05", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vx::TDeviceOptions options;
    options.DownloadPath = c.download.string();
    options.CreateSubfolder = !c.subfolder.empty();
    options.SubfolderName = c.subfolder;
    EXPECT_EQ(Told(options, c.locked), c.told);
  }
  EXPECT_TRUE(fs::is_directory(dir.Path() / "new" / "2015.03.05"));
}

}  // namespace
}  // namespace vxtest
