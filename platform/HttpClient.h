// Blocking HTTP(S) GET for worker threads: redirects followed, time-out, response-size cap, abort flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace vx::platform {

struct HttpOptions {
  std::chrono::milliseconds Timeout{20000};  // whole request, connection included
  std::chrono::milliseconds ConnectTimeout{10000};
  size_t MaxBytes = 1 << 20;                 // a longer body fails the request
  const std::atomic<bool>* Abort = nullptr;  // polled while the transfer runs
};

struct HttpResult {
  bool Ok = false;  // transfer complete and status 2xx
  long Status = 0;  // 0 when no response arrived
  std::string Body;
  std::string Error;
};

// Only http and https are spoken, also after a redirect; https checks the peer's certificate and
// name. Never throws.
HttpResult HttpGet(const std::string& url, const HttpOptions& options = {});

}  // namespace vx::platform
