// Sending side of the hand-off: plain sockets, so a second start needs no GUI library at all.
#include "platform/HandOff.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/SingleInstance.h"
#include "platform/UniqueFd.h"

namespace vx::platform {

namespace {

// Callers may pass no error string; the failure is then reported only through the false return.
void SetError(std::string* error, const std::string& text) {
  if (error) {
    *error = text;
  }
}

// Loops because a stream send may take only part of the buffer. MSG_NOSIGNAL makes a peer that has
// already closed show up as an error here instead of raising SIGPIPE. A zero or negative result
// other than EINTR ends the write as a failure.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// For the name "viewer" this gives "<folder>/viewer.socket".
std::optional<std::filesystem::path> HandOffSocketPath(const std::string& name) {
  auto folder = PrivateRuntimeFolder();
  if (!folder) {
    return std::nullopt;
  }
  return *folder / (name + ".socket");
}

bool SendHandOff(const std::filesystem::path& socketPath, const std::string& text,
                 std::chrono::milliseconds connectFor, std::chrono::milliseconds replyWithin,
                 std::string* error) {
  if (text.size() > kHandOffMaxMessage) {
    SetError(error, "message too long");
    return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& path = socketPath.native();
  // sun_path must also hold the terminating NUL, which the memcpy below copies (size + 1), so a
  // path exactly as long as the field is refused.
  if (path.size() >= sizeof addr.sun_path) {
    SetError(error, "socket path too long: " + path);
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  // The deadline covers every connect attempt, with a 50 ms pause between attempts. Each attempt
  // gets a fresh socket, because the failed one is closed.
  auto deadline = std::chrono::steady_clock::now() + connectFor;
  int sock = -1;
  for (;;) {
    sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
      SetError(error, std::string("socket: ") + std::strerror(errno));
      return false;
    }
    if (connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      break;
    }
    int err = errno;
    close(sock);
    sock = -1;
    // The running instance holds the lock before it listens: a missing or not yet accepting socket
    // is worth waiting for; anything else is not.
    bool transient = err == ENOENT || err == ECONNREFUSED || err == EAGAIN || err == EINTR;
    if (!transient || std::chrono::steady_clock::now() >= deadline) {
      SetError(error, "cannot connect to " + path + ": " + std::strerror(err));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // From here on the socket is closed on every return.
  UniqueFd guard(sock);

  // The size fits in 32 bits because it was checked against kHandOffMaxMessage above. For example,
  // 300 (0x12C) is sent as the bytes 2C 01 00 00, low byte first.
  uint32_t size = static_cast<uint32_t>(text.size());
  char header[4] = {static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                    static_cast<char>((size >> 16) & 0xFF), static_cast<char>((size >> 24) & 0xFF)};
  if (!WriteAll(sock, header, sizeof header) || !WriteAll(sock, text.data(), text.size())) {
    SetError(error, std::string("send: ") + std::strerror(errno));
    return false;
  }

  // The remaining time is recomputed on each pass, so a poll or recv cut short by EINTR does not
  // extend the wait.
  auto replyDeadline = std::chrono::steady_clock::now() + replyWithin;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(replyDeadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      SetError(error, "no reply");
      return false;
    }
    pollfd pfd{sock, POLLIN, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc <= 0) {
      SetError(error, "no reply");
      return false;
    }
    // The 0xFF start value differs from kHandOffReply, so a closed connection (n == 0) falls
    // through to the refusal below.
    unsigned char reply = 0xFF;
    ssize_t n = recv(sock, &reply, 1, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 1 && reply == kHandOffReply) {
      return true;
    }
    SetError(error, "refused by the running instance");
    return false;
  }
}

}  // namespace vx::platform
