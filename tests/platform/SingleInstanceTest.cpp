// Single-instance lock, private runtime folder and the hand-off sender against a plain socket.
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/HandOff.h"
#include "tests/support/CpuBound.h"
#include "tests/support/TempHome.h"

namespace vx::platform {

namespace fs = std::filesystem;

// One object takes the lock and creates the lock file; a forked process, a second object in this
// process and a later object all see it taken until the first is destroyed, while a different name
// is unaffected.
TEST(SingleInstance, OnlyOneHolderUntilItGoes) {
  vxtest::TempHome home;
  auto first = std::make_unique<SingleInstance>("vx-test");
  EXPECT_FALSE(first->IsSingleInstanceRunning());
  EXPECT_TRUE(first->HoldsLock());
  EXPECT_TRUE(fs::exists(home.Home() / "runtime" / "vx-test.lock"));

  // Another process sees the lock taken.
  pid_t pid = fork();
  // The child reports through its exit status, 7 for "running"; _exit skips the atexit handlers
  // inherited from the parent.
  if (pid == 0) {
    SingleInstance other("vx-test");
    _exit(other.IsSingleInstanceRunning() ? 7 : 8);
  }
  int status = 0;
  vxtest::WaitChild(pid, &status);
  EXPECT_EQ(WEXITSTATUS(status), 7);

  // In the same process a second object also reports the name taken and holds no lock.
  SingleInstance second("vx-test");
  EXPECT_TRUE(second.IsSingleInstanceRunning());
  EXPECT_FALSE(second.HoldsLock());
  SingleInstance unrelated("vx-other");
  EXPECT_FALSE(unrelated.IsSingleInstanceRunning());

  // Destroying the holder frees the name, so the next object finds no instance running.
  first.reset();
  SingleInstance third("vx-test");
  EXPECT_FALSE(third.IsSingleInstanceRunning());
}

// The child holds the lock until it is killed with SIGKILL, so no destructor runs; the lock must
// still come free once the process is gone.
TEST(SingleInstance, LockDiesWithAKilledProcess) {
  vxtest::TempHome home;
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    SingleInstance holder("vx-test");
    // The child answers 'y' only if it became the holder.
    char c = holder.IsSingleInstanceRunning() ? 'n' : 'y';
    (void)!write(pipefd[1], &c, 1);
    // pause keeps the child alive, and the lock held, until the SIGKILL below.
    pause();
    _exit(0);
  }
  close(pipefd[1]);
  char c = 0;
  // Blocking on the pipe ensures the probe runs only after the child has taken the lock.
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  close(pipefd[0]);
  ASSERT_EQ(c, 'y');
  SingleInstance probe("vx-test");
  EXPECT_TRUE(probe.IsSingleInstanceRunning());
  kill(pid, SIGKILL);
  // Reaping the child guarantees it has fully exited before the next check.
  waitpid(pid, nullptr, 0);
  SingleInstance after("vx-test");
  EXPECT_FALSE(after.IsSingleInstanceRunning());
}

// Only a real directory with mode 0700 passes: group or other bits, a symlink to a private folder,
// and a missing path are all rejected.
TEST(SingleInstance, PrivateFolderChecks) {
  vxtest::TempDir dir;
  fs::path own = dir.Path() / "own";
  fs::create_directory(own);
  chmod(own.c_str(), 0700);
  EXPECT_TRUE(IsPrivateFolder(own));
  chmod(own.c_str(), 0755);
  EXPECT_FALSE(IsPrivateFolder(own));
  chmod(own.c_str(), 0700);
  fs::create_directory_symlink(own, dir.Path() / "link");
  EXPECT_FALSE(IsPrivateFolder(dir.Path() / "link"));
  fs::path foreign = dir.Path() / "foreign";
  fs::create_directory(foreign);
  chmod(foreign.c_str(), 0700);
  // Handing the folder to another owner needs root, so the foreign-owner case runs only then.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(IsPrivateFolder(foreign));
  }
  EXPECT_FALSE(IsPrivateFolder(dir.Path() / "missing"));
}

// An empty or relative XDG_RUNTIME_DIR, or one naming a folder that is not private, gives the
// per-user folder under /tmp.
TEST(SingleInstance, RuntimeFolderFallsBackWhenTheVariableIsUnfit) {
  vxtest::TempHome home;
  fs::path expectedFallback = "/tmp/vantorix-" + std::to_string(geteuid());
  EXPECT_EQ(PrivateRuntimeFolder(), home.Home() / "runtime");
  for (const char* value : {"", "relative/dir"}) {
    setenv("XDG_RUNTIME_DIR", value, 1);
    EXPECT_EQ(PrivateRuntimeFolder(), expectedFallback) << value;
  }
  setenv("XDG_RUNTIME_DIR", home.Home().c_str(), 1);
  // Opening the home folder to 0755 makes it fail the private-folder check.
  chmod(home.Home().c_str(), 0755);
  EXPECT_EQ(PrivateRuntimeFolder(), expectedFallback);
  struct stat st {};
  // lstat is used so that a symlink at the fallback path would not count as a directory.
  ASSERT_EQ(lstat(expectedFallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

namespace {

// A bare listener: reads what comes and answers with Reply unless Reply is negative.
struct RawListener {
  fs::path path;
  int fd = -1;
  explicit RawListener(fs::path p) : path(std::move(p)) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd, 4), 0);
  }
  ~RawListener() { close(fd); }
  // Reads one message (length and text), then answers with Reply; with a negative Reply it holds the
  // connection unanswered until Release holds, and says whether it did (false: the wall backstop came
  // first).
  bool Serve(int reply, std::string* got = nullptr, const std::function<bool()>& release = {}) {
    int c = accept(fd, nullptr, nullptr);
    unsigned char head[4] = {};
    std::string text;
    // MSG_WAITALL waits for the whole 4-byte little-endian length; a short header leaves the text
    // empty.
    if (recv(c, head, sizeof head, MSG_WAITALL) == 4) {
      const size_t n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<size_t>(head[3]) << 24;
      text.resize(n);
      // A short body clears the text, so got then holds only the header.
      if (n > 0 && recv(c, text.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) {
        text.clear();
      }
    }
    if (got != nullptr) {
      *got = std::string(reinterpret_cast<const char*>(head), sizeof head) + text;
    }
    bool released = true;
    // A non-negative reply is sent as one byte; MSG_NOSIGNAL avoids SIGPIPE if the sender has
    // already closed.
    if (reply >= 0) {
      char r = static_cast<char>(reply);
      (void)!send(c, &r, 1, MSG_NOSIGNAL);
    } else {
      vxtest::CpuBound bound(vxtest::kChildCpu);
      // PollUntil returns false if the bound runs out before release holds.
      released = vxtest::PollUntil(release, bound);
    }
    close(c);
    return released;
  }
};

}  // namespace

TEST(HandOffSender, SendsLengthPrefixedTextAndNeedsTheReply) {
  vxtest::TempDir dir;
  fs::path path = dir.Path() / "s.socket";
  RawListener listener(path);
  std::string got;
  std::thread server([&] { listener.Serve(kHandOffReply, &got); });
  std::string error;
  EXPECT_TRUE(
      SendHandOff(path, "drive|/media/a b", std::chrono::seconds(60), std::chrono::seconds(60), &error))
      << error;
  server.join();
  // The prefix 0x10 is 16, the length of "drive|/media/a b".
  EXPECT_EQ(got, std::string("\x10\0\0\0", 4) + "drive|/media/a b");

  // No reply within the wait is a failure: the sender gives up while the listener still holds the
  // connection open (it lets go only once the sender has returned).
  std::atomic<bool> returned{false};
  bool released = false;
  std::thread silent([&] { released = listener.Serve(-1, nullptr, [&] { return returned.load(); }); });
  // The reply wait is 200 ms while the listener keeps the connection open, so failing here shows
  // the sender stops on its own deadline.
  EXPECT_FALSE(SendHandOff(path, "x", std::chrono::seconds(60), std::chrono::milliseconds(200), &error));
  returned = true;
  silent.join();
  // released is true only if returned was set before the listener's bound ran out.
  EXPECT_TRUE(released) << "the sender waited for the close instead of its own wait";
}

// The listener binds only after 300 ms, so the sender must keep retrying its connect within the 60
// s connect wait.
TEST(HandOffSender, RetriesUntilTheInstanceListens) {
  vxtest::TempDir dir;
  fs::path path = dir.Path() / "late.socket";
  std::string got;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RawListener listener(path);
    listener.Serve(kHandOffReply, &got);
  });
  EXPECT_TRUE(SendHandOff(path, "", std::chrono::seconds(60), std::chrono::seconds(60)));
  late.join();
  // An empty message is sent as a zero length with no body.
  EXPECT_EQ(got, std::string("\0\0\0\0", 4));

  auto start = std::chrono::steady_clock::now();
  std::string error;
  // With no listener at all, the failure comes only after most of the 300 ms connect wait, and the
  // error text says it cannot connect.
  EXPECT_FALSE(SendHandOff(dir.Path() / "nobody.socket", "x", std::chrono::milliseconds(300),
                           std::chrono::seconds(1), &error));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
  // A message one byte over kHandOffMaxMessage is refused.
  EXPECT_FALSE(SendHandOff(path, std::string(kHandOffMaxMessage + 1, 'a'), std::chrono::milliseconds(10),
                           std::chrono::milliseconds(10)));
}

}  // namespace vx::platform
