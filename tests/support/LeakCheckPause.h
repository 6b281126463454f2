// The camera library's plug-ins allocate and are unloaded before the leak check, so their blocks show up
// without a name to suppress them by: tests that drive the real library pause the check meanwhile.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VX_TEST_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_TEST_HAS_LSAN 1
#endif
#endif

#ifdef VX_TEST_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace vxtest {

class LeakCheckPause {
 public:
#ifdef VX_TEST_HAS_LSAN
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#else
  LeakCheckPause() {}
#endif
  LeakCheckPause(const LeakCheckPause&) = delete;
  LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

}  // namespace vxtest
