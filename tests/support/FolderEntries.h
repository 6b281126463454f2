// For the file tests: what a folder holds, and bytes written through a descriptor the code under test
// handed out.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

namespace vxtest {

// How many entries Dir holds, hidden ones included.
inline long Entries(const std::filesystem::path& Dir) {
  return std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator{});
}

// Writes all of Text to Fd, or fails the test.
inline void Put(int Fd, const std::string& Text) {
  ASSERT_EQ(write(Fd, Text.data(), Text.size()), static_cast<ssize_t>(Text.size()));
}

}  // namespace vxtest
