// Temporary files: name pattern, exclusive creation, private mode, space reserved and nothing left.
#include "platform/TempFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempHome.h"

namespace vx::platform {

TEST(TempFiles, NamePattern) {
  // The sequence number is written as eight zero-padded upper-case hex digits (0x1A2B gives
  // 00001A2B), and a folder with or without a trailing slash yields one separator.
  EXPECT_EQ(TemporaryFileName("/t/", "IMG", 0x1A2B), "/t/IMG-00001A2B.tmp");
  EXPECT_EQ(TemporaryFileName("/t", "IMG", 0x7FFFFFFE), "/t/IMG-7FFFFFFE.tmp");
  // SystemTempFolder follows TMPDIR and adds a trailing slash; with TMPDIR unset it falls back to
  // /tmp/.
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(SystemTempFolder(), "/var/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(SystemTempFolder(), "/tmp/");
}

TEST(TempFiles, CreatedPrivateReservedAndUnlinked) {
  vxtest::TempDir dir;
  // The sequence is fixed to 1 then 2 and name 1 is taken beforehand, so exclusive creation has to
  // skip it and land on name 2.
  SetTemporaryNameSequenceForTests({1, 2});
  std::ofstream(dir.Path() / "IMG-00000001.tmp") << "x";
  auto f = TempFile::Create(dir.Path().string(), "IMG", 100000);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Name(), (dir.Path() / "IMG-00000002.tmp").string());
  // The file is already unlinked from the folder, so the open descriptor is found through
  // /proc/self/fd, whose link target begins with the old name.
  EXPECT_FALSE(std::filesystem::exists(f->Name()));
  struct stat st {};
  std::string fdPath;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec).string().rfind(f->Name(), 0) == 0) {
      fdPath = e.path().string();
    }
  }
  ASSERT_FALSE(fdPath.empty());
  ASSERT_EQ(stat(fdPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 100000);
  // Reserved, not sparse (where the file system can tell).
  EXPECT_GE(st.st_blocks * 512, 100000);

  uint8_t data[4] = {1, 2, 3, 4};
  // Four bytes at 99998 end at 100002, two past the reserved size, so the file grows.
  ASSERT_TRUE(f->WriteAt(99998, data, 4));
  EXPECT_EQ(f->Size(), 100002u);
  uint8_t back[6];
  // Reading six bytes from 99998 reaches 100004; the read reports failure, but the four written
  // bytes come back and the tail past the end is zero.
  EXPECT_FALSE(f->ReadAt(99998, back, 6));  // two bytes past the end read as zeros
  EXPECT_EQ(back[3], 4);
  EXPECT_EQ(back[5], 0);
  f.reset();
  // Only the pre-created file remains, so dropping the handle left nothing of its own behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace vx::platform
