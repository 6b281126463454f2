// The real program as a user starts it: one instance per user, a second start hands its arguments on
// and ends, a killed instance does not block the next start, "setupuninstall" closes the running one.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "app/CheckUpdates.h"
#include "app/core/OptionsUnit.h"
#include "platform/IniFile.h"
#include "tests/app/LoopbackHttp.h"
#include "tests/app/ProcessRunner.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vx {

namespace {

using namespace std::chrono_literals;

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

  long long Handle() const {
    platform::IniFile ini(home_.ConfigDir() / "Vantorix" / "Options.ini");
    return ini.ReadInteger(kOptionsSection, "Handle", -1);
  }

  // The main window writes its process id as "Handle" after the hand-off socket listens.
  bool WaitForHandle(long long value, std::chrono::milliseconds timeout = 8s) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Handle() != value) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return true;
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
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ended < 4 && std::chrono::steady_clock::now() < deadline) {
    ended = 0;
    for (auto& s : starts) {
      ended += !s->Running();
    }
    std::this_thread::sleep_for(20ms);
  }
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
  vxtest::ChildProcess first({Program(), "/photos/x.jpg"});
  ASSERT_TRUE(WaitForHandle(first.Pid()));
  std::filesystem::remove(home_.ConfigDir() / "Vantorix" / "Options.ini");
  vxtest::ChildProcess uninstall({Program(), "setupuninstall"});
  EXPECT_EQ(uninstall.Wait(8s), 0);
  EXPECT_EQ(first.Wait(8s), 0);
  EXPECT_EQ(Handle(), 0);
}

}  // namespace vx
