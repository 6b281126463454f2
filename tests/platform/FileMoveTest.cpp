// Moves within one kernel file system that is taken to lack the rename that never replaces: the photo gets
// its new name by a link, and one inode number under both names proves its old name holds it, with no
// read-back, whatever changes in the file meanwhile (the change is at the target too). Another file
// renamed over the old name just before it goes stays, and the photo is told as moved.
#include "platform/FileMove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/FileCopy.h"
#include "platform/SourceRemoval.h"
#include "tests/support/HookGuards.h"
#include "tests/support/TempHome.h"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;

TEST(MoveFileNoReplace, WithinAKernelFileSystemWithoutTheFlagOneNumberShowsTheOldNameHoldsThePhoto) {
  struct Case {
    const char* Name;
    // Done right before the old name is set aside for its removal.
    std::function<void(const fs::path& old)> Meanwhile;
    TSourceStays Stays;
    std::string Target;  // what the new name holds
    std::string Old;     // what the old name holds; empty where it went
  };
  const Case cases[] = {
      {"nothing in the way", [](const fs::path&) {}, TSourceStays::No, "photo", ""},
      {"written again", [](const fs::path& old) { std::ofstream(old, std::ios::in | std::ios::out) << "PH"; },
       TSourceStays::No, "PHoto", ""},
      {"another file renamed over its name",
       [](const fs::path& old) {
         vxtest::WriteFile(old.parent_path() / "other", "another program's");
         fs::rename(old.parent_path() / "other", old);
       },
       TSourceStays::AnotherFile, "photo", "another program's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vxtest::TempDir dir;
    const fs::path old = dir.Path() / "100X" / "IMG_0001.JPG";
    const fs::path target = dir.Path() / "101X" / "IMG_0001.JPG";
    fs::create_directories(old.parent_path());
    fs::create_directories(target.parent_path());
    vxtest::WriteFile(old, "photo");
    vxtest::NoReplaceFlagRefused unknown;
    // The new name reads wrong: a read-back of the two names would fail the move.
    vxtest::ReadHook misread([&](const fs::path& file, uint64_t, char* data, size_t size) {
      for (size_t i = 0; file == target && i < size; ++i) {
        data[i] ^= 0x5a;
      }
    });
    vxtest::RemovalHook meanwhile([&](TRemovalStep step, const fs::path& path, const fs::path&) {
      if (step == TRemovalStep::BeforeSetAside && path == old) {
        c.Meanwhile(old);
      }
    });
    std::string reason;
    TSourceStays stays = TSourceStays::No;
    EXPECT_EQ(MoveFileNoReplace(old, target, nullptr, &reason, &stays), 0) << reason;
    EXPECT_EQ(stays, c.Stays) << reason;
    EXPECT_EQ(vxtest::ReadFile(target), c.Target);
    EXPECT_EQ(fs::exists(old) ? vxtest::ReadFile(old) : "", c.Old);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u) << "the photo keeps a second name";
    EXPECT_EQ(fs::directory_iterator(old.parent_path()) == fs::directory_iterator(),
              c.Stays == TSourceStays::No)
        << "a hidden name of ours left beside the old one";
  }
}

}  // namespace
}  // namespace vx::platform
