// Replacing originals when writes fail or the process dies: in a forked child, a "Replace originals"
// batch of 20 photos runs under a file-size limit, or is killed at a random point; every original is
// then byte-identical or a complete JPEG with its EXIF block, and no final name holds a partial file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <sstream>

#include "imaging/buffer/BandRunner.h"
#include "tests/export/SaveTestSupport.h"
#include "tests/support/CpuBound.h"

namespace vxtest {
namespace {

class SaveFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    pristine = h.home.Home() / "pristine";
    photos = h.home.Home() / "photos";
    fs::create_directories(pristine);
    for (int i = 0; i < 4; ++i) {
      MakeCameraJpeg(pristine / ("base" + std::to_string(i) + ".jpg"), 200 + 120 * i, 150 + 90 * i, 1 + i, i + 3);
    }
    for (int i = 0; i < 20; ++i) {
      names.push_back("IMG_" + std::to_string(i) + ".JPG");
    }
    h.Options().SetReplaceOriginalImages(true);
    h.Options().SetConvertImages(false);
  }

  void Restore() {
    fs::remove_all(photos);
    fs::create_directories(photos);
    for (int i = 0; i < 20; ++i) {
      fs::copy_file(pristine / ("base" + std::to_string(i % 4) + ".jpg"), photos / names[i]);
    }
  }

  // The batch in a child; its exit status is the number of photos not saved. Before runs first in the
  // child (a limit to set).
  pid_t StartChild(const std::function<void()>& Before = {}) {
    std::vector<std::string> files;
    for (const std::string& n : names) {
      files.push_back((photos / n).string());
    }
    const pid_t pid = fork();
    if (pid == 0) {
      // Pool threads an earlier test started in this process did not come through the fork.
      vx::SetBandThreadsFailForTests(true);
      if (Before) {
        Before();
      }
      vx::platform::SetProcessorCountForTests(8);
      if (!h.engine->SaveFiles(files, std::string())) {
        _exit(100);
      }
      h.RunToEnd();
      const int failed = h.results.empty() ? 101 : h.results.back().Failed;
      h.engine->CancelAndWait();
      _exit(failed);
    }
    return pid;
  }

  // Every photo is its original or a complete upright JPEG with the camera's block; returns how many
  // were replaced. Temporary files are hidden, never under a photo's name.
  int CheckOriginals() {
    int replaced = 0;
    std::vector<std::string> changed;
    for (int i = 0; i < 20; ++i) {
      const std::string now = ReadFile(photos / names[i]);
      if (now == ReadFile(pristine / ("base" + std::to_string(i % 4) + ".jpg"))) {
        continue;
      }
      ++replaced;
      changed.push_back((photos / names[i]).string());
      std::string pnm;
      EXPECT_EQ(RunArgs({"/usr/bin/djpeg", "-pnm", "-outfile", "/dev/null", (photos / names[i]).string()}), 0)
          << names[i] << " is not a complete JPEG";
    }
    if (!changed.empty()) {
      std::vector<std::string> args{"/usr/bin/exiftool", "-T", "-n", "-FileName", "-Make", "-Orientation"};
      args.insert(args.end(), changed.begin(), changed.end());
      std::string out;
      RunArgs(args, &out);
      std::istringstream lines(out);
      std::string line;
      int seen = 0;
      while (std::getline(lines, line)) {
        ++seen;
        EXPECT_NE(line.find("\tNIKON\t1"), std::string::npos) << line;
      }
      EXPECT_EQ(seen, static_cast<int>(changed.size()));
    }
    for (const std::string& n : FolderNames(photos)) {
      EXPECT_TRUE(std::find(names.begin(), names.end(), n) != names.end() || n[0] == '.') << n;
    }
    return replaced;
  }

  SaveHarness h;
  fs::path pristine;
  fs::path photos;
  std::vector<std::string> names;
};

// Writes past the limit fail (EFBIG with the signal ignored): those photos stay as they were, the
// others are replaced, the failures are counted, and no temporary file is left.
TEST_F(SaveFaults, FileSizeLimitLeavesEachOriginalOrAWholeNewFile) {
  Restore();
  const pid_t pid = StartChild([] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{30000, 30000};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  int status = 0;
  ASSERT_EQ(vxtest::WaitChild(pid, &status), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const int failed = WEXITSTATUS(status);
  const int replaced = CheckOriginals();
  EXPECT_EQ(replaced + failed, 20);
  EXPECT_GT(failed, 0) << "the limit stopped nothing";
  EXPECT_GT(replaced, 0) << "the limit stopped everything";
  for (const std::string& n : FolderNames(photos)) {
    EXPECT_NE(n[0], '.') << "temporary file left: " << n;
  }
}

TEST_F(SaveFaults, KilledAtRandomPointsNeverLeavesAPartialPhoto) {
  // One whole run tells how long a batch takes, so the kills spread over all of it.
  Restore();
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  const pid_t first = StartChild();
  ASSERT_EQ(vxtest::WaitChild(first, &status), first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(CheckOriginals(), 20);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 random(20261212);
  std::uniform_int_distribution<int64_t> when(0, whole.count());
  int midway = 0;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Restore();
    const pid_t pid = StartChild();
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const int replaced = CheckOriginals();
    midway += replaced > 0 && replaced < 20 ? 1 : 0;
  }
  // How many kills landed inside the batch depends on the machine: told, not checked.
  std::printf("kills that left the batch half done: %d of 20\n", midway);
}

}  // namespace
}  // namespace vxtest
