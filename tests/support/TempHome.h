// Gives each test a private HOME and XDG folders, removed again when the test ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/CpuBound.h"

namespace vxtest {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& Home() const { return home_; }
  std::filesystem::path ConfigDir() const { return home_ / ".config"; }
  std::filesystem::path PicturesDir() const { return home_ / "Pictures"; }
  std::filesystem::path DesktopDir() const { return home_ / "Desktop"; }

 private:
  std::filesystem::path home_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh empty folder under the system temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whole-file helpers for checking what a program wrote.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

// Runs a command given as an argument list (no shell); returns its exit status (-1 when a signal ended
// it) and fills Output with what it wrote to stdout. The command may spend Cpu of processor time; one
// that blocks without end is stopped at the wall backstop (tests/support/CpuBound.h).
int RunTool(const std::vector<std::string>& args, std::string* output = nullptr,
            std::chrono::seconds cpu = kChildCpu);
int RunTool(const std::initializer_list<std::string>& args, std::string* output = nullptr,
            std::chrono::seconds cpu = kChildCpu);

}  // namespace vxtest
