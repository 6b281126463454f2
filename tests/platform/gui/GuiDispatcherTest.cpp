// Worker calls onto a real Qt GUI thread: posted and blocking calls in order, inline calls on the
// GUI thread, and a GUI thread that joins a worker blocked on it.
#include "platform/gui/GuiDispatcher.h"
#include "tests/support/CpuBound.h"
#include "tests/support/OwnApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx::platform {

namespace {

// Ends the test program when the code under it has not finished within a generous bound on this
// process's processor time (or the wall backstop, as a deadlock burns nothing): a deadlock must show as a
// failure, not as a test that never ends.
class Watchdog {
 public:
  Watchdog()
      : thread_([this] {
          vxtest::CpuBound bound(std::chrono::seconds(20));
          std::unique_lock lock(mutex_);
          while (!disarmed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; })) {
            if (bound.Passed()) {
              std::fprintf(stderr, "deadlock: the GUI thread did not come back (%s)\n", bound.Why().c_str());
              std::abort();
            }
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    disarmed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable disarmed_;
  bool done_ = false;
  std::thread thread_;
};

class GuiDispatcherTest : public ::testing::Test {
 protected:
  GuiDispatcherTest() {}

  // Runs the event loop until Done holds.
  template <typename Done>
  void Spin(Done done) {
    Watchdog watchdog;
    while (!done()) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QApplication::processEvents();
  }

  bool OnGuiThread() const { return QThread::currentThread() == app_.thread(); }

  vxtest::OwnApplication<QApplication> app_;
};

// A GUI object with a worker that reports to it, declared in the order the owners use.
struct ReportingOwner {
  GuiDispatcher dispatcher;
  std::vector<std::string> reports;
  WorkerThread worker{dispatcher};
};

TEST_F(GuiDispatcherTest, WorkerCallsRunOnTheGuiThreadInOrder) {
  ReportingOwner owner;
  std::atomic<int> offGuiThread{0};
  std::atomic<bool> delivered{false};
  std::string answer;
  auto record = [&](std::string what) {
    return [&, what] {
      offGuiThread += !OnGuiThread();
      owner.reports.push_back(what);
    };
  };
  owner.worker.Start({
      [&] { owner.dispatcher.Post(record("posted 1")); },
      [&] {
        delivered = owner.dispatcher.Synchronize([&] {
          record("blocking")();
          answer = "from the GUI thread";
        });
        // The blocking call has run before it returns: what it wrote is there to read.
        owner.dispatcher.Post(record("posted 2 after " + answer));
      },
  });
  Spin([&] { return owner.worker.Finished(); });
  owner.worker.Join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(offGuiThread, 0);
  EXPECT_EQ(owner.reports,
            (std::vector<std::string>{"posted 1", "blocking", "posted 2 after from the GUI thread"}));

  // From the GUI thread itself a blocking call runs at once, without the event loop.
  bool ran = false;
  EXPECT_TRUE(owner.dispatcher.Synchronize([&] { ran = OnGuiThread(); }));
  EXPECT_TRUE(ran);
}

TEST_F(GuiDispatcherTest, AnExceptionOnTheGuiThreadGoesBackToTheWorker) {
  ReportingOwner owner;
  owner.worker.Start({
      [&] { owner.dispatcher.Synchronize([] { throw std::runtime_error("no such folder"); }); },
      [&] { owner.dispatcher.Synchronize([&] { owner.reports.push_back("next item"); }); },
  });
  Spin([&] { return owner.worker.Finished(); });
  owner.worker.Join();
  ASSERT_EQ(owner.worker.Failures().size(), 1u);
  EXPECT_EQ(owner.worker.Failures()[0].Message, "no such folder");
  EXPECT_EQ(owner.reports, std::vector<std::string>{"next item"});
}

// A window closes (its destructor joins the worker) while the worker waits in a blocking report
// that only the GUI thread could run. Without the guard both threads wait for ever.
TEST_F(GuiDispatcherTest, ClosingWhileTheWorkerWaitsOnTheGuiThreadDoesNotDeadlock) {
  std::atomic<int> refusedAt{-1};
  auto owner = std::make_unique<ReportingOwner>();
  ReportingOwner* o = owner.get();
  o->worker.Start({[o, &refusedAt] {
    for (int i = 0;; ++i) {
      if (!o->dispatcher.Synchronize([o, i] { o->reports.push_back(std::to_string(i)); })) {
        refusedAt = i;
        return;
      }
    }
  }});
  // Three reports through, then the event loop stops: the worker is (or is about to be) blocked in
  // its fourth report when the owner goes.
  Spin([&] { return o->reports.size() >= 3; });
  {
    Watchdog watchdog;
    owner.reset();
  }
  EXPECT_GE(refusedAt, 3);
  // The refused call's queued delivery went with the owner's dispatcher; nothing runs late.
  QApplication::processEvents();
}

TEST_F(GuiDispatcherTest, PostedCallsGoWithTheDispatcher) {
  bool ran = false;
  {
    ReportingOwner owner;
    owner.worker.Start({[&] { owner.dispatcher.Post([&] { ran = true; }); }});
    owner.worker.Join();
  }
  QApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace

}  // namespace vx::platform
