// What a start hands on: the arguments as copied from the command line and the text built from them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/ProgramEntry.h"

namespace vx {

namespace {

std::vector<std::string> Args(std::vector<std::string> argv) {
  std::vector<char*> raw;
  for (auto& a : argv) {
    raw.push_back(a.data());
  }
  raw.push_back(nullptr);
  return ProgramArguments(static_cast<int>(argv.size()), raw.data());
}

}  // namespace

TEST(HandOffText, ArgumentsAndText) {
  std::string cwd = std::filesystem::current_path().string();
  struct Row {
    std::vector<std::string> argv;
    std::vector<std::string> args;
    std::string text;
  };
  const Row rows[] = {
      {{"Vantorix"}, {}, ""},
      {{"Vantorix", "drive", "/media/u/CARD"}, {"drive", "/media/u/CARD"}, "drive|/media/u/CARD"},
      {{"Vantorix", "camera", "My Cam", "x"}, {"camera", "My Cam", "x"}, "camera|My Cam"},
      {{"Vantorix", "setupuninstall"}, {"setupuninstall"}, "setupuninstall"},
      // Command words match case and all; anything else is a photo path made absolute.
      {{"Vantorix", "Drive", "e"}, {cwd + "/Drive", "e"}, cwd + "/Drive|e"},
      {{"Vantorix", "a/../b c.jpg"}, {cwd + "/b c.jpg"}, cwd + "/b c.jpg"},
      {{"Vantorix", "/abs/./p.jpg", "-style"}, {"/abs/p.jpg", "-style"}, "/abs/p.jpg|-style"},
      {{"Vantorix", "", "x"}, {"", "x"}, "|x"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = Args(row.argv);
    EXPECT_EQ(args, row.args) << row.text;
    EXPECT_EQ(HandOffText(args), row.text);
  }
}

}  // namespace vx
