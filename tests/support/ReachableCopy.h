// Copies of built files that another user can run: the build tree may sit where only its owner gets in
// (a clone under /root, mode 700), so a test that starts a program as another user starts a copy.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/CpuBound.h"
#include "tests/support/TempHome.h"

namespace vxtest {

class ReachableCopy {
 public:
  // Copies Files (those that exist; the first must) into a fresh folder under the system temporary
  // folder, opened to everyone. The sanitizers' suppression files named in their options are copied too,
  // and InChild points the options at the copies: a sanitizer that cannot read its file ends the program.
  explicit ReachableCopy(const std::vector<std::filesystem::path>& files) {
    namespace fs = std::filesystem;
    fs::permissions(dir_.Path(), static_cast<fs::perms>(0755), fs::perm_options::replace);
    for (const fs::path& file : files) {
      if (fs::exists(file)) {
        fs::copy_file(file, dir_.Path() / file.filename());
        fs::permissions(dir_.Path() / file.filename(), fs::perms::group_read | fs::perms::others_read,
                        fs::perm_options::add);
      }
    }
    if (!files.empty()) {
      program_ = dir_.Path() / files.front().filename();
      std::error_code ec;
      fs::permissions(program_, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add, ec);
    }
    for (const char* var : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const char* value = std::getenv(var);
      if (value) {
        std::string options = value;
        RedirectSuppressions(var, options);
        options_.push_back(std::string(var) + "=" + options);
      }
    }
  }

  const std::filesystem::path& Folder() const { return dir_.Path(); }
  // The copy of the first file given.
  const std::filesystem::path& Program() const { return program_; }

  // In the child, before it starts the copy.
  void InChild() {
    for (std::string& option : options_) {
      putenv(option.data());
    }
  }

  // Whether user Uid can run the copy (a temporary folder set to one out of that user's reach cannot
  // serve); the test skips, saying why, when it cannot.
  bool RunnableBy(uid_t uid) const {
    pid_t pid = fork();
    if (pid == 0) {
      bool dropped = setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
      _exit(dropped && access(program_.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    WaitChild(pid, &status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  void RedirectSuppressions(const std::string& var, std::string& options) {
    const std::string key = "suppressions=";
    for (size_t at = options.find(key); at != std::string::npos; at = options.find(key, at + 1)) {
      size_t begin = at + key.size();
      size_t end = options.find_first_of(": ,", begin);
      std::filesystem::path source = options.substr(begin, end == std::string::npos ? end : end - begin);
      std::filesystem::path copy = dir_.Path() / (var + "-" + std::to_string(copies_++) + ".supp");
      std::error_code ec;
      if (!std::filesystem::copy_file(source, copy, ec)) {
        continue;
      }
      std::filesystem::permissions(copy, std::filesystem::perms::others_read,
                                   std::filesystem::perm_options::add);
      options.replace(begin, end == std::string::npos ? std::string::npos : end - begin, copy.string());
    }
  }

  TempDir dir_;
  std::filesystem::path program_;
  std::vector<std::string> options_;
  int copies_ = 0;
};

}  // namespace vxtest
