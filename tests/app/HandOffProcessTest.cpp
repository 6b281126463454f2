// The real program as a user starts it: one instance per user, a second start hands its arguments on
// and ends, a killed instance does not block the next start, "setupuninstall" closes the running one;
// and what a settings file or the system's limits that the program did not expect do to a start.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QScreen>

#include <fstream>
#include <functional>
#include <memory>

#include "app/CheckUpdates.h"
#include "app/core/OptionsUnit.h"
#include "platform/HandOff.h"
#include "platform/IniFile.h"
#include "tests/app/LoopbackHttp.h"
#include "tests/app/ProcessRunner.h"
#include "tests/support/CpuBound.h"
#include "tests/support/ReachableCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vx {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// Whether the process's mask of ignored signals holds SIGXFSZ.
bool IgnoresFileSizeSignal(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0) {
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGXFSZ - 1)) & 1;
    }
  }
  return false;
}

class HandOffProcessTest : public ::testing::Test {
 protected:
  HandOffProcessTest() {
    // No update check may leave this machine: the host is a port nobody listens on.
    setenv(kUpdateHostVariable, vxtest::LoopbackHttp::RefusingBase().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  ~HandOffProcessTest() override { unsetenv(kUpdateHostVariable); }

  std::string Program() const { return (vxtest::BinaryDir() / "Vantorix").string(); }
  std::string Probe() const { return (vxtest::BinaryDir() / "tests" / "vx_handoff_probe").string(); }

  fs::path Ini() const { return home_.ConfigDir() / "Vantorix" / "Options.ini"; }

  long long Handle() const {
    platform::IniFile ini(Ini());
    return ini.ReadInteger(kOptionsSection, "Handle", -1);
  }

  // Whether the running instance's event loop answers a hand-off (an empty one, which it ignores):
  // it has got past its start, a message box of its own included. Sent as user Uid, whose instance
  // alone will listen.
  bool Answers(uid_t uid = 0) const {
    fs::path socket = home_.Home() / "runtime" / "vantorix_mainprogram.socket";
    pid_t pid = fork();
    if (pid == 0) {
      if (uid != 0 && !BecomeNobody()) {
        _exit(2);
      }
      _exit(platform::SendHandOff(socket, "", 10s, 20s) ? 0 : 1);
    }
    int status = 0;
    vxtest::WaitChild(pid, &status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Starts the program, waits until it runs, closes it as the uninstaller does.
  void RunAndClose() {
    vxtest::ChildProcess first({Program()});
    ASSERT_TRUE(WaitForHandle(first.Pid()));
    vxtest::ChildProcess uninstall({Program(), "setupuninstall"});
    EXPECT_EQ(uninstall.Wait(8s), 0);
    EXPECT_EQ(first.Wait(8s), 0);
  }

  // The main window writes its process id as "Handle" after the hand-off socket listens; waited for while
  // that process spends up to Cpu of processor time.
  bool WaitForHandle(pid_t pid, std::chrono::milliseconds cpu = 8s) const {
    vxtest::CpuBound bound(cpu, pid);
    return vxtest::PollUntil([&] { return Handle() == pid; }, bound);
  }

  vxtest::TempHome home_;
};

}  // namespace

TEST_F(HandOffProcessTest, SecondStartDeliversExactlyItsArgumentsAndEnds) {
  vxtest::ChildProcess probe({Probe()});
  ASSERT_TRUE(probe.WaitForOutput("ready\n", 5s)) << probe.Output();
  vxtest::TempDir cwd;
  struct Row {
    std::vector<std::string> args;
    std::string cwd;
    std::string expected;
  };
  const Row rows[] = {
      {{"drive", "/media/user/CARD ONE"}, "", "drive|/media/user/CARD ONE"},
      {{"camera", "Canon EOS 5D", "third"}, "", "camera|Canon EOS 5D"},
      {{"photos/a b.jpg"}, cwd.Path().string(), (cwd.Path() / "photos/a b.jpg").string()},
      {{"/abs/p.jpg", "-style"}, "", "/abs/p.jpg|-style"},
      {{"setupuninstall"}, "", "setupuninstall"},
      {{}, "", ""},
  };
  size_t seen = 0;
  for (const Row& row : rows) {
    std::vector<std::string> argv = {Program()};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    vxtest::ChildProcess second(argv, row.cwd);
    EXPECT_EQ(second.Wait(8s), 0) << row.expected;
    std::string line = "got:" + row.expected + "\n";
    ASSERT_TRUE(probe.WaitForOutput(line, 3s)) << probe.Output();
    size_t at = probe.Output().find(line, seen);
    EXPECT_NE(at, std::string::npos) << row.expected;
    seen = at + line.size();
  }
}

TEST_F(HandOffProcessTest, FiveStartsAtOnceLeaveOneInstanceWhichSetupUninstallCloses) {
  std::vector<std::unique_ptr<vxtest::ChildProcess>> starts;
  for (int i = 0; i < 5; ++i) {
    starts.push_back(std::make_unique<vxtest::ChildProcess>(std::vector<std::string>{Program()}));
  }
  int ended = 0;
  vxtest::ChildProcess* first = nullptr;
  // Five programs at once: the bound is this process's time, so in effect the far backstop.
  vxtest::CpuBound bound(10s);
  vxtest::PollUntil(
      [&] {
        ended = 0;
        for (auto& s : starts) {
          ended += !s->Running();
        }
        return ended >= 4;
      },
      bound);
  ASSERT_EQ(ended, 4);
  for (auto& s : starts) {
    if (s->Running()) {
      first = s.get();
    } else {
      EXPECT_EQ(s->Wait(0ms), 0);
    }
  }
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(WaitForHandle(first->Pid()));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(first->Running());

  vxtest::ChildProcess uninstall({Program(), "setupuninstall"});
  EXPECT_EQ(uninstall.Wait(8s), 0);
  EXPECT_EQ(first->Wait(8s), 0);
  EXPECT_EQ(Handle(), 0);
}

TEST_F(HandOffProcessTest, StartAfterAKilledInstanceBecomesTheFirst) {
  vxtest::ChildProcess crashed({Program()});
  ASSERT_TRUE(WaitForHandle(crashed.Pid()));
  crashed.Kill(SIGKILL);
  EXPECT_EQ(crashed.Wait(5s), -2);
  // What the dead instance left: its "Handle" and its socket file.
  EXPECT_EQ(Handle(), crashed.Pid());
  EXPECT_TRUE(std::filesystem::exists(home_.Home() / "runtime" / "vantorix_mainprogram.socket"));

  vxtest::ChildProcess next({Program()});
  ASSERT_TRUE(WaitForHandle(next.Pid()));
  EXPECT_TRUE(next.Running());
  vxtest::ChildProcess uninstall({Program(), "setupuninstall"});
  EXPECT_EQ(uninstall.Wait(8s), 0);
  EXPECT_EQ(next.Wait(8s), 0);
  EXPECT_EQ(Handle(), 0);
}

TEST_F(HandOffProcessTest, MissingSettingsFileDoesNotStopTheHandOff) {
  // A photo that is there: one that is not is said so in a box, and a command that comes while the box
  // has the focus is dropped.
  const std::string photo = (home_.Home() / "x.jpg").string();
  ASSERT_EQ(vxtest::RunTool({"/usr/bin/convert", "-size", "64x48", "xc:gray", photo}), 0);
  vxtest::ChildProcess first({Program(), photo});
  ASSERT_TRUE(WaitForHandle(first.Pid()));
  std::filesystem::remove(home_.ConfigDir() / "Vantorix" / "Options.ini");
  vxtest::ChildProcess uninstall({Program(), "setupuninstall"});
  EXPECT_EQ(uninstall.Wait(8s), 0);
  EXPECT_EQ(first.Wait(8s), 0);
  EXPECT_EQ(Handle(), 0);
}

// Whatever is found under the settings file's name, the start goes on to a running program (with the
// defaults), and the thing is left as it was. Before, a FIFO hung the start for ever while it held the
// single-instance lock, so every later start failed too, and a link to /dev/zero was read without end.
TEST_F(HandOffProcessTest, SettingsFileThatCannotBeReadIsLeftAloneAndTheStartGoesOn) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> intact;
  };
  const std::string head = "[Vantorix Options]\nCacheSize=7\n[Agent Options]\nAutorun=True\n";
  const Row rows[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       [](const fs::path& p) {
         return fs::is_symlink(fs::symlink_status(p)) && fs::read_symlink(p) == "/dev/zero";
       }},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); },
       [](const fs::path& p) { return fs::exists(p / "inner"); }},
      {"file over the size cap",
       [&](const fs::path& p) {
         vxtest::WriteFile(p, head);
         fs::resize_file(p, platform::IniFile::kMaxFileSize + 1);
       },
       [&](const fs::path& p) {
         std::string all = vxtest::ReadFile(p);
         return all.size() == platform::IniFile::kMaxFileSize + 1 && all.compare(0, head.size(), head) == 0;
       }},
  };
  fs::create_directories(Ini().parent_path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(Ini());
    row.make(Ini());
    vxtest::ChildProcess first({Program()});
    EXPECT_TRUE(Answers());
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(row.intact(Ini()));
    first.Kill(SIGKILL);
    EXPECT_EQ(first.Wait(5s), -2);
    EXPECT_EQ(first.Signal(), SIGKILL);
  }
}

// A settings file its user cannot read (here: root's, with the program run as "nobody" in a home that
// user owns) keeps the user's settings and the agent's section; before, the start replaced it with a
// file holding only "Handle".
TEST_F(HandOffProcessTest, SettingsFileTheUserCannotReadKeepsItsContent) {
  fs::create_directories(Ini().parent_path());
  for (const auto& entry : fs::recursive_directory_iterator(home_.Home())) {
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chown(home_.Home().c_str(), kNobody, kNobody), 0);
  const std::string content = "[Vantorix Options]\nCacheSize=7\nHandle=0\n[Agent Options]\nAutorun=True\n";
  vxtest::WriteFile(Ini(), content);
  ASSERT_EQ(chmod(Ini().c_str(), 0600), 0);

  // The build tree may be out of that user's reach (a clone under /root): it runs a copy.
  ASSERT_TRUE(fs::exists(Program()));
  vxtest::ReachableCopy copy({Program(), vxtest::BinaryDir() / "HourGlass.bmp"});
  if (!copy.RunnableBy(kNobody)) {
    GTEST_SKIP() << "user nobody cannot run programs from " << copy.Folder();
  }
  vxtest::ChildProcess first({copy.Program().string()}, copy.Folder().string(), [&] {
    copy.InChild();
    return BecomeNobody();
  });
  EXPECT_TRUE(Answers(kNobody));
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(vxtest::ReadFile(Ini()), content);
  struct stat st {};
  ASSERT_EQ(stat(Ini().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A byte-order mark put there by an editor and a settings file reached through a link both survive a
// whole run: one "[Vantorix Options]", the user's values and the agent's section kept, the link still
// a link, the file's permission bits unchanged.
TEST_F(HandOffProcessTest, ByteOrderMarkAndLinkedSettingsFileSurviveARun) {
  const std::string content = "[Vantorix Options]\nCacheSize=77\n[Agent Options]\nAutorun=True\n";
  const fs::path elsewhere = home_.Home() / "elsewhere" / "Options.ini";
  struct Row {
    const char* name;
    std::function<void()> make;
    fs::path file;  // what holds the settings
  } rows[] = {
      {"byte-order mark", [&] { vxtest::WriteFile(Ini(), "\xEF\xBB\xBF" + content); }, Ini()},
      {"link",
       [&] {
         fs::create_directories(elsewhere.parent_path());
         vxtest::WriteFile(elsewhere, content);
         ASSERT_EQ(chmod(elsewhere.c_str(), 0640), 0);
         fs::create_symlink("../../elsewhere/Options.ini", Ini());
       },
       elsewhere},
  };
  fs::create_directories(Ini().parent_path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(Ini());
    row.make();
    RunAndClose();
    std::string after = vxtest::ReadFile(row.file);
    EXPECT_EQ(after.rfind("[Vantorix Options]\n", 0), 0u) << after;
    EXPECT_EQ(after.find("[Vantorix Options]", 1), std::string::npos) << after;
    EXPECT_NE(after.find("\nCacheSize=77\n"), std::string::npos) << after;
    EXPECT_NE(after.find("\n[Agent Options]\nAutorun=True\n"), std::string::npos) << after;
    EXPECT_EQ(Handle(), 0);
  }
  EXPECT_EQ(fs::read_symlink(Ini()), "../../elsewhere/Options.ini");
  EXPECT_EQ(fs::status(elsewhere).permissions(), static_cast<fs::perms>(0640));
}

// A hand-edited window size of 100000 (and a position far off the screen) is brought within the
// screen; before, the window asked for a backing store of gigabytes.
TEST_F(HandOffProcessTest, OversizedStoredWindowIsBroughtOntoTheScreen) {
  fs::create_directories(Ini().parent_path());
  vxtest::WriteFile(
      Ini(), "[Vantorix Options]\nMaximized=False\nWLeft=5000\nWTop=-7000\nWWidth=100000\nWHeight=100000\n");
  RunAndClose();
  // The same offscreen screen the program had.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  platform::IniFile ini(Ini());
  QRect stored(static_cast<int>(ini.ReadInteger(kOptionsSection, "WLeft", -1)),
               static_cast<int>(ini.ReadInteger(kOptionsSection, "WTop", -1)),
               static_cast<int>(ini.ReadInteger(kOptionsSection, "WWidth", -1)),
               static_cast<int>(ini.ReadInteger(kOptionsSection, "WHeight", -1)));
  EXPECT_TRUE(screen.contains(stored))
      << stored.x() << "," << stored.y() << " " << stored.width() << "x" << stored.height();
  EXPECT_EQ(stored.size(), screen.size());
}

// Another program stuck while it holds the save lock delays the start by the lock's time limit, no
// more: the program then runs, without having written the file.
TEST_F(HandOffProcessTest, SaveLockHeldElsewhereDoesNotHangTheStart) {
  fs::create_directories(Ini().parent_path());
  int lock = open((Ini().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  vxtest::ChildProcess first({Program()});
  EXPECT_TRUE(Answers());
  EXPECT_TRUE(first.Running());
  EXPECT_FALSE(fs::exists(Ini()));
  close(lock);
}

// Under a file-size limit smaller than the settings file, the writes fail with EFBIG instead of the
// program being ended by SIGXFSZ.
TEST_F(HandOffProcessTest, FileSizeLimitDoesNotEndTheProgram) {
  vxtest::ChildProcess first({Program()}, {}, [] {
    rlimit limit{16, 16};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  EXPECT_TRUE(Answers());
  EXPECT_TRUE(first.Running());
  first.Kill(SIGKILL);
  first.Wait(5s);
  EXPECT_EQ(first.Signal(), SIGKILL);

  // The agent writes nothing yet; what it must do is ignore the signal from its start.
  vxtest::ChildProcess agent({(vxtest::BinaryDir() / "VantorixAgent").string()});
  vxtest::CpuBound started(10s, agent.Pid());
  EXPECT_TRUE(vxtest::PollUntil([&] { return IgnoresFileSizeSignal(agent.Pid()); }, started));
}

}  // namespace vx
