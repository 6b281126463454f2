// I/O threads: asynchronous loads and saves for a view, their messages, cancelling, waiting, and the
// end of earlier work that arrives late. Run under the thread sanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/io/ImageIO.h"
#include "tests/imaging/formats/io/ImageIOTestSupport.h"
#include "tests/support/CpuBound.h"
#include "tests/support/TempHome.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;
using namespace vx;

// Waits until Done, or until this process has spent far more processor time than any honest wait (or
// the wall backstop passed), so a broken cancel fails instead of hanging.
template <typename Done>
bool SpinUntil(Done done) {
  vxtest::CpuBound bound(std::chrono::seconds(60));
  return vxtest::PollUntil(done, bound);
}

class IOThreads : public FakeFormats {
 protected:
  void SetUp() override {
    FakeFormats::SetUp();
    WriteBytes(Dir() / "a.jpg", FakeFile(kJpegMagic, 4, 400, 96, 96));
    WriteBytes(Dir() / "b.jpg", FakeFile(kJpegMagic, 5, 300, 150, 150));
    WriteBytes(Dir() / "throw.jpg", FakeFile(kJpegMagic, 4, 3, 96, 96, FakeRead::Throw));
    io_.SetAttachedView(&view_);
    io_.SetAsyncMode(true);
    io_.SetOnProgress([this](void*, int) { ++directProgress_; });
    io_.SetOnFinishWork([this](void*) { ++directFinishes_; });
  }
  void TearDown() override {
    io_.WaitThreads(true);
    FakeFormats::TearDown();
  }

  const fs::path& Dir() const { return dir_.Path(); }

  // The reader waits inside until Go, after telling it started; a cancel ends the wait too.
  void GateReaders() {
    Log().readHook = [this](TProgressRec& r) {
      ++started_;
      EXPECT_TRUE(SpinUntil([&] { return go_.load() || r.IsAborting(); }));
    };
  }

  TempDir dir_;
  FakeView view_;
  std::atomic<int> directProgress_{0};
  std::atomic<int> directFinishes_{0};
  std::atomic<int> started_{0};
  std::atomic<bool> go_{false};
  TImageIO io_;
};

// A load returns at once and runs on a thread of its own; the view gets the percentages, each once and
// rising, the refresh, and one end message last. Nothing is called on the view's owner directly.
TEST_F(IOThreads, ProgressThenOneFinish) {
  std::mutex lock;
  std::thread::id readerThread;
  Log().readHook = [&](TProgressRec&) {
    std::lock_guard g(lock);
    readerThread = std::this_thread::get_id();
  };
  io_.LoadFromFile(Dir() / "a.jpg");
  io_.WaitThreads(false);
  view_.Pump();
  {
    std::lock_guard g(lock);
    EXPECT_NE(readerThread, std::this_thread::get_id());
    EXPECT_NE(readerThread, std::thread::id());
  }
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(view_.image.Height(), 400);
  EXPECT_EQ(view_.dpiX, 96);
  EXPECT_EQ(view_.locks, 0);
  const std::vector<int> progress = view_.Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GT(progress[i], progress[i - 1]) << "at " << i;
  }
  EXPECT_EQ(view_.Count(TVxImageViewLink::kMsgIOFinish), 1);
  EXPECT_EQ(view_.Count(TVxImageViewLink::kMsgIOUpdate), 1);
  EXPECT_EQ(view_.handled.back().msg, TVxImageViewLink::kMsgIOFinish);
  EXPECT_EQ(view_.dropped, 0);
  EXPECT_EQ(directProgress_, 0);
  EXPECT_EQ(directFinishes_, 0);
}

// An asynchronous save writes the file on its thread and ends with one message too.
TEST_F(IOThreads, SaveOnThread) {
  view_.image.Allocate(6, 2, vx24RGB);
  io_.SaveToFile(Dir() / "out.png");
  io_.WaitThreads(false);
  view_.Pump();
  EXPECT_FALSE(io_.Aborting());
  EXPECT_EQ(ReadBytes(Dir() / "out.png").size(), static_cast<size_t>(7 + 8 + 2 * view_.image.Rowlen()));
  EXPECT_EQ(view_.Count(TVxImageViewLink::kMsgIOFinish), 1);
  EXPECT_EQ(directFinishes_, 0);
}

// WaitThreads(true) stops the running reader at its next look at the flag, skips the load queued
// behind it (which still reports its end), and returns with both threads gone.
TEST_F(IOThreads, WaitThreadsWithAbortCancels) {
  GateReaders();
  io_.LoadFromFile(Dir() / "a.jpg");
  ASSERT_TRUE(SpinUntil([&] { return started_.load() == 1; }));
  io_.LoadFromFile(Dir() / "b.jpg");
  io_.WaitThreads(true);
  EXPECT_TRUE(io_.Aborting());
  EXPECT_FALSE(io_.IsInsideAsyncThread());
  EXPECT_EQ(Log().Calls(), std::vector<std::string>{"read 3"}) << "the second load never read";
  view_.Pump();
  EXPECT_EQ(view_.Count(TVxImageViewLink::kMsgIOFinish), 1) << "the skipped load's end";
  EXPECT_GE(view_.dropped, 1) << "the first load's end is stale";
  EXPECT_EQ(directFinishes_, 0);
}

// The end of an earlier load that the view had not handled yet when the next began is dropped; the
// current load's end is taken.
TEST_F(IOThreads, StaleFinishIsDropped) {
  io_.LoadFromFile(Dir() / "a.jpg");
  io_.WaitThreads(false);
  GateReaders();
  io_.LoadFromFile(Dir() / "b.jpg");
  ASSERT_TRUE(SpinUntil([&] { return started_.load() == 1; }));
  view_.Pump();
  EXPECT_TRUE(view_.handled.empty()) << "nothing of the first load is taken for the second's";
  EXPECT_GE(view_.dropped, 2);
  go_ = true;
  io_.WaitThreads(false);
  view_.Pump();
  EXPECT_EQ(view_.Count(TVxImageViewLink::kMsgIOFinish), 1);
  EXPECT_EQ(view_.image.Width(), 5);
  EXPECT_FALSE(io_.Aborting());
}

// Two loads asked for at once both run, one after the other (they share the image and Params), and
// WaitThreads returns only when both have ended.
TEST_F(IOThreads, SecondLoadWaitsForTheFirst) {
  GateReaders();
  io_.LoadFromFile(Dir() / "a.jpg");
  io_.LoadFromFile(Dir() / "b.jpg");
  ASSERT_TRUE(SpinUntil([&] { return started_.load() == 1; }));
  go_ = true;
  io_.WaitThreads(false);
  EXPECT_EQ(Log().Calls(), (std::vector<std::string>{"read 3", "read 3"}));
  EXPECT_EQ(Log().mostRunning.load(), 1);
  EXPECT_EQ(view_.image.Width(), 5);
}

// A reader that raises on the thread leaves the flag set and the list empty; the end is still reported.
TEST_F(IOThreads, ExceptionOnTheThread) {
  io_.LoadFromFile(Dir() / "throw.jpg");
  io_.WaitThreads(false);
  view_.Pump();
  EXPECT_TRUE(io_.Aborting());
  EXPECT_FALSE(io_.IsInsideAsyncThread());
  EXPECT_EQ(view_.Count(TVxImageViewLink::kMsgIOFinish), 1);
  io_.WaitThreads(false);  // nothing left: returns at once
}

// The destructor waits for a load still running.
TEST_F(IOThreads, DestructorJoins) {
  GateReaders();
  {
    TImageIO io;
    io.SetAttachedVxBitmap(&view_.image);
    io.SetAsyncMode(true);
    io.LoadFromFile(Dir() / "a.jpg");
    ASSERT_TRUE(SpinUntil([&] { return started_.load() == 1; }));
    go_ = true;
  }
  EXPECT_EQ(Log().running.load(), 0);
  EXPECT_EQ(view_.image.Height(), 400);
}

// Where the end goes: to the view as a message only from an I/O thread of an object whose view sits in a
// window; otherwise straight to the handler, on the thread that ran the load.
TEST_F(IOThreads, WhereTheEndGoes) {
  struct Row {
    const char* setup;
    bool async;
    bool view;
    bool parentWindow;
    bool onThread;
    int messages;
  };
  const Row rows[] = {
      {"async, view in a window", true, true, true, true, 1},
      {"async, view without a window", true, true, false, true, 0},
      {"async with its own image", true, false, false, false, 0},
      {"not async", false, true, true, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setup);
    FakeView view;
    view.parentWindow = row.parentWindow;
    std::atomic<int> direct{0};
    std::mutex lock;
    std::thread::id finishedOn;
    {
      TImageIO io;
      if (row.view) {
        io.SetAttachedView(&view);
      }
      io.SetAsyncMode(row.async);
      io.SetOnFinishWork([&](void*) {
        ++direct;
        std::lock_guard g(lock);
        finishedOn = std::this_thread::get_id();
      });
      io.LoadFromFile(Dir() / "b.jpg");
      io.WaitThreads(false);
      EXPECT_FALSE(io.Aborting());
    }
    view.Pump();
    EXPECT_EQ(view.Count(TVxImageViewLink::kMsgIOFinish), row.messages);
    EXPECT_EQ(direct, 1 - row.messages);
    if (row.messages == 0) {
      std::lock_guard g(lock);
      EXPECT_EQ(finishedOn == std::this_thread::get_id(), !row.onThread);
    }
  }
}

}  // namespace
}  // namespace vxtest
