// The hand-off listener: whole messages only, from this user only, reply before the text is obeyed.
#include "platform/gui/HandOffServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/HandOff.h"
#include "tests/support/EventWait.h"
#include "tests/support/OwnApplication.h"
#include "tests/support/TempHome.h"

namespace vx::platform {

namespace fs = std::filesystem;

namespace {

class HandOffServerTest : public ::testing::Test {
 protected:
  HandOffServerTest() {
    path_ = dir_.Path() / "h.socket";
    QString error;
    EXPECT_TRUE(server_.Listen(path_, &error)) << error.toStdString();
    QObject::connect(&server_, &HandOffServer::Received,
                     [this](const QByteArray& t) { received_.push_back(t.toStdString()); });
  }

  // Runs the event loop until Done is true, under the bounds of vxtest::WaitFor: the server's work is
  // this process's, a peer's time-out the server's own clock.
  void Spin(const std::function<bool()>& done) { vxtest::WaitFor(done); }

  // Runs a child process that sends Text as user Uid (the caller's own when negative); returns
  // whether the child got the reply.
  bool SendFromChild(const std::string& text, int uid) {
    pid_t pid = fork();
    if (pid == 0) {
      if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)) {
        _exit(3);
      }
      _exit(SendHandOff(path_, text, std::chrono::seconds(60), std::chrono::seconds(60)) ? 0 : 1);
    }
    int status = -1;
    bool ended = false;
    Spin([&] { return ended = waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not change user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  vxtest::OwnApplication<QCoreApplication> app_;
  vxtest::TempDir dir_;
  fs::path path_;
  HandOffServer server_;
  std::vector<std::string> received_;
};

// Connects and writes raw bytes; returns the reply byte or -1 when the server closed without one.
int RawExchange(const fs::path& path, const std::string& bytes, std::atomic<bool>* done) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int result = -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    unsigned char c;
    if (recv(fd, &c, 1, 0) == 1) {
      result = c;
    }
  }
  close(fd);
  *done = true;
  return result;
}

}  // namespace

TEST_F(HandOffServerTest, DeliversTextsExactlyAfterReplying) {
  const std::vector<std::string> texts = {"drive|/media/card one", "", std::string("caf\xc3\xa9|x|y"),
                                          std::string(kHandOffMaxMessage, 'p')};
  for (const std::string& text : texts) {
    std::atomic<bool> sent{false}, ok{false};
    std::thread client([&] {
      ok = SendHandOff(path_, text, std::chrono::seconds(60), std::chrono::seconds(60));
      sent = true;
    });
    size_t before = received_.size();
    Spin([&] { return sent && received_.size() > before; });
    client.join();
    EXPECT_TRUE(ok);
    ASSERT_EQ(received_.size(), before + 1);
    EXPECT_EQ(received_.back(), text);
  }
}

TEST_F(HandOffServerTest, DropsOversizedMalformedAndSlowPeers) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const uint32_t big = kHandOffMaxMessage + 1;
  std::string tooLong = {static_cast<char>(big & 0xFF), static_cast<char>((big >> 8) & 0xFF),
                         static_cast<char>((big >> 16) & 0xFF), static_cast<char>(big >> 24)};
  const Case cases[] = {
      {"length over the cap", tooLong},
      {"more bytes than announced", std::string("\x01\0\0\0ab", 6)},
      {"stops half-way (time-out)", std::string("\x05\0\0\0ab", 6)},
  };
  for (const Case& c : cases) {
    std::atomic<bool> done{false};
    int reply = 0;
    std::thread client([&] { reply = RawExchange(path_, c.bytes, &done); });
    Spin([&] { return done.load(); });
    client.join();
    EXPECT_EQ(reply, -1) << c.what;
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(received_.empty());
}

TEST_F(HandOffServerTest, RefusesAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a client under another user id";
  }
  // Open the folder and the socket to everybody, so only the peer check stands in the way.
  chmod(dir_.Path().c_str(), 0755);
  chmod(path_.c_str(), 0777);
  EXPECT_FALSE(SendFromChild("setupuninstall", 65534));
  EXPECT_EQ(server_.RefusedPeers(), 1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(received_.empty());
  // The same child code under our own id gets through.
  EXPECT_TRUE(SendFromChild("camera|Cam", -1));
  Spin([&] { return !received_.empty(); });
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], "camera|Cam");
}

TEST_F(HandOffServerTest, ReplacesASocketLeftByADeadInstance) {
  server_.Close();
  EXPECT_FALSE(fs::exists(path_));
  // A bound socket whose process is gone: the file stays and nobody accepts.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  ASSERT_TRUE(fs::exists(path_));
  HandOffServer fresh;
  ASSERT_TRUE(fresh.Listen(path_));
  std::string got;
  QObject::connect(&fresh, &HandOffServer::Received, [&](const QByteArray& t) { got = t.toStdString(); });
  std::atomic<bool> sent{false};
  std::thread client([&] {
    SendHandOff(path_, "hello", std::chrono::seconds(60), std::chrono::seconds(60));
    sent = true;
  });
  Spin([&] { return sent && !got.empty(); });
  client.join();
  EXPECT_EQ(got, "hello");
}

}  // namespace vx::platform
