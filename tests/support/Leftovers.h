// Temporary files as a killed save, import and turn leave them in a folder: child processes make them
// with our own code, holding them as that code does, and are killed with SIGKILL mid-work. They use the
// named form (a file system without nameless files; with those a killed process leaves nothing). One more
// child stays alive holding its own, and a user's files that only look like ours sit beside them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/OwnTemporaries.h"
#include "tests/support/CpuBound.h"
#include "tests/support/TempHome.h"

namespace vxtest {

class Leftovers {
 public:
  // A user's files whose names look like ours, and the names older versions of ours used: never removed.
  static std::vector<std::string> LookAlikes() {
    return {// a user's own
            ".notes.txt.vx-before", ".album.vx-backup", ".photo.jpg.vx-abc123", ".vx-save-deadbeef.my-notes",
            ".vx-check-backup",
            // older forms of ours, left alone
            ".vx-save-0123abcd.jpg", ".IMG_0001.jpg.vx-Ab12Cd", ".IMG_0001.JPG.vx-0123abcd.part",
            ".vx-download-Ab12Cd", ".vx-check-000000",
            // near misses of ours
            ".vx-0123456789abcdef.tmp.bak", ".vx-0123456789ABCDEF.tmp", ".vx-0123456789abcde.tmp",
            "vx-0123456789abcdef.tmp", ".vx-0123456789abcdef.jpg"};
  }

  // Makes in Folder what a save, a card import and a turn of a killed process leave, and one set
  // held by a live process. Folder must hold "IMG_0001.jpg" (the turned photo) already.
  explicit Leftovers(const std::filesystem::path& folder) : folder_(folder) {
    for (const std::string& n : LookAlikes()) {
      WriteFile(folder / n, "not ours");
    }
    dead_ = Run(folder, /*live=*/false);
    live_ = Run(folder, /*live=*/true);
  }
  ~Leftovers() {
    if (livePid_ > 0) {
      kill(livePid_, SIGKILL);
      waitpid(livePid_, nullptr, 0);
    }
  }

  // What the killed children left (a save's file, a copy's, a turn's).
  const std::vector<std::string>& Dead() const { return dead_; }
  // What the live child holds.
  const std::vector<std::string>& Live() const { return live_; }

  // The folder after a run: the dead are gone, the live and the look-alikes stay.
  void ExpectSwept() const {
    for (const std::string& n : dead_) {
      EXPECT_FALSE(std::filesystem::exists(folder_ / n)) << n << " was left";
    }
    for (const std::string& n : live_) {
      EXPECT_TRUE(std::filesystem::exists(folder_ / n)) << n << " is held by a live process";
    }
    for (const std::string& n : LookAlikes()) {
      EXPECT_EQ(ReadFile(folder_ / n), "not ours") << n;
    }
  }

 private:
  // A child makes the files with our code and tells their names, one a line, then "ready"; it then
  // waits to be killed.
  std::vector<std::string> Run(const std::filesystem::path& folder, bool live) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      FILE* out = fdopen(fds[1], "w");
      const std::string tag = live ? "live" : "dead";
      vx::platform::ForceNamedTemporariesForTests(true);
      std::set<std::string> known;
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        known.insert(e.path().filename().string());
      }
      auto tell = [&](const std::filesystem::path& p) {
        known.insert(p.filename().string());
        std::fprintf(out, "%s\n", p.filename().c_str());
      };
      // A save into the folder: its file before it takes a name.
      vx::platform::OwnTemporaryFile save(folder, 0666);
      (void)!write(save.Handle(), "\xFF\xD8\xFF", 3);
      tell(save.HiddenPath());
      // A turn of the photo: the writer's file beside it.
      vx::platform::AtomicFileWriter turn(folder / "IMG_0001.jpg");
      (void)!write(turn.Handle(), "\xFF\xD8\xFF", 3);
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        if (known.count(e.path().filename().string()) == 0) {
          tell(e.path());
        }
      }
      // A card import: the copy stops after its first chunk, its file half written.
      const std::filesystem::path card = folder.parent_path() / ("card-" + tag);
      const std::string photo = live ? "IMG_0010.JPG" : "IMG_0009.JPG";
      std::filesystem::create_directories(card);
      WriteFile(card / photo, std::string(1 << 16, 'c'));
      vx::platform::TCopyOptions options;
      options.ChunkSize = 4096;
      options.Progress = [&](uint64_t, uint64_t) {
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
          if (known.count(e.path().filename().string()) == 0) {
            tell(e.path());
          }
        }
        std::fprintf(out, "ready\n");
        std::fflush(out);
        for (;;) {
          pause();
        }
      };
      vx::platform::CopyFileDurably(card / photo, folder / photo, options);
      _exit(1);
    }
    close(fds[1]);
    std::vector<std::string> names;
    bool ready = false;
    CpuBound bound(kChildCpu, pid);
    for (std::string n; ReadLine(fds[0], n, bound);) {
      if (n == "ready") {
        ready = true;
        break;
      }
      names.push_back(n);
    }
    close(fds[0]);
    EXPECT_TRUE(ready) << "the child did not get through its work";
    EXPECT_EQ(names.size(), 3u);
    for (const std::string& n : names) {
      EXPECT_TRUE(vx::platform::IsOwnTemporaryName(n)) << n;
      EXPECT_TRUE(std::filesystem::exists(folder / n)) << n;
    }
    if (live) {
      livePid_ = pid;
    } else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return names;
  }

  std::filesystem::path folder_;
  std::vector<std::string> dead_;
  std::vector<std::string> live_;
  pid_t livePid_ = -1;
};

}  // namespace vxtest
