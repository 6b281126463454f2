// Our temporary files: which names are ours, and the sweep that removes only those nobody holds.
#include "platform/OwnTemporaries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Leftovers.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;

TEST(OwnTemporaries, NameTable) {
  struct Case {
    const char* name;
    bool ours;
  };
  const Case cases[] = {
      {".vx-save-0123abcd.jpg", true},
      {".vx-save-0123abcd", true},
      {".vx-save-0123abcd.tar.gz", true},
      {".IMG_1.jpg.vx-Ab12Cd", true},
      {"..vx-save-0123abcd.jpg.vx-Zz09aA", true},
      {".IMG_1.JPG.vx-0123abcd.part", true},
      {".vx-download-Ab12Cd", true},
      {".vx-check-000000", true},
      {".vx-save-0123ABCD.jpg", false},  // upper-case hex is not what we write
      {".vx-save-0123abc.jpg", false},
      {".vx-save-0123abcdX.jpg", false},
      {"vx-save-0123abcd.jpg", false},
      {".IMG_1.jpg.Ab12Cd", false},
      {".IMG_1.jpg.vx-Ab12C", false},
      {".IMG_1.jpg.vx-Ab12Cd7", false},
      {".IMG_1.jpg.vx-Ab-2Cd", false},
      {"IMG_1.jpg.vx-Ab12Cd", false},
      {"..vx-Ab12Cd", false},
      {".IMG_1.JPG.12345678.part", false},
      {".IMG_1.JPG.vx-0123abcg.part", false},
      {".IMG_1.JPG.vx-0123abcd.part2", false},
      {".vx-download-Ab12C", false},
      {".vx-check-Ab12Cd.jpg", false},
      {"IMG_1.jpg", false},
      {".bashrc.backup", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vx::platform::IsOwnTemporaryName(c.name), c.ours) << c.name;
  }
}

// Made by our own code in killed children and in a live one: the sweep takes the killed ones' files
// and nothing else; a link or a folder with one of our names is no file of ours and stays, and so does
// what it points at.
TEST(OwnTemporaries, SweepTakesOnlyUnheldFilesOfOurs) {
  TempDir dir;
  const fs::path photos = dir.Path() / "photos";
  fs::create_directories(photos);
  WriteFile(photos / "IMG_0001.jpg", "photo");
  Leftovers left(photos);
  fs::create_symlink(photos / "IMG_0001.jpg", photos / ".vx-save-0000beef.jpg");
  fs::create_directory(photos / ".vx-save-0000cafe.jpg");
  EXPECT_EQ(vx::platform::RemoveOwnLeftovers(photos), static_cast<int>(left.Dead().size()));
  left.ExpectSwept();
  EXPECT_TRUE(fs::is_symlink(photos / ".vx-save-0000beef.jpg"));
  EXPECT_TRUE(fs::is_directory(photos / ".vx-save-0000cafe.jpg"));
  EXPECT_EQ(ReadFile(photos / "IMG_0001.jpg"), "photo");
  // A second sweep finds nothing more to take.
  EXPECT_EQ(vx::platform::RemoveOwnLeftovers(photos), 0);
}

}  // namespace
}  // namespace vxtest
