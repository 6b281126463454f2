// What a child wrote into a pipe, read by the parent to the end.
#pragma once

#include <unistd.h>

#include <string>

namespace vxtest {

// Everything readable from Fd until its writers closed it; Fd is closed afterwards.
inline std::string ReadToEndAndClose(int Fd) {
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(Fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  close(Fd);
  return text;
}

}  // namespace vxtest
