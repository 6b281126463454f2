// The message naming the photos a task left as they were.
#include "app/core/FileFailures.h"

namespace vx {

std::string FileFailuresMessage(const std::string& Header, const std::vector<TFileFailure>& Failures) {
  if (Failures.empty()) {
    return {};
  }
  std::string text = Header;
  for (size_t i = 0; i < Failures.size() && i < kNamedFailures; ++i) {
    text += "\n" + Failures[i].File.filename().string();
    if (!Failures[i].Reason.empty()) {
      text += ": " + Failures[i].Reason + ".";
    }
  }
  if (Failures.size() > kNamedFailures) {
    text += "\nand " + std::to_string(Failures.size() - kNamedFailures) + " more.";
  }
  return text;
}

}  // namespace vx
