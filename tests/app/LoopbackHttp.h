// A tiny HTTP/1.0 server on 127.0.0.1 for tests: fixed answers per path, counts the requests, and can
// hold a request without answering until it is stopped.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxtest {

class LoopbackHttp {
 public:
  // Canned reply for one path. With the defaults it is a 200 with an empty body and no extra
  // headers; Hang keeps the connection open without replying until the server is destroyed.
  struct Answer {
    Answer(int status = 200, std::string body = {}, bool hang = false, std::string headers = {})
        : Status(status), Body(std::move(body)), Hang(hang), Headers(std::move(headers)) {}
    int Status;
    std::string Body;
    bool Hang;            // read the request, never answer
    std::string Headers;  // extra header lines, each ending in "\r\n"
  };

  // Binding port 0 lets the kernel pick a free loopback port, and getsockname reads that choice
  // back into port_. The accept thread starts last, so Base() is usable as soon as the constructor
  // returns.
  LoopbackHttp() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  // stop_ is raised first so Run and every Serve leave their poll or sleep loops within a few tens
  // of milliseconds. Run is joined before clients_, so no client thread is appended while they are
  // being joined.
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    for (std::thread& t : clients_) {
      t.join();
    }
    close(fd_);
  }

  // "http://127.0.0.1:PORT/"
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  void Set(const std::string& path, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[path] = std::move(answer);
  }

  int Hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_[path];
  }

  // A port on which nothing listens.
  static std::string RefusingBase() {
    // Binds a free port and closes it without listening, so a connect to the returned address is
    // refused unless some other socket takes that port in between.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  }

 private:
  // Polls in 20 ms steps so stop_ is seen promptly. Only this thread appends to clients_ until the
  // destructor has joined it.
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) {
        continue;
      }
      int c = accept(fd_, nullptr, nullptr);
      if (c >= 0) {
        clients_.emplace_back([this, c] { Serve(c); });
      }
    }
  }

  void Serve(int c) {
    std::string request;
    char buf[2048];
    // Reads until the blank line that ends the headers, the peer closes, or stop_ is set; any body
    // is never read.
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) {
        continue;
      }
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) {
        break;
      }
      request.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    // For "GET /a/b HTTP/1.0", sp is 3 and sp2 is 8, so substr(5, 3) gives "a/b". The leading
    // slash is dropped, so paths given to Set and Hits carry none.
    size_t sp = request.find(' ');
    if (sp != std::string::npos) {
      size_t sp2 = request.find(' ', sp + 1);
      path = request.substr(sp + 2, sp2 - sp - 2);
    }
    Answer answer{404, "missing", false, ""};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The hit is counted before the lookup, so paths with no answer set are counted too and get
      // the 404 "missing" reply.
      ++hits_[path];
      if (auto it = answers_.find(path); it != answers_.end()) {
        answer = it->second;
      }
    }
    if (answer.Hang) {
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else {
      // The reason phrase is always "X". Content-Length comes from the body, and the extra headers
      // go just before the blank line.
      std::string head = "HTTP/1.0 " + std::to_string(answer.Status) + " X\r\nContent-Type: text/html\r\n" +
                         "Content-Length: " + std::to_string(answer.Body.size()) +
                         "\r\nConnection: close\r\n" + answer.Headers + "\r\n";
      std::string all = head + answer.Body;
      (void)!send(c, all.data(), all.size(), MSG_NOSIGNAL);
    }
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> clients_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
};

}  // namespace vxtest
