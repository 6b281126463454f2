// Progress protocol: display per report routine, the end of a task, cancel and stale reports.
#include "app/core/ProgressProtocol.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/WorkerThread.h"

namespace vx {
namespace {

// Records each display that shows the panel, plus the type and cancel flag of every task end. The
// handlers capture this, so the Recorder must stay where it is for as long as p may call them.
struct Recorder {
  std::vector<int> gauges;
  std::vector<TProgressType> ends;
  std::vector<bool> cancelled;
  explicit Recorder(TProgressProtocol& p) {
    p.SetDisplayHandler([this](const TProgressDisplay& d) {
      if (d.PanelVisible) {
        gauges.push_back(d.Gauge);
      }
    });
    p.SetEndHandler([this](TProgressType t, bool c) {
      ends.push_back(t);
      cancelled.push_back(c);
    });
  }
};

// The step tables show how each routine maps values to the display. For rrProgress, 100 or 250
// shows 99 and -5 shows 0. For rrImport, 0-100 is downloading and 100-200 is deleting at value
// minus 100 (150 gives 50). For rrImportSD, below 100 shows the search count as a label, and
// 100-200 is copying (130 gives 30).
TEST(ProgressProtocol, DisplayAndEndPerRoutine) {
  struct Step {
    int value;
    bool final;
    int gauge;          // expected gauge after the step (-1: not checked)
    const char* text;   // expected gauge text (nullptr: not checked)
    const char* label;  // expected label text (nullptr: not checked)
    // Only the final report ends the task, so every earlier step stays busy.
    bool busyAfter;
  };
  struct Case {
    TReportRoutine routine;
    TProgressType type;
    std::vector<Step> steps;
  } cases[] = {
      {rrProgress,
       ptMove,
       {{0, false, 0, "Moving files ", nullptr, true},
        {33, false, 33, nullptr, nullptr, true},
        {100, false, 99, nullptr, nullptr, true},
        {250, false, 99, nullptr, nullptr, true},
        {-5, false, 0, nullptr, nullptr, true},
        {100, true, -1, nullptr, nullptr, false}}},
      {rrImport,
       ptCameraCopy,
       {{0, false, 0, "Downloading files (a.jpg) ", nullptr, true},
        {100, false, 0, "Deleting files from camera", nullptr, true},
        {150, false, 50, "Deleting files from camera", nullptr, true},
        {200, false, 99, nullptr, nullptr, true},
        {201, true, -1, nullptr, nullptr, false}}},
      {rrImportSD,
       ptFlashCopy,
       {{7, false, 0, nullptr, "3 images found", true},
        {100, false, 0, "Copying files (a.jpg) ", nullptr, true},
        {130, false, 30, "Copying files (a.jpg) ", nullptr, true},
        {201, false, 99, nullptr, nullptr, true},
        {201, true, -1, nullptr, nullptr, false}}},
      {rrSave,
       ptSaveFiles,
       {{100, false, 99, "Saving files ", nullptr, true}, {100, true, -1, nullptr, nullptr, false}}},
  };
  // Indexed by n alongside cases. The import cases pass an empty caption because their gauge text
  // comes from the routine and the current file, while rrProgress and rrSave show the caption plus
  // a space.
  const char* captions[] = {"Moving files", "", "", "Saving files"};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    TProgressProtocol p;
    Recorder rec(p);
    // The id goes into every report so that the protocol can reject reports of other tasks.
    uint64_t id = p.Start(captions[n++], c.type);
    ASSERT_NE(id, 0u);
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.value);
      TProgressReport r;
      r.TaskId = id;
      r.Value = s.value;
      r.Final = s.final;
      // Every report names a file and a search count; only the import routines put them into the
      // text.
      r.CurrentFile = "a.jpg";
      r.SearchedFiles = 3;
      EXPECT_TRUE(p.Report(c.routine, r));
      if (s.gauge >= 0) {
        EXPECT_EQ(p.Display().Gauge, s.gauge);
      }
      if (s.text != nullptr) {
        EXPECT_EQ(p.Display().GaugeText, s.text);
        EXPECT_TRUE(p.Display().GaugeVisible);
      }
      if (s.label != nullptr) {
        EXPECT_EQ(p.Display().LabelText, s.label);
        EXPECT_TRUE(p.Display().LabelVisible && p.Display().PictureVisible);
        EXPECT_FALSE(p.Display().GaugeVisible);
      }
      EXPECT_EQ(p.IsBusy(), s.busyAfter);
    }
    // Exactly one end per case, carrying the type given to Start.
    EXPECT_EQ(rec.ends, std::vector<TProgressType>{c.type});
    EXPECT_FALSE(p.Display().PanelVisible);
    // No visible gauge goes above 99, even after values of 200 or 250.
    for (int g : rec.gauges) {
      EXPECT_LE(g, 99);
    }
  }
}

// Before a file is named (the card search has just ended, no photo has come off the camera yet) the
// text has no empty brackets.
TEST(ProgressProtocol, NoEmptyBracketsBeforeTheFirstFile) {
  // An empty file gives the bare caption, with no brackets and no trailing space. A named file
  // gives "caption (file) ".
  struct Case {
    TReportRoutine routine;
    TProgressType type;
    int value;
    const char* file;
    const char* text;
  } cases[] = {
      {rrImportSD, ptFlashCopy, 100, "", "Copying files"},
      {rrImportSD, ptFlashCopy, 125, "/card/DCIM/100X/IMG_1.JPG", "Copying files (/card/DCIM/100X/IMG_1.JPG) "},
      {rrImport, ptCameraCopy, 0, "", "Downloading files"},
      {rrImport, ptCameraCopy, 40, "IMG_2.JPG", "Downloading files (IMG_2.JPG) "},
  };
  for (const Case& c : cases) {
    TProgressProtocol p;
    const uint64_t id = p.Start("Searching files", c.type);
    ASSERT_NE(id, 0u);
    TProgressReport r;
    r.TaskId = id;
    r.Value = c.value;
    r.CurrentFile = c.file;
    ASSERT_TRUE(p.Report(c.routine, r));
    EXPECT_EQ(p.Display().GaugeText, c.text) << c.value;
  }
}

TEST(ProgressProtocol, StartShowsThePanelPerType) {
  TProgressProtocol p;
  // A flash-copy task begins in its search phase: label and picture are shown, the gauge is
  // hidden, and the caption is the label.
  ASSERT_NE(p.Start("Searching files", ptFlashCopy), 0u);
  EXPECT_TRUE(p.Display().LabelVisible && p.Display().PictureVisible);
  EXPECT_FALSE(p.Display().GaugeVisible);
  EXPECT_EQ(p.Display().LabelText, "Searching files");
  // While a task runs, Start refuses with id 0 and leaves the running task's type unchanged.
  EXPECT_EQ(p.Start("Moving files", ptMove), 0u) << "a second task while one runs";
  EXPECT_EQ(p.ProgType(), ptFlashCopy);
  // ptNone is refused even though the first task is still running.
  EXPECT_EQ(p.Start("x", ptNone), 0u);
}

// A worker over 250 files: the rounded per-file value reaches 100 before the last file, yet the
// frame stays busy until the worker's final report. The worker runs on its own thread and reports
// through the blocking call; the test's thread plays the GUI.
TEST(ProgressProtocol, LongTaskEndsOnlyAtTheFinalReport) {
  platform::PumpedDispatcher gui;
  TProgressProtocol p;
  Recorder rec(p);
  uint64_t id = p.Start("Deleting images", ptDelete);
  // The reporter is bound to one task id and one routine, and it passes values from the worker to
  // p through gui.
  TProgressReporter reporter(p, gui, rrProgress, id);
  const int count = 250;
  std::atomic<int> reached{-1};
  std::thread worker([&] {
    for (int i = 0; i < count; ++i) {
      reached = i;
      // A false return stops the loop, and Finish still runs after it.
      if (!reporter.Report(TProgressProtocol::PerFileValue(i, count))) {
        break;
      }
    }
    reporter.Finish();
  });
  int busyWithHundred = 0;
  // Replaces Recorder's display handler, so gauges are now recorded here; Recorder's end handler
  // stays. It counts displays where the task is still busy with progress at exactly 100.
  p.SetDisplayHandler([&](const TProgressDisplay& d) {
    if (d.PanelVisible) {
      rec.gauges.push_back(d.Gauge);
      busyWithHundred += (p.IsBusy() && *p.Progress() == 100) ? 1 : 0;
    }
  });
  // Reports reach p only while this thread pumps, so the loop keeps pumping until the end handler
  // fires.
  while (rec.ends.empty()) {
    gui.Pump();
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(reached.load(), count - 1);
  EXPECT_EQ(TProgressProtocol::PerFileValue(249, 250), 100);
  // PerFileValue is index times 100 over count, rounded half to even. 1/8 gives 12.5, rounded to
  // 12; 3/8 gives 37.5, rounded to 38; 249/250 gives 99.6, rounded to 100.
  EXPECT_EQ(TProgressProtocol::PerFileValue(1, 8), 12) << "halves to even";
  EXPECT_EQ(TProgressProtocol::PerFileValue(3, 8), 38);
  EXPECT_GE(busyWithHundred, 1) << "100 reported before the end kept the frame busy";
  // A visible gauge is capped at 99 even after a value of 100.
  EXPECT_EQ(rec.gauges.back(), 99);
  EXPECT_EQ(rec.ends.size(), 1u);
  EXPECT_FALSE(p.IsBusy());
}

TEST(ProgressProtocol, CancelStopsTheWorkerWhichThenEndsTheTask) {
  platform::InlineDispatcher gui;
  TProgressProtocol p;
  Recorder rec(p);
  uint64_t id = p.Start("Rotating images", ptRotate);
  TProgressReporter reporter(p, gui, rrProgress, id);
  int done = 0;
  for (int i = 0; i < 10; ++i) {
    ++done;
    if (i == 2) {
      // Cancelling at i == 2 makes that same Report return false, so the loop runs three times.
      p.Cancel();
    }
    if (!reporter.Report(TProgressProtocol::PerFileValue(i, 10))) {
      break;
    }
  }
  EXPECT_EQ(done, 3);
  EXPECT_TRUE(p.IsBusy()) << "cancel alone does not end the task";
  reporter.Finish();
  EXPECT_FALSE(p.IsBusy());
  // The end reports the cancel, and it comes from Finish, not from Cancel.
  EXPECT_EQ(rec.cancelled, std::vector<bool>{true});
}

TEST(ProgressProtocol, ReportsOfAnEndedTaskChangeNothing) {
  TProgressProtocol p;
  Recorder rec(p);
  uint64_t first = p.Start("Moving files", ptMove);
  // Fields in order: task id, value, final, current file, searched count.
  TProgressReport r{first, 100, true, {}, 0};
  ASSERT_TRUE(p.Report(rrProgress, r));
  // Late reports of the ended task, while idle and after a new task began.
  r.Final = false;
  r.Value = 50;
  // A report of an ended task is refused while idle.
  EXPECT_FALSE(p.Report(rrProgress, r));
  uint64_t second = p.Start("Deleting images", ptDelete);
  ASSERT_NE(second, first);
  r.Final = true;
  // A final report carrying the old id neither ends nor changes the second task: its progress
  // stays 0 and the end count stays 1.
  EXPECT_FALSE(p.Report(rrProgress, r));
  EXPECT_TRUE(p.IsBusy());
  EXPECT_EQ(p.ProgType(), ptDelete);
  EXPECT_EQ(*p.Progress(), 0);
  EXPECT_EQ(rec.ends.size(), 1u);
}

// A card import right after a finished one: the last value was 201, the new task starts at 0 and
// shows the search count instead of ending.
TEST(ProgressProtocol, CardImportAfterAFinishedImportDoesNotEndEarly) {
  TProgressProtocol p;
  Recorder rec(p);
  uint64_t first = p.Start("", ptFlashCopy);
  ASSERT_TRUE(p.Report(rrImportSD, {first, 201, true, {}, 9}));
  EXPECT_EQ(*p.Progress(), 201);
  *p.CancelAction() = true;
  uint64_t second = p.Start("", ptFlashCopy);
  // Start resets the progress, so the leftover 201 cannot carry into the new task.
  EXPECT_EQ(*p.Progress(), 0);
  EXPECT_FALSE(*p.CancelAction());
  ASSERT_TRUE(p.Report(rrImportSD, {second, 0, false, {}, 2}));
  EXPECT_TRUE(p.IsBusy());
  EXPECT_EQ(p.Display().LabelText, "2 images found");
  EXPECT_EQ(rec.ends.size(), 1u);
}

}  // namespace
}  // namespace vx
