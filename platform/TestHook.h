// A hook through which tests act between the steps of an operation of the platform layer.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace vx::platform {

// Set by a test (empty removes it) and called by the operation at each step, with the step's arguments.
template <typename... Args>
class TestHook {
 public:
  void Set(std::function<void(Args...)> call) {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = std::move(call);
  }

  // Called without the lock: operations on two threads may each wait in it for the other.
  void Run(Args... args) {
    std::function<void(Args...)> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call = call_;
    }
    if (call) {
      call(args...);
    }
  }

 private:
  std::mutex mutex_;
  std::function<void(Args...)> call_;
};

}  // namespace vx::platform
