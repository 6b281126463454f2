// Photos a task left as they were, and the one way the user is told of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vx {

// A photo the task left where and as it was, and why.
struct TFileFailure {
  std::filesystem::path File;
  std::string Reason;
};

// How many photos a message names one by one; a box taller than this would leave the screen.
inline constexpr size_t kNamedFailures = 15;

// Header, then one line "<name>: <reason>." per photo (its name alone when the header gave the reason),
// the first kNamedFailures of them, and "and N more." for the rest. Empty when there are none.
std::string FileFailuresMessage(const std::string& Header, const std::vector<TFileFailure>& Failures);

}  // namespace vx
