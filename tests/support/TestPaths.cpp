// Source and build folders, handed to every test through the environment by CTest.
#include "tests/support/TestPaths.h"

#include <cstdlib>

namespace vxtest {

std::filesystem::path SourceDir() {
  const char* dir = std::getenv("VX_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

std::filesystem::path BinaryDir() {
  const char* dir = std::getenv("VX_BINARY_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

}  // namespace vxtest
