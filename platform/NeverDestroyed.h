// Process-wide state that outlives every static destructor: code that runs at exit (a settings object
// saved from a static destructor) still finds it whole.
#pragma once

#include <new>
#include <utility>

namespace vx::platform {

// Holds a T that is built on first use (as a function-local static) and never destroyed; the memory it
// owns stays reachable, so a leak check does not count it.
template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &Get(); }
  T& operator*() { return Get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace vx::platform
