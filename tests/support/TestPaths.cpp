// Source and build folders, fixed when the tests are built; the environment may point elsewhere.
#include "tests/support/TestPaths.h"

#include <cstdlib>

namespace vxtest {

std::filesystem::path SourceDir() {
  const char* dir = std::getenv("VX_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(VX_SOURCE_DIR);
}

std::filesystem::path BinaryDir() {
  const char* dir = std::getenv("VX_BINARY_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(VX_BINARY_DIR);
}

}  // namespace vxtest
