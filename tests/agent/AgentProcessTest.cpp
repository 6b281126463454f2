// The real agent as a process: cards and cameras announced to a stand-in main program beside it,
// one agent per user, "setupuninstall" through its hand-off socket.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "agent/AgentEntry.h"
#include "platform/HandOff.h"
#include "tests/app/ProcessRunner.h"
#include "tests/support/CpuBound.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPaths.h"

namespace vx::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;

// The agent with a recording "Vantorix" beside it, in a folder whose name needs quoting.
class AgentInstall {
 public:
  // The folder name holds a blank, a percent sign and quotes, so launching the program beside the
  // agent has to quote its path. The script appends each argument followed by the byte \037, then
  // a newline per call, to the file named in VX_FAKE_RECORD.
  AgentInstall() {
    folder_ = dir_.Path() / "Agent 100% \"here\"";
    fs::create_directories(folder_);
    fs::copy_file(vxtest::BinaryDir() / "VantorixAgent", Agent());
    record_ = dir_.Path() / "calls.txt";
    vxtest::WriteFile(folder_ / "Vantorix",
                      "#!/bin/sh\n"
                      "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> \"$VX_FAKE_RECORD\"\n"
                      "printf '\\n' >> \"$VX_FAKE_RECORD\"\n");
    chmod((folder_ / "Vantorix").c_str(), 0755);
    // Set in this process so that the agent, and the script it starts, inherit it.
    setenv("VX_FAKE_RECORD", record_.c_str(), 1);
  }
  ~AgentInstall() { unsetenv("VX_FAKE_RECORD"); }

  fs::path Agent() const { return folder_ / "VantorixAgent"; }
  const fs::path& Root() const { return dir_.Path(); }

  // One line is one call, and each field ends in \037. For example, "drive\037/r/CARD01\037" gives
  // {"drive", "/r/CARD01"}. When no call was made there is no file, and the result is empty.
  Calls Recorded() const {
    Calls out;
    std::istringstream in(fs::exists(record_) ? vxtest::ReadFile(record_) : std::string());
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> args;
      size_t start = 0;
      for (size_t at; (at = line.find('\037', start)) != std::string::npos; start = at + 1) {
        args.push_back(line.substr(start, at - start));
      }
      out.push_back(args);
    }
    return out;
  }

  // Waits for Count calls while the agent (process Agent) spends up to Cpu of processor time.
  bool WaitForCalls(size_t count, pid_t agent, std::chrono::milliseconds cpu) const {
    vxtest::CpuBound bound(cpu, agent);
    return vxtest::PollUntil([&] { return Recorded().size() >= count; }, bound);
  }

 private:
  vxtest::TempDir dir_;
  fs::path folder_;
  fs::path record_;
};

// Writes only the agent's section, with each switch spelt True or False.
void WriteSwitches(const vxtest::TempHome& home, bool camera, bool flash) {
  fs::create_directories(home.ConfigDir() / "Vantorix");
  vxtest::WriteFile(home.ConfigDir() / "Vantorix" / "Options.ini",
                    std::string("[Agent Options]\nDetectCamera=") + (camera ? "True" : "False") +
                        "\nDetectFlash=" + (flash ? "True" : "False") + "\n");
}

// A card made elsewhere and moved in whole, as a mount brings its content at once.
void InsertCard(const fs::path& cards, const std::string& label, bool withPhoto) {
  // The staging folder sits beside the cards folder, so the rename stays within one file system
  // and the watcher never sees a half-built card.
  fs::path staging = cards.parent_path() / ("staging-" + label);
  fs::create_directories(staging / "DCIM");
  if (withPhoto) {
    fs::create_directories(staging / "DCIM" / "100X");
    vxtest::WriteFile(staging / "DCIM" / "100X" / "a.jpg", "jpeg");
  }
  fs::rename(staging, cards / label);
}

void SetCameras(const fs::path& list, const std::string& text) {
  // Written to a second file and then renamed over the list, so the agent never reads a partly
  // written list.
  vxtest::WriteFile(list.string() + ".new", text);
  fs::rename(list.string() + ".new", list);
}

// Points the agent's volume and camera sources at test folders and lists, and removes them again
// so later tests start without them.
struct Environment {
  Environment(const std::string& volumes, const std::string& cameras) {
    setenv("VANTORIX_VOLUME_SOURCE", volumes.c_str(), 1);
    setenv("VANTORIX_CAMERA_SOURCE", cameras.c_str(), 1);
  }
  ~Environment() {
    unsetenv("VANTORIX_VOLUME_SOURCE");
    unsetenv("VANTORIX_CAMERA_SOURCE");
  }
};

// BEFORE and "Old Camera" exist before start and form the baseline. EMPTY has no photo, so CARD01
// is the first call.
TEST(AgentProcess, CardsAndCamerasReachTheMainProgramBesideTheAgent) {
  vxtest::TempHome home;
  AgentInstall install;
  WriteSwitches(home, true, true);
  fs::path cards = install.Root() / "cards";
  fs::create_directories(cards);
  InsertCard(cards, "BEFORE", true);
  fs::path cameraList = install.Root() / "cameras.txt";
  SetCameras(cameraList, "Old Camera\tusb:001,001\n");
  Environment env("folders-in:" + cards.string(), "list:" + cameraList.string());

  vxtest::ChildProcess agent({install.Agent().string()});
  ASSERT_TRUE(agent.WaitForOutput("ready", 10s)) << agent.Output();
  InsertCard(cards, "EMPTY", false);
  InsertCard(cards, "CARD01", true);
  ASSERT_TRUE(install.WaitForCalls(1, agent.Pid(), 10s));
  // The camera named like the card just announced is that card; the other one is news.
  SetCameras(cameraList, "Old Camera\tusb:001,001\nCARD01\tusb:001,005\nName With Blanks\tusb:001,006\n");
  ASSERT_TRUE(install.WaitForCalls(2, agent.Pid(), 10s));
  SetCameras(cameraList, "-dash name\tusb:001,007\n");
  ASSERT_TRUE(install.WaitForCalls(3, agent.Pid(), 10s));
  // Leaves time for any extra launch to reach the record before the exact comparison.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(install.Recorded(), (Calls{{"drive", (cards / "CARD01").string()},
                                       {"camera", "Name With Blanks"},
                                       {"camera", "-dash name"}}));
  EXPECT_TRUE(agent.Running());
}

TEST(AgentProcess, NothingIsDetectedUntilSwitchedOn) {
  vxtest::TempHome home;
  AgentInstall install;
  fs::path cards = install.Root() / "cards";
  fs::create_directories(cards);
  fs::path cameraList = install.Root() / "cameras.txt";
  SetCameras(cameraList, "");
  Environment env("folders-in:" + cards.string(), "list:" + cameraList.string());
  vxtest::ChildProcess agent({install.Agent().string()});
  ASSERT_TRUE(agent.WaitForOutput("ready", 10s));
  InsertCard(cards, "CARD01", true);
  SetCameras(cameraList, "Camera\tusb:1\n");
  // No options file is written here, so both switches keep their off defaults.
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(install.Recorded().empty());
}

// Needs root, plus a trial unshare into a private mount namespace that succeeds.
bool CanMount() {
  if (geteuid() != 0 || !fs::exists("/usr/bin/unshare")) {
    return false;
  }
  return vxtest::RunTool({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/true"}) == 0;
}

TEST(AgentProcess, CardMountedAfterStartInAPrivateMountNamespace) {
  if (!CanMount()) {
    GTEST_SKIP() << "cannot mount here (needs root with CAP_SYS_ADMIN): the folder form above covers the rest";
  }
  vxtest::TempHome home;
  AgentInstall install;
  WriteSwitches(home, false, true);
  fs::path media = install.Root() / "media";
  fs::path staging = install.Root() / "staging";
  fs::create_directories(media / "BEFORE");
  fs::create_directories(media / "CARD");
  fs::create_directories(media / "BARE");
  fs::create_directories(staging);
  fs::path log = install.Root() / "agent.log";
  // Both cards are filled before they appear below the watched folder, as a real mount brings its files.
  std::string script =
      "set -e\n"
      "mount -t tmpfs -o size=1m tmpfs \"$MEDIA/BEFORE\"\n"
      "mkdir -p \"$MEDIA/BEFORE/DCIM/100X\" && echo x > \"$MEDIA/BEFORE/DCIM/100X/b.jpg\"\n"
      "\"$AGENT\" > \"$LOG\" 2>&1 &\n"
      "pid=$!\n"
      "i=0; until grep -q ready \"$LOG\"; do i=$((i+1)); [ $i -lt 200 ] || exit 3; sleep 0.05; done\n"
      "mount -t tmpfs -o size=1m tmpfs \"$STAGING\"\n"
      "mkdir -p \"$STAGING/DCIM/100X\" && echo x > \"$STAGING/DCIM/100X/a.jpg\"\n"
      "mount --move \"$STAGING\" \"$MEDIA/CARD\"\n"
      "mount -t tmpfs -o size=1m tmpfs \"$MEDIA/BARE\"\n"
      "i=0; until [ -s \"$VX_FAKE_RECORD\" ]; do i=$((i+1)); [ $i -lt 200 ] || break; sleep 0.05; done\n"
      "sleep 2.5\n"
      "kill $pid; wait $pid || true\n";
  // The script reads these paths. It mounts BEFORE with a photo before the agent starts, so BEFORE
  // is the baseline. It waits up to 200 × 0.05 s = 10 s for "ready", or exits with 3. It fills
  // CARD on a staging tmpfs and moves it in whole, then mounts BARE empty, waits for a first call,
  // then 2.5 s more, and kills the agent.
  setenv("MEDIA", media.c_str(), 1);
  setenv("STAGING", staging.c_str(), 1);
  setenv("AGENT", install.Agent().c_str(), 1);
  setenv("LOG", log.c_str(), 1);
  Environment env("mounts-under:" + media.string(), "list:/nonexistent");
  std::string out;
  // Inside the private namespace the tmpfs mounts are seen only by the shell and the agent it
  // started.
  int status = vxtest::RunTool({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script}, &out);
  EXPECT_EQ(status, 0) << out << vxtest::ReadFile(log);
  // BEFORE was already mounted at start and BARE has no DCIM, so only CARD is launched.
  EXPECT_EQ(install.Recorded(), (Calls{{"drive", (media / "CARD").string()}})) << vxtest::ReadFile(log);
  std::printf("[ mounted ] tmpfs cards in a private mount namespace\n");
}

TEST(AgentProcess, OneAgentPerUserAndSetupUninstallEndsIt) {
  vxtest::TempHome home;
  AgentInstall install;
  // The machine's own cameras stay out of it.
  Environment env("folders-in:" + install.Root().string() + "/none", "list:/nonexistent");
  vxtest::ChildProcess first({install.Agent().string()});
  ASSERT_TRUE(first.WaitForOutput("ready", 10s));
  // The second ends at once and without a word.
  vxtest::ChildProcess second({install.Agent().string()});
  EXPECT_EQ(second.Wait(5s), 0);
  EXPECT_EQ(second.Output(), "");

  auto socket = platform::HandOffSocketPath(kAgentHandOffName);
  ASSERT_TRUE(socket);
  // Another user cannot even reach the socket; whatever it sends changes nothing.
  pid_t child = fork();
  if (child == 0) {
    // The child clears its supplementary groups and drops to uid and gid 65534 before sending. Its
    // exit status tells only whether that drop worked.
    bool dropped = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    platform::SendHandOff(*socket, "setupuninstall", 500ms, 500ms);
    _exit(dropped ? 0 : 1);
  }
  int status = 0;
  vxtest::WaitChild(child, &status);
  // Gives the agent time to act on anything it might have received.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(first.Running());
  // Any other text is not a command.
  EXPECT_TRUE(platform::SendHandOff(*socket, "setupuninstal", 60s, 60s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(first.Running());
  // The options window is open (no tray here), and the agent ends without asking.
  EXPECT_TRUE(platform::SendHandOff(*socket, "setupuninstall", 60s, 60s));
  EXPECT_EQ(first.Wait(5s), 0);
}

}  // namespace
}  // namespace vx::agent
