// INI semantics: case-insensitive names, raw values, foreign sections kept, merging atomic saves, and
// what is found under the file's name that must be neither read nor replaced.
#include "platform/IniFile.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/CpuBound.h"
#include "tests/support/HookGuards.h"
#include "tests/support/TempHome.h"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// Runs Body in a child process as user "nobody" (tests run as root, for whom no file is unreadable);
// returns the child's exit code, or -1 when it did not exit normally.
int RunAsNobody(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(100);
    }
    _exit(body());
  }
  int status = 0;
  vxtest::WaitChild(pid, &status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Holds the save lock of Path as another program's save would.
class HeldSaveLock {
 public:
  explicit HeldSaveLock(const fs::path& path) {
    fd_ = open((path.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(fd_, LOCK_EX), 0);
  }
  ~HeldSaveLock() { close(fd_); }
  HeldSaveLock(const HeldSaveLock&) = delete;
  HeldSaveLock& operator=(const HeldSaveLock&) = delete;

 private:
  int fd_;
};

TEST(IniFile, ReadsWithoutRegardToCaseAndKeepsRawValues) {
  vxtest::TempDir dir;
  auto path = dir.Path() / "a.ini";
  vxtest::WriteFile(
      path, "; comment\r\n[Main]\r\nKey=  spaced value \"quoted\"  \r\nNum=42\r\nFlag=true\r\nF=1.5\r\n");
  IniFile ini(path);
  EXPECT_EQ(ini.ReadString("MAIN", "key", "x"), "  spaced value \"quoted\"  ");
  EXPECT_EQ(ini.ReadInteger("main", "NUM", 0), 42);
  EXPECT_TRUE(ini.ReadBool("Main", "flag", false));
  EXPECT_DOUBLE_EQ(ini.ReadFloat("Main", "f", 0), 1.5);
  EXPECT_EQ(ini.ReadString("Main", "missing", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("Main", "Key", -7), -7);  // not a number: the default
  EXPECT_TRUE(ini.SectionExists("mAiN"));
  EXPECT_FALSE(ini.SectionExists("Other"));
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"Main"});
  EXPECT_EQ(ini.ReadSection("main"), (std::vector<std::string>{"Key", "Num", "Flag", "F"}));
}

TEST(IniFile, SaveKeepsForeignSectionsCommentsAndOrder) {
  vxtest::TempDir dir;
  auto path = dir.Path() / "a.ini";
  vxtest::WriteFile(path, "[Agent Options]\nDetectCamera=True\n\n; note\n[Mine]\nA=1\nB=2\n");
  {
    IniFile ini(path);
    ini.WriteString("mine", "b", "3");
    ini.WriteString("Mine", "C", "4");
    ini.WriteBool("New", "On", true);
    ini.WriteFloat("New", "F", 0.25);
    EXPECT_TRUE(ini.UpdateFile());
  }
  EXPECT_EQ(vxtest::ReadFile(path),
            "[Agent Options]\nDetectCamera=True\n\n; note\n[Mine]\nA=1\nB=3\nC=4\n[New]\nOn=True\nF=0.25\n");
}

TEST(IniFile, EraseSectionAndDeleteKey) {
  vxtest::TempDir dir;
  auto path = dir.Path() / "a.ini";
  vxtest::WriteFile(path, "[A]\nx=1\ny=2\n[B]\nz=3\n");
  IniFile ini(path);
  ini.EraseSection("a");
  ini.DeleteKey("B", "Z");
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(vxtest::ReadFile(path), "[B]\n");
  EXPECT_FALSE(ini.SectionExists("A"));
}

TEST(IniFile, LineBreaksInValuesCannotForgeKeysOrSections) {
  vxtest::TempDir dir;
  auto path = dir.Path() / "a.ini";
  {
    IniFile ini(path);
    ini.WriteString("S", "Path", "a\n[Vantorix Options]\nHandle=5");
  }
  IniFile again(path);
  EXPECT_EQ(again.ReadSections(), std::vector<std::string>{"S"});
  EXPECT_EQ(again.ReadSection("S").size(), 1u);
}

TEST(IniFile, ParsesBooleansAndNumbersStrictly) {
  struct Case {
    const char* text;
    std::optional<bool> b;
    std::optional<long long> i;
  } cases[] = {
      {"True", true, std::nullopt},
      {"FALSE", false, std::nullopt},
      {"1", true, 1},
      {"0", false, 0},
      {"-3", true, -3},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 12 ", true, 12},
      {"12x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IniFile::ParseBool(c.text), c.b) << c.text;
    EXPECT_EQ(IniFile::ParseInteger(c.text), c.i) << c.text;
  }
}

TEST(IniFile, FailedSaveReportsFalseKeepsChangesAndLeavesNoTemporaryFile) {
  vxtest::TempDir dir;
  // A folder where the file should be: the final rename fails even for root.
  auto path = dir.Path() / "a.ini";
  std::filesystem::create_directories(path / "inner");
  IniFile ini(path);
  ini.WriteString("A", "x", "2");
  EXPECT_FALSE(ini.UpdateFile());
  EXPECT_TRUE(ini.Modified());
  EXPECT_EQ(ini.ReadString("A", "x", ""), "2");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // the folder: neither the lock file nor a temporary file is left behind
  std::filesystem::remove_all(path);
  EXPECT_TRUE(ini.UpdateFile());
  EXPECT_EQ(vxtest::ReadFile(path), "[A]\nx=2\n");
}

// Two processes that keep saving their own sections never lose each other's. Each waits for the other's
// save as long as it takes: a disk busy with other writes can hold one save's flush for seconds.
TEST(IniFile, ConcurrentSavesOfDifferentSectionsMerge) {
  const vxtest::SaveLockTimeout patient(std::chrono::minutes(10));
  vxtest::TempDir dir;
  auto path = dir.Path() / "Options.ini";
  auto writer = [&](const char* section) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 200; ++i) {
        IniFile ini(path);
        ini.WriteInteger(section, "Count", i);
        ini.WriteString(section, "Name", section);
        if (!ini.UpdateFile()) {
          _exit(1);
        }
      }
      _exit(0);
    }
    return pid;
  };
  pid_t a = writer("Vantorix Options");
  pid_t b = writer("Agent Options");
  int sa = 0, sb = 0;
  vxtest::WaitChild(a, &sa);
  vxtest::WaitChild(b, &sb);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  IniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("Vantorix Options", "Count", -1), 199);
  EXPECT_EQ(ini.ReadInteger("Agent Options", "Count", -1), 199);
  EXPECT_EQ(ini.ReadSections().size(), 2u);
}

// Nothing but a regular file of bounded size is read: opening a FIFO or a device must not block, a
// device must not be read without end, and none of them, nor a file too large, is replaced by a save.
TEST(IniFile, WhatIsNotARegularFileOfBoundedSizeIsNeitherReadNorReplaced) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> intact;
  };
  const std::string head = "[Agent Options]\nAutorun=True\n";
  const Row rows[] = {
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); },
       [](const fs::path& p) { return fs::exists(p / "inner"); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       [](const fs::path& p) {
         return fs::is_symlink(fs::symlink_status(p)) && fs::read_symlink(p) == "/dev/zero";
       }},
      {"socket",
       [](const fs::path& p) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(fd);
       },
       [](const fs::path& p) { return fs::is_socket(fs::symlink_status(p)); }},
      {"link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       [](const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }},
      {"file one byte over the cap",
       [&](const fs::path& p) {
         vxtest::WriteFile(p, head);
         fs::resize_file(p, IniFile::kMaxFileSize + 1);
       },
       [&](const fs::path& p) {
         std::ifstream in(p, std::ios::binary);
         std::string start(head.size(), '\0');
         in.read(start.data(), static_cast<std::streamsize>(start.size()));
         return fs::file_size(p) == IniFile::kMaxFileSize + 1 && start == head;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vxtest::TempDir dir;
    fs::path path = dir.Path() / "Options.ini";
    row.make(path);
    {
      IniFile ini(path);
      EXPECT_TRUE(ini.Unreadable());
      EXPECT_TRUE(ini.ReadSections().empty());
      EXPECT_TRUE(ini.WriteString("Vantorix Options", "Handle", "1"));
      EXPECT_FALSE(ini.UpdateFile());
      EXPECT_TRUE(ini.Modified());
    }  // the destructor's save is refused too
    EXPECT_TRUE(row.intact(path));
  }

  // The cap itself is still read.
  vxtest::TempDir dir;
  fs::path path = dir.Path() / "Options.ini";
  vxtest::WriteFile(path, head);
  fs::resize_file(path, IniFile::kMaxFileSize);
  IniFile ini(path);
  EXPECT_FALSE(ini.Unreadable());
  EXPECT_EQ(ini.ReadString("Agent Options", "Autorun", ""), "True");
}

// A settings file the user cannot read holds the user's settings and the agent's section all the same:
// a save must not put a file with only its own section in its place.
TEST(IniFile, FileWithoutReadPermissionIsNotReplaced) {
  vxtest::TempDir dir;
  ASSERT_EQ(chown(dir.Path().c_str(), kNobody, kNobody), 0);  // the folder allows the rename
  fs::path path = dir.Path() / "Options.ini";
  const std::string content = "[Agent Options]\nAutorun=True\n[Vantorix Options]\nCacheSize=7\n";
  vxtest::WriteFile(path, content);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(RunAsNobody([&] {
              IniFile ini(path);
              if (!ini.Unreadable() || !ini.ReadSections().empty()) {
                return 1;
              }
              ini.WriteInteger("Vantorix Options", "Handle", 5);
              return ini.UpdateFile() ? 2 : 0;
            }),
            0);
  EXPECT_EQ(vxtest::ReadFile(path), content);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);  // still the same file, not one made by the save
}

TEST(IniFile, SaveReplacesALinksTargetAndKeepsPermissionBits) {
  vxtest::TempDir dir;
  fs::create_directories(dir.Path() / "real");
  fs::create_directories(dir.Path() / "conf");
  fs::path target = dir.Path() / "real" / "Options.ini";
  vxtest::WriteFile(target, "[Agent Options]\nAutorun=True\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // A chain of two relative links.
  fs::path link = dir.Path() / "conf" / "Options.ini";
  fs::create_symlink("../real/Options.ini", dir.Path() / "conf" / "middle.ini");
  fs::create_symlink("middle.ini", link);
  {
    IniFile ini(link);
    EXPECT_EQ(ini.ReadString("Agent Options", "Autorun", ""), "True");
    ini.WriteInteger("Vantorix Options", "Handle", 7);
    EXPECT_TRUE(ini.UpdateFile());
  }
  EXPECT_EQ(fs::read_symlink(link), "middle.ini");
  EXPECT_EQ(fs::read_symlink(dir.Path() / "conf" / "middle.ini"), "../real/Options.ini");
  EXPECT_EQ(vxtest::ReadFile(target), "[Agent Options]\nAutorun=True\n[Vantorix Options]\nHandle=7\n");
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0640));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path() / "real"), fs::directory_iterator()), 1);

  // A plain file keeps its bits as well.
  fs::path plain = dir.Path() / "plain.ini";
  vxtest::WriteFile(plain, "[A]\n");
  ASSERT_EQ(chmod(plain.c_str(), 0604), 0);
  {
    IniFile ini(plain);
    ini.WriteString("A", "x", "1");
    EXPECT_TRUE(ini.UpdateFile());
  }
  EXPECT_EQ(fs::status(plain).permissions(), static_cast<fs::perms>(0604));

  // A link whose target does not exist yet: the target is made, the link stays.
  fs::path dangling = dir.Path() / "conf" / "new.ini";
  fs::create_symlink("../real/new.ini", dangling);
  {
    IniFile ini(dangling);
    EXPECT_FALSE(ini.Unreadable());
    ini.WriteString("A", "x", "1");
    EXPECT_TRUE(ini.UpdateFile());
  }
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dangling)));
  EXPECT_EQ(vxtest::ReadFile(dir.Path() / "real" / "new.ini"), "[A]\nx=1\n");
}

TEST(IniFile, ByteOrderMarkDoesNotHideTheFirstSection) {
  vxtest::TempDir dir;
  fs::path path = dir.Path() / "Options.ini";
  vxtest::WriteFile(path, "\xEF\xBB\xBF[Vantorix Options]\nCacheSize=77\n[Agent Options]\nAutorun=True\n");
  IniFile ini(path);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Vantorix Options", "Agent Options"}));
  EXPECT_EQ(ini.ReadInteger("Vantorix Options", "CacheSize", 0), 77);
  ini.WriteInteger("Vantorix Options", "Handle", 3);
  ASSERT_TRUE(ini.UpdateFile());
  EXPECT_EQ(vxtest::ReadFile(path),
            "[Vantorix Options]\nCacheSize=77\nHandle=3\n[Agent Options]\nAutorun=True\n");
}

// Names are written as they are: one the file would give back as something else, or that could start a
// section of its own, is refused; every other name reads back unchanged.
TEST(IniFile, NamesTheFileCannotHoldAreRefused) {
  struct Row {
    std::string section, key;
    bool stored;
  } rows[] = {
      {"a]b", "k", false},   {"[x", "k", false},        {"x\ny", "k", false},   {"x\r", "k", false},
      {"s=t", "k", false},   {"S", "k=v", false},       {"S", "k\n[T]", false}, {"S", "[k", false},
      {"S", "k]", false},    {"S", "", false},          {"S", " k", false},     {"S", "k\t", false},
      {"S", ";k", false},    {"S", "#k", false},        {"S", "k k", true},     {" spaced ", "k", true},
      {"100%5D", "k", true}, {"Ünïcode", "ключ", true}, {"S", "k;#%", true},
  };
  vxtest::TempDir dir;
  fs::path path = dir.Path() / "a.ini";
  {
    IniFile ini(path);
    for (const Row& r : rows) {
      EXPECT_EQ(ini.WriteString(r.section, r.key, "v"), r.stored) << r.section << "/" << r.key;
    }
    EXPECT_FALSE(ini.WriteInteger("a]b", "k", 1));
    EXPECT_FALSE(ini.WriteBool("S", "k=v", true));
    EXPECT_FALSE(ini.WriteFloat("S", "", 1.5));
    ASSERT_TRUE(ini.UpdateFile());
  }
  IniFile again(path);
  EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"S", " spaced ", "100%5D", "Ünïcode"}));
  EXPECT_EQ(again.ReadSection("S"), (std::vector<std::string>{"k k", "k;#%"}));
  for (const Row& r : rows) {
    if (r.stored) {
      EXPECT_EQ(again.ReadString(r.section, r.key, ""), "v") << r.section << "/" << r.key;
    }
  }
}

// Another program stuck while it holds the save lock must not hang this one: the save gives up and
// says so, keeping its changes for a later try.
TEST(IniFile, SaveGivesUpWhileAnotherHoldsTheLock) {
  const vxtest::SaveLockTimeout shortTimeout(std::chrono::milliseconds(200));
  vxtest::TempDir dir;
  fs::path path = dir.Path() / "a.ini";
  vxtest::WriteFile(path, "[A]\nx=1\n");
  IniFile ini(path);
  ini.WriteString("A", "x", "2");
  {
    HeldSaveLock held(path);
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_TRUE(ini.Modified());
    EXPECT_EQ(vxtest::ReadFile(path), "[A]\nx=1\n");
  }
  EXPECT_TRUE(ini.UpdateFile());
  EXPECT_EQ(vxtest::ReadFile(path), "[A]\nx=2\n");

  // Destruction does not wait a second time for a save that has just given up.
  {
    IniFile other(path);
    other.WriteString("A", "x", "3");
    {
      HeldSaveLock held(path);
      EXPECT_FALSE(other.UpdateFile());
    }
  }
  EXPECT_EQ(vxtest::ReadFile(path), "[A]\nx=2\n");
}

// A save leaves no lock file behind, and a lock file is removed only when no live save holds it: one
// held here, one held by another process, and one left by a process that died holding it.
TEST(IniFile, SaveLeavesNoLockAndOnlyUnheldLocksAreRemoved) {
  vxtest::TempDir dir;
  const fs::path path = dir.Path() / "t.vwt";
  const fs::path lock = dir.Path() / "t.vwt.lock";
  {
    IniFile ini(path);
    ini.WriteString("General", "WatermarkNum", "0");
    ASSERT_TRUE(ini.UpdateFile());
  }
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(lock)) << "the save removed its lock file";

  // Held in this process: kept; once let go, removed.
  {
    HeldSaveLock held(path);
    EXPECT_FALSE(IniFile::RemoveStaleSaveLock(lock));
    EXPECT_TRUE(fs::exists(lock));
  }
  EXPECT_TRUE(IniFile::RemoveStaleSaveLock(lock));
  EXPECT_FALSE(fs::exists(lock));

  // Held by a live process: kept. Left by a process that died holding it: removed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) {
      _exit(1);
    }
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_FALSE(IniFile::RemoveStaleSaveLock(lock));
  EXPECT_TRUE(fs::exists(lock));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(IniFile::RemoveStaleSaveLock(lock));
  EXPECT_FALSE(fs::exists(lock));

  // Only lock files, and only regular ones, are ever removed.
  vxtest::WriteFile(dir.Path() / "t.lockx", "");
  fs::create_directory(dir.Path() / "d.lock");
  EXPECT_FALSE(IniFile::RemoveStaleSaveLock(dir.Path() / "t.lockx"));
  EXPECT_FALSE(IniFile::RemoveStaleSaveLock(path));
  EXPECT_FALSE(IniFile::RemoveStaleSaveLock(dir.Path() / "d.lock"));
  EXPECT_TRUE(fs::exists(dir.Path() / "t.lockx"));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "d.lock"));
}

// How many descriptors of this process are open on Path (also after the name is gone).
int OpenDescriptorsOn(const fs::path& Path) {
  int n = 0;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && (target == Path.string() || target == Path.string() + " (deleted)")) {
      ++n;
    }
  }
  return n;
}

// A save that waits for a holder who removes the lock's name as it lets go must start again on the
// name: its lock on the removed file guards nothing. A third saver takes the new name in between and,
// while it holds that lock, sees the file change under it only if the waiting save went ahead; it then
// saves a section of its own, and both saves must be in the file.
TEST(IniFile, ASaveThatWaitsStartsAgainOnTheName) {
  vxtest::TempDir dir;
  const fs::path path = dir.Path() / "t.vwt";
  const fs::path lock = dir.Path() / "t.vwt.lock";
  vxtest::WriteFile(path, "[General]\nWatermarkNum=0\n");
  const int first = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(first, 0);
  ASSERT_EQ(flock(first, LOCK_EX), 0);

  IniFile ini(path);
  ini.WriteString("General", "WatermarkNum", "1");
  std::atomic<bool> saved{false};
  std::thread waiting([&] { saved = ini.UpdateFile(); });
  // The save has the first lock file open and polls it.
  while (OpenDescriptorsOn(lock) < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The first holder removes the name; the third saver takes the name anew before the first lets go.
  ASSERT_EQ(unlink(lock.c_str()), 0);
  const int third = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(third, 0);
  ASSERT_EQ(flock(third, LOCK_EX | LOCK_NB), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  close(first);

  bool overlapped = false;
  for (int i = 0; i < 300 && !overlapped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    struct stat now {};
    overlapped = stat(path.c_str(), &now) != 0 || now.st_ino != before.st_ino ||
                 now.st_mtim.tv_nsec != before.st_mtim.tv_nsec || now.st_size != before.st_size;
  }
  EXPECT_FALSE(overlapped) << "the waiting save wrote while the third saver held the lock";
  EXPECT_FALSE(saved.load());
  // The third saver's own save, by renaming over the file, then lets go as every saver does.
  vxtest::WriteFile(dir.Path() / "third.tmp", "[General]\nWatermarkNum=0\n[Third]\nKey=3\n");
  ASSERT_EQ(rename((dir.Path() / "third.tmp").c_str(), path.c_str()), 0);
  ASSERT_EQ(unlink(lock.c_str()), 0);
  close(third);

  waiting.join();
  EXPECT_TRUE(saved.load());
  IniFile after(path);
  EXPECT_EQ(after.ReadInteger("General", "WatermarkNum", 0), 1);
  EXPECT_EQ(after.ReadInteger("Third", "Key", 0), 3) << "the waiting save merged onto the third saver's file";
  EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
}  // namespace vx::platform
