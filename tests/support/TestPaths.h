// Where the source tree and the build tree are, for tests that need fixtures or helper programs.
#pragma once

#include <filesystem>

namespace vxtest {

std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

}  // namespace vxtest
