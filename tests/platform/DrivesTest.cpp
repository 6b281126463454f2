// Mount-table parsing and the special-folder lookup.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/Drives.h"
#include "platform/SpecialFolders.h"
#include "tests/support/TempHome.h"

namespace vx::platform {
namespace {

// "\040" is the octal escape for a space in a mount path. The "garbage" line has too few fields
// and is dropped, which leaves 3 entries.
TEST(Drives, ParsesMountTableWithEscapes) {
  auto entries = ParseMountTable(
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sdb1 /media/user/NIKON\\040D90 vfat rw,nosuid 0 0\n"
      "proc /proc proc rw 0 0\n"
      "garbage\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].Device, "/dev/sdb1");
  EXPECT_EQ(entries[1].MountPath, "/media/user/NIKON D90");
  EXPECT_EQ(entries[1].FsType, "vfat");
}

TEST(Drives, SystemSourceListsOnlyBlockDevices) {
  // Whatever this machine has mounted, pseudo file systems never count as removable volumes.
  for (const auto& v : MakeSystemVolumeSource()->RemovableVolumes()) {
    // rfind with start position 0 only matches at the front, so this checks the device begins with
    // "/dev/".
    EXPECT_EQ(v.Device.rfind("/dev/", 0), 0u) << v.Device;
  }
}

// With no user-dirs.dirs file, the folders default to names under the home directory. Once the
// file exists, $HOME is expanded and a trailing slash is dropped. An unknown folder id gives an
// empty string.
TEST(SpecialFolders, FollowXdgVariablesAndUserDirs) {
  vxtest::TempHome home;
  EXPECT_EQ(GetSpecialFolderPath(sfAppData), home.ConfigDir().string());
  EXPECT_EQ(GetSpecialFolderPath(sfMyPictures), (home.Home() / "Pictures").string());
  EXPECT_EQ(GetSpecialFolderPath(sfDesktop), (home.Home() / "Desktop").string());
  {
    std::ofstream out(home.ConfigDir() / "user-dirs.dirs");
    out << "# written by "
           "xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DESKTOP_DIR=\"/srv/desk/\"\n";
  }
  EXPECT_EQ(GetSpecialFolderPath(sfMyPictures), (home.Home() / "Bilder").string());
  EXPECT_EQ(GetSpecialFolderPath(sfDesktop), "/srv/desk");
  EXPECT_EQ(GetSpecialFolderPath(12345), "");
}

}  // namespace
}  // namespace vx::platform
