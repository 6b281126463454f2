// The engine's batches: parts per processor, integer progress steps, one end per batch, the end
// message, refusals while a batch still runs, and cancelling.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "imaging/buffer/BandRunner.h"
#include "tests/export/SaveTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/NormalUser.h"

namespace vxtest {
namespace {

using vx::TSaveEngine;

TEST(SaveEngineSplit, PartsPerProcessorInListOrder) {
  struct Case {
    int files;
    int processors;
    std::vector<std::pair<int, int>> parts;
  };
  const std::vector<Case> table = {
      {10, 4, {{0, 2}, {2, 2}, {4, 2}, {6, 4}}},
      {8, 4, {{0, 2}, {2, 2}, {4, 2}, {6, 2}}},
      {3, 4, {{0, 1}, {1, 1}, {2, 1}}},
      {1, 4, {{0, 1}}},
      {0, 4, {}},
      {5, 0, {{0, 5}}},  // a processor count read as 0 counts as one
  };
  for (const Case& c : table) {
    EXPECT_EQ(TSaveEngine::SplitParts(c.files, c.processors), c.parts) << c.files << " on " << c.processors;
  }
}

TEST(SaveEngineSplit, PercentOfFiveStepsAFileInWholeNumbersHalvesToEven) {
  EXPECT_EQ(TSaveEngine::ProgressPercent(0, 3), 0);
  EXPECT_EQ(TSaveEngine::ProgressPercent(1, 8), 2);     // 2.5
  EXPECT_EQ(TSaveEngine::ProgressPercent(3, 8), 8);     // 7.5
  EXPECT_EQ(TSaveEngine::ProgressPercent(15, 3), 100);  // exactly the end, whatever the count
  EXPECT_EQ(TSaveEngine::ProgressPercent(4999, 1000), 100);
  EXPECT_EQ(TSaveEngine::ProgressPercent(4989, 1000), 100);  // 99.78
  EXPECT_EQ(TSaveEngine::ProgressPercent(4974, 1000), 99);
}

class SaveEngine : public ::testing::Test {
 protected:
  void SetUp() override { vx::platform::SetProcessorCountForTests(4); }
  void TearDown() override { vx::platform::SetProcessorCountForTests(std::nullopt); }

  // Count small photos in a source folder, the save folder beside it.
  std::vector<std::string> Photos(int Count) {
    const fs::path src = h.home.Home() / "src";
    fs::create_directories(src);
    std::vector<std::string> names;
    for (int i = 0; i < Count; ++i) {
      const fs::path p = src / ("IMG_" + std::to_string(i) + ".png");
      EXPECT_EQ(RunArgs({"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", p.string()}), 0);
      names.push_back(p.string());
    }
    h.Options().SetSaveImagesFolder((h.home.Home() / "out").string());
    h.Options().SetConvertImages(true);
    h.Options().SetSavingFormat(vx::ifPNG);
    return names;
  }

  SaveHarness h;
};

// Every batch of the split table saves every photo, moves the gauge only forward below 100 and ends
// the frame's task once, after its last thread; an empty batch ends at once.
TEST_F(SaveEngine, EveryBatchEndsOnceAfterItsLastThread) {
  for (int files : {10, 8, 3, 1, 0}) {
    SCOPED_TRACE(std::to_string(files) + " files");
    fs::remove_all(h.home.Home() / "out");
    const auto photos = Photos(files);
    h.gauges.clear();
    h.ends = 0;
    ASSERT_TRUE(h.engine->SaveFiles(photos, std::string()));
    h.RunToEnd();
    EXPECT_EQ(h.ends, 1);
    EXPECT_EQ(h.endType, vx::ptSaveFiles);
    EXPECT_FALSE(h.threadsRunningAtEnd);
    EXPECT_EQ(*h.frame.Progress(), 100);
    EXPECT_TRUE(std::is_sorted(h.gauges.begin(), h.gauges.end()));
    for (int g : h.gauges) {
      EXPECT_LT(g, 100);
    }
    ASSERT_FALSE(h.results.empty());
    EXPECT_EQ(h.results.back().Files, files);
    EXPECT_EQ(h.results.back().Failed, 0);
    EXPECT_EQ(vx::SaveBatchMessage(h.results.back()), "");
    for (int i = 0; i < files; ++i) {
      EXPECT_TRUE(fs::exists(h.home.Home() / "out" / ("IMG_" + std::to_string(i) + ".png"))) << i;
    }
  }
}

// A corrupt photo in the middle costs one step; the others are saved and the end names each photo not
// saved, in the batch's order whichever thread met it first.
TEST_F(SaveEngine, FailedPhotosAreCountedAndTold) {
  auto photos = Photos(5);
  WriteFile(photos[2], "not a picture");
  WriteFile(photos[4], std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_TRUE(h.engine->SaveFiles(photos, std::string()));
  h.RunToEnd();
  // Three photos of five steps and two of one: 17 of 25 steps before the end.
  ASSERT_FALSE(h.gauges.empty());
  EXPECT_EQ(h.gauges.back(), 68);
  EXPECT_EQ(h.gauges.size(), 18u) << "the start and one report a step";
  ASSERT_EQ(h.results.size(), 1u);
  EXPECT_EQ(h.results[0].Failed, 2);
  EXPECT_EQ(vx::SaveBatchMessage(h.results[0]),
            "2 photos were not saved: the file could not be read.\nIMG_2.png\nIMG_4.png");
  EXPECT_TRUE(fs::exists(h.home.Home() / "out/IMG_3.png"));
  EXPECT_FALSE(fs::exists(h.home.Home() / "out/IMG_2.png"));
}

// A save folder the user may not write into: every photo fails, and the end names each of them, in the
// batch's order, under the system's reason. Root writes anywhere, so the batch runs in a child as another
// user then.
TEST_F(SaveEngine, ReadOnlyFolderNamesEveryPhotoAndWhy) {
  const auto photos = Photos(6);
  const fs::path out = h.home.Home() / "out";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(h.home.Home(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(
      h.home.Home() / "src",
      fs::perms::group_exec | fs::perms::others_exec | fs::perms::group_read | fs::perms::others_read,
      fs::perm_options::add);
  const std::string told = RunAsNormalUser([&]() -> std::string {
    if (!h.engine->SaveFiles(photos, std::string())) {
      return "(the batch did not start)";
    }
    h.RunToEnd();
    const std::string text = h.results.empty() ? std::string() : vx::SaveBatchMessage(h.results.back());
    h.engine->CancelAndWait();
    return text;
  });
  EXPECT_EQ(told,
            "6 photos were not saved: Permission denied.\n"
            "IMG_0.png\nIMG_1.png\nIMG_2.png\nIMG_3.png\nIMG_4.png\nIMG_5.png");
  EXPECT_TRUE(fs::is_empty(out));
}

// A process that runs out of descriptors (its limit reached with 0 to 11 of them left free, each in a child,
// so that the save fails at each of its opens in turn, the duplicate of its temporary file's included): the
// end message names the photo under the system's reason, never a descriptor's /proc name.
TEST_F(SaveEngine, RunningOutOfDescriptorsNamesThePhoto) {
  const auto photos = Photos(1);
  std::vector<std::string> told;
  for (int free = 0; free < 12; ++free) {
    const ChildRun run = RunInChild([&]() -> std::string {
      // Pool threads an earlier test started in this process did not come through the fork.
      vx::SetBandThreadsFailForTests(true);
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        _exit(2);
      }
      std::vector<int> filler;
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        filler.push_back(fd);
      }
      for (int i = 0; i < free && !filler.empty(); ++i) {
        close(filler.back());
        filler.pop_back();
      }
      std::string text = "(not started)";
      if (h.engine->SaveFiles(photos, std::string())) {
        h.RunToEnd();
        text = h.results.empty() ? std::string() : vx::SaveBatchMessage(h.results.back());
        h.engine->CancelAndWait();
      }
      return text;
    });
    ASSERT_TRUE(run.ExitedWith(0)) << free << " left free: " << run.Told();
    told.push_back(run.Text);
  }
  int outOfDescriptors = 0;
  for (size_t free = 0; free < told.size(); ++free) {
    SCOPED_TRACE(std::to_string(free) + " left free: " + told[free]);
    EXPECT_EQ(told[free].find("/proc/"), std::string::npos);
    if (told[free].find("Too many open files") != std::string::npos) {
      ++outOfDescriptors;
      EXPECT_EQ(told[free], "1 photo was not saved: Too many open files.\nIMG_0.png");
    }
  }
  EXPECT_GT(outOfDescriptors, 0);
  EXPECT_TRUE(told.back().empty()) << "with enough descriptors the photo is saved: " << told.back();
}

// A save folder that cannot be made (a file stands in its way) ends the batch at once with the
// browser's message, and nothing is written.
TEST_F(SaveEngine, SaveFolderThatCannotBeMadeEndsWithItsMessage) {
  const auto photos = Photos(3);
  WriteFile(h.home.Home() / "blocker", "x");
  h.Options().SetSaveImagesFolder((h.home.Home() / "blocker/out").string());
  ASSERT_TRUE(h.engine->SaveFiles(photos, std::string()));
  h.RunToEnd();
  EXPECT_EQ(h.ends, 1);
  ASSERT_EQ(h.results.size(), 1u);
  EXPECT_TRUE(h.results[0].FolderError);
  EXPECT_EQ(vx::SaveBatchMessage(h.results[0]), "Cant create folder with such name!");
}

// The settings are read when the batch starts: changing them while it runs changes nothing of it.
// A second batch is refused until the last thread of the first has ended, even after a cancel.
TEST_F(SaveEngine, SettingsSnapshotAndNoSecondBatchWhileThreadsRun) {
  const auto photos = Photos(6);
  ASSERT_TRUE(h.engine->SaveFiles(photos, std::string()));
  h.Options().SetSavingFormat(vx::ifGif);
  h.Options().SetSaveImagesFolder((h.home.Home() / "elsewhere").string());
  h.frame.Cancel();
  EXPECT_TRUE(h.engine->Running());
  EXPECT_FALSE(h.engine->SaveFiles(photos, std::string()));
  h.RunToEnd();
  EXPECT_EQ(h.ends, 1);
  EXPECT_TRUE(h.endCancelled);
  EXPECT_FALSE(fs::exists(h.home.Home() / "elsewhere"));
  for (const auto& name : FolderNames(h.home.Home() / "out")) {
    EXPECT_EQ(fs::path(name).extension(), ".png") << name;
  }
  EXPECT_TRUE(h.engine->SaveFiles(photos, std::string()));
  h.RunToEnd();
  EXPECT_EQ(h.ends, 2);
  EXPECT_FALSE(h.results.back().Cancelled);
}

// A frame that runs another task (a move) takes no batch; once it is idle the batch starts.
TEST_F(SaveEngine, NoBatchWhileTheFrameRunsAnotherTask) {
  const auto photos = Photos(2);
  const uint64_t move = h.frame.Start("Moving files", vx::ptMove);
  ASSERT_NE(move, 0u);
  EXPECT_FALSE(h.engine->SaveFiles(photos, std::string()));
  EXPECT_EQ(h.frame.ProgType(), vx::ptMove);
  vx::TProgressReport end;
  end.TaskId = move;
  end.Value = 100;
  end.Final = true;
  h.frame.Report(vx::rrProgress, end);
  EXPECT_TRUE(h.engine->SaveFiles(photos, std::string()));
  h.RunToEnd();
  EXPECT_EQ(h.endType, vx::ptSaveFiles);
}

// Closing the program cancels and joins: the threads' last calls are refused and nothing waits.
TEST_F(SaveEngine, CancelAndWaitJoinsWithoutPumping) {
  const auto photos = Photos(8);
  ASSERT_TRUE(h.engine->SaveFiles(photos, std::string()));
  h.engine->CancelAndWait();
  EXPECT_FALSE(h.engine->Running());
  EXPECT_TRUE(h.engine->LastResult().Cancelled);
  h.engine.reset();
}

// Every photo not saved is told under its reason, reasons in the order the batch met them; fifteen names
// in all, then how many more.
TEST(SaveBatchMessage, EveryPhotoUnderItsReasonFifteenNamesInAll) {
  vx::TSaveBatchResult result;
  std::string denied;
  for (int i = 0; i < 20; ++i) {
    const bool full = i == 3 || i == 17;
    const std::string name = "IMG_" + std::to_string(i) + ".jpg";
    result.Failures.push_back({"/photos/" + name, full ? "No space left on device" : "Permission denied"});
    if (!full && i < 16) {
      denied += "\n" + name;
    }
  }
  result.Failed = 20;
  EXPECT_EQ(vx::SaveBatchMessage(result), "18 photos were not saved: Permission denied." + denied +
                                              "\nand 3 more.\n\n"
                                              "2 photos were not saved: No space left on device.");
  result.FolderError = true;
  EXPECT_EQ(vx::SaveBatchMessage(result), "Cant create folder with such name!");
  EXPECT_EQ(vx::SaveBatchMessage(vx::TSaveBatchResult{}), "");
}

TEST(SaveEngineCreate, ConstructorRefuses) {
  try {
    TSaveEngine engine;
    FAIL() << "made";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cant create class TSaveEngine");
  }
}

}  // namespace
}  // namespace vxtest

namespace vxtest {
namespace {

// Eight threads with room for one photo and a half: never more than the budget is held at once, and a
// photo larger than the whole budget is still saved, alone.
TEST(SaveEngineMemory, PhotosWaitForRoomInTheBudget) {
  const uint64_t one = vx::PhotoWorkingSetBytes(400, 300, 0);
  vx::TMemoryBudget budget(one + one / 2);
  SaveHarness h(&budget);
  vx::platform::SetProcessorCountForTests(8);
  const fs::path src = h.home.Home() / "src";
  fs::create_directories(src);
  std::vector<std::string> photos;
  for (int i = 0; i < 16; ++i) {
    const fs::path p = src / ("IMG_" + std::to_string(i) + ".png");
    const std::string size = i == 5 ? "800x600" : "400x300";
    ASSERT_EQ(RunArgs({"/usr/bin/convert", "-size", size, "gradient:red-blue", p.string()}), 0);
    photos.push_back(p.string());
  }
  h.Options().SetSaveImagesFolder((h.home.Home() / "out").string());
  h.Options().SetConvertImages(true);
  h.Options().SetSavingFormat(vx::ifPNG);
  ASSERT_TRUE(h.engine->SaveFiles(photos, std::string()));
  h.RunToEnd();
  vx::platform::SetProcessorCountForTests(std::nullopt);
  EXPECT_EQ(h.results.back().Failed, 0);
  EXPECT_EQ(FolderNames(h.home.Home() / "out").size(), 16u);
  EXPECT_EQ(budget.Held(), 0u);
  // The large photo alone may pass the budget; never two photos beside it.
  EXPECT_LE(budget.PeakHeld(), std::max(budget.Capacity(), vx::PhotoWorkingSetBytes(800, 600, 0)));
  EXPECT_GE(budget.PeakHeld(), vx::PhotoWorkingSetBytes(800, 600, 0));
}

// A cancel reaches a thread that waits for room.
TEST(SaveEngineMemory, CancelReleasesAWaitingThread) {
  vx::TMemoryBudget budget(100);
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(budget.Acquire(80, [] { return false; }));
  std::thread waiter([&] { EXPECT_FALSE(budget.Acquire(50, [&] { return cancel.load(); })); });
  cancel = true;
  waiter.join();
  EXPECT_EQ(budget.Held(), 80u);
  budget.Release(80);
  EXPECT_TRUE(budget.Acquire(500, [] { return false; })) << "alone it may pass the budget";
}

}  // namespace
}  // namespace vxtest
