// Durable copy: the target name holds either what it held before or the complete copy, never a part,
// whatever happens during the copy (cancel, a name taken meanwhile, a full disk, a killed process).
#include "platform/FileCopy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "platform/OwnTemporaries.h"
#include "platform/UniqueFd.h"
#include "tests/support/CpuBound.h"
#include "tests/support/HookGuards.h"
#include "tests/support/RefusedNaming.h"
#include "tests/support/TempHome.h"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void Spit(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string Noise(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (auto& c : s) {
    c = static_cast<char>(rng());
  }
  return s;
}

long Entries(const fs::path& dir) {
  return std::distance(fs::directory_iterator(dir), fs::directory_iterator{});
}

// sha256sum is the judge of equal content, not our own reading.
std::string Sha256(const fs::path& p) {
  std::string out;
  vxtest::RunTool({"/usr/bin/sha256sum", p.string()}, &out);
  return out.substr(0, 64);
}

TEST(CopyFileDurably, CopiesCompleteWithTimesAndLeavesNothingElse) {
  vxtest::TempDir dir;
  const fs::path src = dir.Path() / "IMG_0001.JPG";
  Spit(src, Noise(3 * 65536 + 17, 1));
  const struct timespec times[2] = {{1425556800, 0}, {1425556800, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  fs::create_directory(dir.Path() / "out");
  const fs::path dst = dir.Path() / "out" / "IMG_0001.JPG";
  std::vector<uint64_t> reports;
  TCopyOptions opt;
  opt.ChunkSize = 65536;
  opt.Progress = [&](uint64_t done, uint64_t total) {
    EXPECT_EQ(total, 3u * 65536 + 17);
    reports.push_back(done);
    EXPECT_FALSE(fs::exists(dst)) << "the final name appears only when the copy is complete";
  };
  const TCopyOutcome r = CopyFileDurably(src, dst, opt);
  ASSERT_EQ(r.Result, TCopyResult::Copied) << r.Error;
  EXPECT_TRUE(r.FolderFlushed);
  EXPECT_EQ(Sha256(dst), Sha256(src));
  EXPECT_EQ(reports, (std::vector<uint64_t>{65536, 131072, 196608, 196625}));
  struct stat st {};
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1425556800);
  EXPECT_EQ(r.Inode, st.st_ino);
  EXPECT_EQ(Entries(dir.Path() / "out"), 1) << "no temporary file left";
}

TEST(CopyFileDurably, ExistingTargetIsKeptUnlessReplacingAndThenReplacedInOneStep) {
  vxtest::TempDir dir;
  const fs::path src = dir.Path() / "new.jpg";
  const fs::path dst = dir.Path() / "old.jpg";
  Spit(src, Noise(200000, 2));
  Spit(dst, "the photo that was there");

  TCopyOutcome r = CopyFileDurably(src, dst);
  EXPECT_EQ(r.Result, TCopyResult::Exists);
  EXPECT_EQ(Slurp(dst), "the photo that was there");

  TCopyOptions opt;
  opt.Replace = true;
  opt.ChunkSize = 4096;
  int checks = 0;
  opt.Progress = [&](uint64_t, uint64_t) {
    if (++checks % 10 == 0) {
      EXPECT_EQ(Slurp(dst), "the photo that was there") << "the old file stays whole during the copy";
    }
  };
  r = CopyFileDurably(src, dst, opt);
  ASSERT_EQ(r.Result, TCopyResult::Copied);
  EXPECT_EQ(Sha256(dst), Sha256(src));
  EXPECT_EQ(Entries(dir.Path()), 2);
}

// Cancelled, refused and lost-race copies all leave the target as it was and no temporary file.
TEST(CopyFileDurably, InterruptedCopiesLeaveTheTargetAsItWas) {
  struct Case {
    const char* name;
    bool replace;
    bool targetBefore;
    bool cancelMidway;
    bool raceTarget;  // another writer takes the name during the copy
    TCopyResult expected;
  };
  const Case cases[] = {
      {"cancel, new name", false, false, true, false, TCopyResult::Cancelled},
      {"cancel, replacing", true, true, true, false, TCopyResult::Cancelled},
      {"name taken meanwhile", false, false, false, true, TCopyResult::Exists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::TempDir dir;
    const fs::path src = dir.Path() / "src.jpg";
    const fs::path dst = dir.Path() / "dst.jpg";
    Spit(src, Noise(100000, 3));
    if (c.targetBefore) {
      Spit(dst, "before");
    }
    std::atomic<bool> cancel{false};
    TCopyOptions opt;
    opt.Replace = c.replace;
    opt.Cancel = &cancel;
    opt.ChunkSize = 8192;
    opt.Progress = [&](uint64_t done, uint64_t) {
      if (done == 8192 * 5) {
        if (c.cancelMidway) {
          cancel = true;
        }
        if (c.raceTarget) {
          Spit(dst, "the other writer's file");
        }
      }
    };
    const TCopyOutcome r = CopyFileDurably(src, dst, opt);
    EXPECT_EQ(r.Result, c.expected);
    if (c.raceTarget) {
      EXPECT_EQ(Slurp(dst), "the other writer's file");
    } else if (c.targetBefore) {
      EXPECT_EQ(Slurp(dst), "before");
    } else {
      EXPECT_FALSE(fs::exists(dst));
    }
    EXPECT_EQ(Entries(dir.Path()), fs::exists(dst) ? 2 : 1);
  }
}

// A name near the 255-byte limit still gets its temporary file (cut between UTF-8 characters).
TEST(CopyFileDurably, LongNamesCopy) {
  vxtest::TempDir dir;
  std::string name = "a";
  while (name.size() < 240) {
    name += "\xC3\xA9";  // two bytes each, so a cut at a fixed byte count would split one
  }
  name += ".jpg";
  Spit(dir.Path() / "src.jpg", "x");
  const TCopyOutcome r = CopyFileDurably(dir.Path() / "src.jpg", dir.Path() / name);
  EXPECT_EQ(r.Result, TCopyResult::Copied) << r.Error;
  EXPECT_EQ(Slurp(dir.Path() / name), "x");
}

TEST(CopyFileDurably, RefusesLinksAndFolders) {
  vxtest::TempDir dir;
  Spit(dir.Path() / "real.jpg", "x");
  fs::create_symlink(dir.Path() / "real.jpg", dir.Path() / "link.jpg");
  fs::create_directory(dir.Path() / "folder.jpg");
  for (const char* name : {"link.jpg", "folder.jpg", "missing.jpg"}) {
    SCOPED_TRACE(name);
    const TCopyOutcome r = CopyFileDurably(dir.Path() / name, dir.Path() / "copy.jpg");
    EXPECT_EQ(r.Result, TCopyResult::Failed);
    EXPECT_FALSE(fs::exists(dir.Path() / "copy.jpg"));
  }
  EXPECT_EQ(Entries(dir.Path()), 3);
}

// A full disk (the file-size limit stands in for it): the write fails, nothing is left.
TEST(CopyFileDurably, FileSizeLimitFailsCleanly) {
  vxtest::TempDir dir;
  const fs::path src = dir.Path() / "big.jpg";
  const fs::path dst = dir.Path() / "out.jpg";
  Spit(src, Noise(300000, 4));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      100000, 100000
    };
    setrlimit(RLIMIT_FSIZE, &lim);
    const TCopyOutcome r = CopyFileDurably(src, dst);
    _exit(r.Result == TCopyResult::Failed && r.Error == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(vxtest::WaitChild(pid, &status), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy reports EFBIG as a failure";
  EXPECT_FALSE(fs::exists(dst));
  EXPECT_EQ(Entries(dir.Path()), 1);
}

// Killed at any moment, the target name holds nothing or the whole copy.
TEST(CopyFileDurably, KilledAnywhereLeavesNoPartialFileUnderTheName) {
  vxtest::TempDir dir;
  const fs::path src = dir.Path() / "src.jpg";
  const std::string content = Noise(4 << 20, 5);
  Spit(src, content);
  const std::string want = Sha256(src);
  std::mt19937 rng(7);
  for (int run = 0; run < 10; ++run) {
    const fs::path dst = dir.Path() / ("dst" + std::to_string(run) + ".jpg");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TCopyOptions opt;
      opt.ChunkSize = 65536;
      CopyFileDurably(src, dst, opt);
      _exit(0);
    }
    usleep(static_cast<useconds_t>(rng() % 20000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (fs::exists(dst)) {
      EXPECT_EQ(Sha256(dst), want) << "run " << run;
    }
  }
}

// The read-back check, judged against cmp: equal files of every size around the chunk, and one byte
// changed, cut or added anywhere, including past the first chunk.
// The two files compared open, as the copy compares them.
TVerifyOutcome Compare(const fs::path& a, const fs::path& b) {
  UniqueFd fa(open(a.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd fb(open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (fa.get() < 0 || fb.get() < 0) {
    return {TVerifyResult::Failed, errno};
  }
  return CompareFileContents(fa.get(), a, fb.get(), b);
}

TEST(CompareFileContents, AgreesWithCmp) {
  vxtest::TempDir dir;
  const fs::path a = dir.Path() / "a";
  const fs::path b = dir.Path() / "b";
  const size_t chunk = 1 << 20;
  struct Case {
    size_t size;
    long change;  // byte to flip; -1 none, -2 drop the last byte of b, -3 add one to b
  };
  const Case table[] = {{0, -1},
                        {0, -3},
                        {1, 0},
                        {chunk - 1, -1},
                        {chunk, -1},
                        {chunk + 1, -1},
                        {chunk + 1, -2},
                        {chunk, -3},
                        {3 * chunk, 0},
                        {3 * chunk, chunk},
                        {3 * chunk, 3 * chunk - 1},
                        {2 * chunk + 7, -2},
                        {5000, 4999}};
  for (const Case& c : table) {
    SCOPED_TRACE(std::to_string(c.size) + " / " + std::to_string(c.change));
    const std::string data = Noise(c.size, static_cast<unsigned>(c.size));
    std::string other = data;
    if (c.change >= 0) {
      other[static_cast<size_t>(c.change)] ^= 1;
    } else if (c.change == -2) {
      other.pop_back();
    } else if (c.change == -3) {
      other.push_back('x');
    }
    Spit(a, data);
    Spit(b, other);
    const int same = vxtest::RunTool({"/usr/bin/cmp", "-s", a.string(), b.string()});
    const TVerifyOutcome out = Compare(a, b);
    EXPECT_EQ(out.Result, same == 0 ? TVerifyResult::Same : TVerifyResult::Differ);
  }
}

// The hook sees what the copy reads, and the copy then holds what the hook left: the stand-in of a card
// that misreads. Without the check the misread copy takes its name (cmp tells it from the photo); with
// it, the copy is removed before it has a name and a second copy, read right, takes it.
TEST(CopyFileDurably, CheckedCopyOfAMisreadNeverTakesTheName) {
  vxtest::TempDir dir;
  const fs::path src = dir.Path() / "src.jpg";
  Spit(src, Noise(3 << 20, 5));
  for (bool verify : {false, true}) {
    SCOPED_TRACE(verify ? "checked" : "unchecked");
    const fs::path dst = dir.Path() / (verify ? "checked.jpg" : "unchecked.jpg");
    int reads = 0;
    TCopyOutcome out;
    TCopyOptions options;
    options.Verify = verify;
    {
      vxtest::ReadHook misread([&](const fs::path& file, uint64_t offset, char* data, size_t size) {
        if (file == src && ++reads == 2 && size > 10) {
          data[10] ^= 0x40;  // in the second chunk
          EXPECT_EQ(offset, 1u << 20);
        }
      });
      out = CopyFileDurably(src, dst, options);
    }
    if (!verify) {
      ASSERT_EQ(out.Result, TCopyResult::Copied);
      EXPECT_NE(vxtest::RunTool({"/usr/bin/cmp", "-s", src.string(), dst.string()}), 0);
      continue;
    }
    EXPECT_EQ(out.Result, TCopyResult::Differs);
    EXPECT_FALSE(fs::exists(dst));
    ASSERT_EQ(CopyFileDurably(src, dst, options).Result, TCopyResult::Copied) << "read right the second time";
    EXPECT_EQ(vxtest::RunTool({"/usr/bin/cmp", "-s", src.string(), dst.string()}), 0);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator{}), 3);
}

// Where the system refuses to name the nameless copy, the copy still arrives whole, checked, with the
// photo's times, under its name (new or replacing), and the identity it reports is the file at that name:
// an import tells its own copies by it.
TEST(CopyFileDurably, RefusedNamingStillCopies) {
  for (const int error : {EPERM, EACCES, ENOENT}) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(strerror(error)) + (replace ? ", replacing" : ", new name"));
      vxtest::TempDir dir;
      const fs::path src = dir.Path() / "IMG_0001.JPG";
      Spit(src, Noise(300000, 9));
      const struct timespec times[2] = {{1425556800, 0}, {1425556800, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
      const fs::path out = dir.Path() / "out";
      fs::create_directory(out);
      const fs::path dst = out / "IMG_0001.JPG";
      if (replace) {
        Spit(dst, "older");
      }
      vxtest::RefusedNaming refused(error);
      TCopyOptions opt;
      opt.Replace = replace;
      opt.Verify = true;
      const TCopyOutcome r = CopyFileDurably(src, dst, opt);
      ASSERT_EQ(r.Result, TCopyResult::Copied) << strerror(r.Error);
      EXPECT_EQ(Sha256(dst), Sha256(src));
      struct stat st {};
      ASSERT_EQ(stat(dst.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1425556800);
      EXPECT_EQ(r.Device, st.st_dev);
      EXPECT_EQ(r.Inode, st.st_ino);
      EXPECT_EQ(Entries(out), 1);
      vxtest::ExpectNothingOfOursIn(out);
      EXPECT_TRUE(vxtest::StartsNamed(out)) << "the copy never met the refusal";
    }
  }
}

// The check opens both sides anew, in either form of our temporary file. A photo whose name was given
// to another file while it was copied (here one with the same bytes) is not the file copied, told as a
// changed source rather than as bytes that differ: the copy does not take the name and the file now at the
// photo's name stays.
TEST(CopyFileDurably, CheckedCopyReopensBothSidesAndTellsAReplacedSource) {
  vxtest::TempDir dir;
  const fs::path src = dir.Path() / "src.jpg";
  const fs::path twin = dir.Path() / "twin.jpg";
  const std::string data = Noise(3 << 20, 9);
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named temporary" : "nameless temporary");
    vxtest::NamedTemporaries form(named);
    Spit(src, data);
    TCopyOptions options;
    options.Verify = true;
    const fs::path dst = dir.Path() / "dst.jpg";
    ASSERT_EQ(CopyFileDurably(src, dst, options).Result, TCopyResult::Copied);
    EXPECT_EQ(Sha256(dst), Sha256(src));
    fs::remove(dst);

    Spit(twin, data);
    struct stat before {};
    ASSERT_EQ(stat(twin.c_str(), &before), 0);
    bool replaced = false;
    TCopyOutcome out;
    {
      vxtest::ReadHook renameOver([&](const fs::path& file, uint64_t offset, char*, size_t) {
        if (file == src && offset == 0 && !replaced) {
          replaced = rename(twin.c_str(), src.c_str()) == 0;
        }
      });
      out = CopyFileDurably(src, dst, options);
    }
    ASSERT_TRUE(replaced);
    EXPECT_EQ(out.Result, TCopyResult::SourceChanged);
    EXPECT_FALSE(fs::exists(dst));
    struct stat now {};
    ASSERT_EQ(stat(src.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before.st_ino);
    EXPECT_EQ(Entries(dir.Path()), 1) << "only the photo's name is left";
    fs::remove(src);
  }
}

}  // namespace
}  // namespace vx::platform
