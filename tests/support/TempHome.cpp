// Private HOME and XDG folders for tests, and a small argument-list process runner.
#include "tests/support/TempHome.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/CpuBound.h"

namespace vxtest {

namespace {

// Appends six X's to the prefix under the system temporary folder and lets mkdtemp replace them
// and create the folder, so every call gives a new, empty folder; a failure throws rather than
// handing back the unreplaced pattern.
std::filesystem::path MakeUniqueDir(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp rewrites its argument in place, so it needs a writable, NUL-terminated copy rather
  // than the string's own buffer.
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    throw std::runtime_error("mkdtemp failed");
  }
  return std::filesystem::path(buf.data());
}

// Each variable listed here is saved by the constructor and put back by the destructor, including
// TMPDIR, which only a test itself may change.
const char* const kVars[] = {"HOME",
                             "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME",
                             "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR",
                             "XDG_PICTURES_DIR",
                             "XDG_DESKTOP_DIR",
                             "TMPDIR"};

}  // namespace

TempHome::TempHome() : home_(MakeUniqueDir("vx-home-")) {
  for (const char* var : kVars) {
    const char* old = std::getenv(var);
    // An unset variable is kept as nullopt, so the destructor unsets it again instead of leaving
    // it set to an empty string.
    saved_[var] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::filesystem::create_directories(home_ / ".config");
  std::filesystem::create_directories(home_ / "runtime");
  // The XDG base-directory rules want the runtime folder private to its owner, so its mode is
  // replaced by 0700 outright.
  std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home_ / "runtime").c_str(), 1);
  unsetenv("XDG_PICTURES_DIR");
  unsetenv("XDG_DESKTOP_DIR");
}

TempHome::~TempHome() {
  for (const auto& [var, value] : saved_) {
    if (value) {
      setenv(var.c_str(), value->c_str(), 1);
    } else {
      unsetenv(var.c_str());
    }
  }
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(home_, ec);
}

TempDir::TempDir() : path_(MakeUniqueDir("vx-test-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

int RunTool(const std::initializer_list<std::string>& args, std::string* output, std::chrono::seconds cpu) {
  return RunTool(std::vector<std::string>(args), output, cpu);
}

int RunTool(const std::vector<std::string>& args, std::string* output, std::chrono::seconds cpu) {
  std::vector<char*> argv;
  // execvp takes non-const char pointers, so the arguments are copied into strings that stay alive
  // until the exec.
  std::vector<std::string> copy(args);
  for (auto& a : copy) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) {
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    // The tool's stdout goes into the pipe, and both original ends are closed in the child.
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    CapChildCpu(cpu);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Without closing the parent's write end, read would never see end of file.
  close(pipefd[1]);
  // The tool's own cap stops it when it runs away; a tool that blocks without end is met by the backstop.
  CpuBound bound(cpu + std::chrono::seconds(2), pid);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd ready{pipefd[0], POLLIN, 0};
    // Polls in 50 ms slices, so the backstop is checked even while the tool writes nothing.
    const int n = poll(&ready, 1, 50);
    if (n > 0) {
      const ssize_t got = read(pipefd[0], buf, sizeof buf);
      if (got > 0) {
        out.append(buf, static_cast<size_t>(got));
        continue;
      }
      // End of file or a real error ends the loop; EINTR goes round again.
      if (got == 0 || errno != EINTR) {
        break;
      }
    } else if (n < 0 && errno != EINTR) {
      break;
    }
    if (bound.Passed()) {
      std::fprintf(stderr, "%s stopped: %s\n", args.empty() ? "" : args[0].c_str(), bound.Why().c_str());
      kill(pid, SIGKILL);
      break;
    }
  }
  close(pipefd[0]);
  int status = 0;
  WaitChild(pid, &status, cpu + std::chrono::seconds(2));
  if (output) {
    *output = out;
  }
  // A tool ended by a signal, the SIGKILL above included, yields -1; an exec that failed yields
  // 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vxtest
