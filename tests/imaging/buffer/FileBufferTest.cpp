// Temporary-file store: names and folder, write-back discipline, copies and the in-memory stand-in.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "imaging/buffer/FileBuffer.h"
#include "platform/TempFiles.h"
#include "tests/imaging/buffer/BufferTestSupport.h"

namespace vxtest {

using namespace vx;

using FileBuffer = BufferTest;

TEST_F(FileBuffer, FileGoesToTheConfiguredFolderWithOrWithoutSeparator) {
  // The folder is given with and without a trailing separator, and both must give the same parent.
  // A name is the prefix, a dash, eight upper-case hex digits and .tmp.
  for (std::string folder : {tmp_.Path().string(), tmp_.Path().string() + "/"}) {
    GetGlobalSettings().SetDefTempPath(folder);
    TVxFileBuffer f;
    ASSERT_TRUE(f.AllocateFile(4096, "IMG", true));
    std::filesystem::path name(f.FileName());
    EXPECT_EQ(name.parent_path(), tmp_.Path());
    EXPECT_TRUE(std::regex_match(name.filename().string(), std::regex("IMG-[0-9A-F]{8}\\.tmp")));
    EXPECT_EQ(f.Size(), 4096);
  }
}

TEST_F(FileBuffer, EmptyTempPathUsesTheSystemFolder) {
  // TMPDIR is set only for this test; an empty setting sends the file to that system folder.
  setenv("TMPDIR", tmp_.Path().c_str(), 1);
  GetGlobalSettings().SetDefTempPath("");
  TVxFileBuffer f;
  ASSERT_TRUE(f.AllocateFile(10, "IMG", true));
  EXPECT_EQ(std::filesystem::path(f.FileName()).parent_path(), tmp_.Path());
  unsetenv("TMPDIR");
}

TEST_F(FileBuffer, NameClashDrawsAnotherNumber) {
  std::ofstream(tmp_.Path() / "IMG-0000ABCD.tmp") << "someone else's";
  // The first number drawn, 0xABCD, names a file that already exists, so the buffer draws again;
  // 0x12345 is padded to eight digits.
  platform::SetTemporaryNameSequenceForTests({0xABCD, 0x12345});
  TVxFileBuffer f;
  ASSERT_TRUE(f.AllocateFile(16, "IMG", true));
  EXPECT_EQ(std::filesystem::path(f.FileName()).filename(), "IMG-00012345.tmp");
  std::ifstream in(tmp_.Path() / "IMG-0000ABCD.tmp");
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "someone else's");
  f.DeAllocate();
  // DeAllocate removes only the buffer's own file; the other one stays.
  EXPECT_TRUE(std::filesystem::exists(tmp_.Path() / "IMG-0000ABCD.tmp"));
}

TEST_F(FileBuffer, MissingFolderFails) {
  GetGlobalSettings().SetDefTempPath((tmp_.Path() / "missing").string());
  TVxFileBuffer f;
  // A folder that does not exist is not created, and the buffer stays unallocated.
  EXPECT_FALSE(f.AllocateFile(16, "IMG", true));
  EXPECT_FALSE(f.IsAllocated());
}

TEST_F(FileBuffer, WriteBackDisciplineOnDiskAndInMemory) {
  // The in-memory buffer (disk false) must follow the same write-back rules as the file.
  for (bool disk : {true, false}) {
    SCOPED_TRACE(disk ? "disk" : "memory");
    TVxFileBuffer f;
    ASSERT_TRUE(f.AllocateFile(64, "IMG", disk));
    // Write-only: the region becomes whatever the caller wrote.
    uint8_t* w = f.Map(8, 8, vxdWrite);
    std::memset(w, 0x5A, 8);
    f.UnMap(w);
    uint8_t* r = f.Map(0, 24, vxdRead);
    // The bytes around the written range are still the zeros the buffer had when it was allocated.
    EXPECT_EQ(r[7], 0);
    EXPECT_EQ(r[8], 0x5A);
    EXPECT_EQ(r[15], 0x5A);
    EXPECT_EQ(r[16], 0);
    // Read-only: never written back.
    std::memset(r, 0xFF, 24);
    f.UnMap(r);
    r = f.Map(8, 1, vxdRead);
    EXPECT_EQ(r[0], 0x5A);
    f.UnMap(r);
    // Overlapping mappings are written back in the order released: the last wins.
    uint8_t* a = f.Map(0, 4, vxdReadWrite);
    uint8_t* b = f.Map(2, 4, vxdReadWrite);
    std::memset(a, 1, 4);
    std::memset(b, 2, 4);
    f.UnMap(b);
    f.UnMap(a);
    r = f.Map(0, 6, vxdRead);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 6), (std::vector<uint8_t>{1, 1, 1, 1, 2, 2}));
    // DeAllocate flushes what is still lent, last first.
    uint8_t* c = f.Map(40, 1, vxdWrite);
    *c = 9;
    // Two mappings are lent: c, and the read mapping from the overlap check, which was never
    // released.
    EXPECT_EQ(f.MappingCount(), 2);
    f.UnMapAll();
    EXPECT_EQ(f.MappingCount(), 0);
    r = f.Map(40, 1, vxdRead);
    EXPECT_EQ(r[0], 9);
    f.DeAllocate();
    EXPECT_FALSE(f.IsAllocated());
    EXPECT_EQ(f.MappingCount(), 0);
  }
}

TEST_F(FileBuffer, CopyToMovesWholeRangesInChunks) {
  // 3 MiB + 17 bytes needs several chunks plus a partial one. The i >> 20 term makes each megabyte
  // different, so a chunk copied to the wrong offset shows up.
  const int64_t size = 3 * 1048576 + 17;
  TVxFileBuffer src;
  TVxFileBuffer dst;
  ASSERT_TRUE(src.AllocateFile(size, "IMG", true));
  ASSERT_TRUE(dst.AllocateFile(size, "IMG", true));
  uint8_t* w = src.Map(0, size, vxdWrite);
  for (int64_t i = 0; i < size; ++i) {
    w[i] = static_cast<uint8_t>(i * 13 + (i >> 20));
  }
  // Still lent: CopyTo releases it (writing it back) first.
  ASSERT_TRUE(src.CopyTo(dst, 0, size));
  EXPECT_EQ(src.MappingCount(), 0);
  const uint8_t* r = dst.Map(0, size, vxdRead);
  int64_t bad = -1;
  for (int64_t i = 0; i < size && bad < 0; ++i) {
    if (r[i] != static_cast<uint8_t>(i * 13 + (i >> 20))) {
      bad = i;
    }
  }
  EXPECT_EQ(bad, -1);
  TVxFileBuffer none;
  // A buffer that was never allocated cannot be a copy source.
  EXPECT_FALSE(none.CopyTo(dst, 0, 10));
}

TEST_F(FileBuffer, NeverAllocatedAndReallocated) {
  TVxFileBuffer f;
  // Releasing a buffer that was never allocated does nothing, and ReAllocateFile fails until
  // AllocateFile has succeeded.
  f.DeAllocate();
  f.UnMapAll();
  EXPECT_FALSE(f.ReAllocateFile(10));
  ASSERT_TRUE(f.AllocateFile(10, "IMG", true));
  ASSERT_TRUE(f.ReAllocateFile(100));
  EXPECT_EQ(f.Size(), 100);
  ASSERT_TRUE(f.ReAllocateFile(5));
  EXPECT_EQ(f.Size(), 5);
  // A second allocation releases the first.
  ASSERT_TRUE(f.AllocateFile(7, "X", false));
  EXPECT_EQ(f.Size(), 7);
  // The in-memory allocation has no file, so its name is empty.
  EXPECT_EQ(f.FileName(), "");
}

}  // namespace vxtest
