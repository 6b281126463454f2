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

// A photo "photo" in a folder of a test's own, to be moved into a folder beside it.
struct PhotoToMove {
  vxtest::TempDir Dir;
  fs::path Old = Dir.Path() / "100X" / "IMG_0001.JPG";
  fs::path Target = Dir.Path() / "101X" / "IMG_0001.JPG";
  PhotoToMove() {
    fs::create_directories(Old.parent_path());
    fs::create_directories(Target.parent_path());
    vxtest::WriteFile(Old, "photo");
  }
};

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
    const PhotoToMove places;
    const fs::path &old = places.Old, &target = places.Target;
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

// The same, where another program acts on the two names around the link. A file it renames over the new
// name right after the link is never taken for our name: it stays, and the photo stays where it was. Where
// it renamed a file over the photo's name before the link, the link took that file: our second name of it
// goes, and the move says that nothing was moved. Where it removed the old name, the photo is at the target
// alone, unless the new name holds another file too.
TEST(MoveFileNoReplace, WithinAKernelFileSystemWithoutTheFlagNoFileOfAnotherProgramIsRemoved) {
  // Another program's file of another size renamed over Name.
  auto renameOver = [](const fs::path& name) {
    vxtest::WriteFile(name.parent_path() / "other", "another program's");
    fs::rename(name.parent_path() / "other", name);
  };
  struct Case {
    const char* Name;
    TLinkStep Step;
    std::function<void(const fs::path& old, const fs::path& target)> Act;
    int Result;
    std::string Reason;
    std::string Target;  // what the new name holds; empty where nothing has it
    std::string Old;     // what the old name holds; empty where nothing has it
  };
  const Case cases[] = {
      {"another file renamed over its new name right after the link", TLinkStep::Linked,
       [&](const fs::path&, const fs::path& target) { renameOver(target); }, EIO,
       "another file took its name in the target folder while it was moved, and was left there",
       "another program's", "photo"},
      {"another file renamed over its name before the link", TLinkStep::BeforeLink,
       [&](const fs::path& old, const fs::path&) { renameOver(old); }, ESTALE,
       "another file took its name in its folder before the move, and stays there; nothing was moved", "",
       "another program's"},
      {"its name removed right after the link", TLinkStep::Linked,
       [](const fs::path& old, const fs::path&) { fs::remove(old); }, 0, "", "photo", ""},
      {"its name removed and another file renamed over its new name right after the link", TLinkStep::Linked,
       [&](const fs::path& old, const fs::path& target) {
         fs::remove(old);
         renameOver(target);
       },
       ESTALE,
       "its name in its folder went while it was moved, and its new name in the target folder holds another "
       "file",
       "another program's", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const PhotoToMove places;
    const fs::path &old = places.Old, &target = places.Target;
    vxtest::NoReplaceFlagRefused unknown;
    vxtest::LinkHook between([&](TLinkStep step, const fs::path&, const fs::path&) {
      if (step == c.Step) {
        c.Act(old, target);
      }
    });
    std::string reason;
    TSourceStays stays = TSourceStays::No;
    EXPECT_EQ(MoveFileNoReplace(old, target, nullptr, &reason, &stays), c.Result) << reason;
    EXPECT_EQ(stays, TSourceStays::No);
    EXPECT_EQ(c.Result != 0 ? reason : "", c.Reason);
    EXPECT_EQ(fs::exists(target) ? vxtest::ReadFile(target) : "", c.Target);
    EXPECT_EQ(fs::exists(old) ? vxtest::ReadFile(old) : "", c.Old);
    for (const fs::path& folder : {old.parent_path(), target.parent_path()}) {
      for (const auto& e : fs::directory_iterator(folder)) {
        EXPECT_EQ(e.path().filename().string().rfind(".vx-", 0), std::string::npos)
            << "a hidden name of ours left: " << e.path();
      }
    }
  }
}

}  // namespace
}  // namespace vx::platform
