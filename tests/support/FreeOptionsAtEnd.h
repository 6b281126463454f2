// Frees the process's one settings object when a test ends, so the next test in the same process
// builds its own from its own HOME instead of inheriting switches and folders from this one.
#pragma once

#include "app/core/OptionsUnit.h"

namespace vxtest {

// Declare it right after the test's TempHome: it must run before that HOME is removed, so the
// final save lands in a folder that still exists.
class FreeOptionsAtEnd {
 public:
  FreeOptionsAtEnd() = default;
  ~FreeOptionsAtEnd() {
    if (vx::TOptions::Exists()) {
      vx::TOptions::FreeOptions();
    }
  }
  FreeOptionsAtEnd(const FreeOptionsAtEnd&) = delete;
  FreeOptionsAtEnd& operator=(const FreeOptionsAtEnd&) = delete;
};

}  // namespace vxtest
