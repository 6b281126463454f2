// The worker-thread base with the test dispatchers: items in order, cancelling, joining in the
// destructor, failures per item, call order, and an owner that joins a worker blocked on it.
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/CpuBound.h"

namespace vx::platform {

namespace {

// Runs Scenario on a thread of its own and fails the whole test program when it has not ended within a
// generous bound on this process's processor time (a livelock) or the wall backstop (a deadlock burns
// nothing): it must show as a failure, not as a test that never ends.
void RunBounded(const std::function<void()>& scenario) {
  std::packaged_task<void()> task(scenario);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  vxtest::CpuBound bound(std::chrono::seconds(60));
  if (!vxtest::PollUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         bound)) {
    std::fprintf(stderr, "deadlock: the scenario did not end\n");
    std::abort();
  }
  runner.join();
  done.get();
}

// Spins a pumped dispatcher on the calling (owner) thread until Done holds.
template <typename Done>
void PumpUntil(PumpedDispatcher& owner, Done done) {
  while (!done()) {
    owner.Pump();
    std::this_thread::yield();
  }
  owner.Pump();
}

}  // namespace

TEST(WorkerThread, RunsItemsInOrderAndStartsOnce) {
  InlineDispatcher owner;
  std::vector<int> ran;
  WorkerThread worker(owner);
  EXPECT_FALSE(worker.Started());
  worker.Start({[&] { ran.push_back(1); }, [&] { ran.push_back(2); }, [&] { ran.push_back(3); }});
  EXPECT_THROW(worker.Start({}), std::logic_error);
  worker.Join();
  EXPECT_TRUE(worker.Finished());
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(worker.Failures().empty());
  worker.Join();  // a second join is harmless
}

TEST(WorkerThread, DestructorCancelsAndJoinsBeforeTheDataGoes) {
  InlineDispatcher owner;
  std::atomic<bool> looping{false};
  bool ended = false;
  bool laterItemRan = false;
  {
    WorkerThread worker(owner);
    std::atomic<bool>* cancel = worker.CancelFlag();
    // The flag's address by value: the local pointer goes before the worker is destroyed.
    worker.Start({[&, cancel] {
                    looping = true;
                    while (!*cancel) {
                      std::this_thread::yield();
                    }
                    ended = true;  // after the destructor returned this would write freed memory
                  },
                  [&] { laterItemRan = true; }});
    while (!looping) {
      std::this_thread::yield();
    }
  }
  EXPECT_TRUE(ended);
  EXPECT_FALSE(laterItemRan);

  // A worker destroyed unstarted, and one cancelled before it starts, run nothing.
  { WorkerThread idle(owner); }
  bool ran = false;
  WorkerThread cancelled(owner);
  cancelled.Cancel();
  cancelled.Start({[&] { ran = true; }});
  cancelled.Join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(cancelled.Finished());
}

TEST(WorkerThread, SharedCancelVariableStopsEveryWorkerThatWatchesIt) {
  InlineDispatcher owner;
  std::atomic<bool> batchCancel{false};
  std::atomic<int> started{0};
  std::vector<std::unique_ptr<WorkerThread>> batch;
  std::atomic<int> secondItems{0};
  for (int i = 0; i < 3; ++i) {
    auto worker = std::make_unique<WorkerThread>(owner, &batchCancel);
    WorkerThread* w = worker.get();
    worker->Start({[&, w] {
                     ++started;
                     while (!w->Cancelled()) {
                       std::this_thread::yield();
                     }
                   },
                   [&] { ++secondItems; }});
    batch.push_back(std::move(worker));
  }
  while (started < 3) {
    std::this_thread::yield();
  }
  batchCancel = true;
  for (auto& worker : batch) {
    worker->Join();
    EXPECT_FALSE(*worker->CancelFlag());  // its own flag was never set
  }
  EXPECT_EQ(secondItems, 0);
}

TEST(WorkerThread, AFailingItemIsRecordedAndReportedAndTheThreadGoesOn) {
  PumpedDispatcher owner;
  std::vector<int> ran;
  std::vector<std::pair<size_t, std::string>> reported;
  std::thread::id reportedOn;
  WorkerThread worker(owner);
  worker.Start({
                   [&] { ran.push_back(0); },
                   [] { throw std::runtime_error("disk full"); },
                   [&] { ran.push_back(2); },
                   [] { throw 42; },
                   [&] { ran.push_back(4); },
               },
               [&](const WorkerThread::Failure& f) {
                 reported.emplace_back(f.Item, f.Message);
                 reportedOn = std::this_thread::get_id();
               });
  worker.Join();
  EXPECT_EQ(ran, (std::vector<int>{0, 2, 4}));
  std::vector<WorkerThread::Failure> failures = worker.Failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].Item, 1u);
  EXPECT_EQ(failures[0].Message, "disk full");
  EXPECT_EQ(failures[1].Item, 3u);
  EXPECT_EQ(failures[1].Message, "unknown exception");
  // The reports wait for the owner's thread.
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(owner.Pump(), 2u);
  EXPECT_EQ(reported,
            (std::vector<std::pair<size_t, std::string>>{{1, "disk full"}, {3, "unknown exception"}}));
  EXPECT_EQ(reportedOn, std::this_thread::get_id());
}

TEST(WorkerThread, CallsReachTheOwnerInTheOrderEachThreadMadeThem) {
  PumpedDispatcher owner;
  const std::thread::id ownerThread = std::this_thread::get_id();
  const int kCalls = 200;
  std::vector<std::vector<int>> seen(2);
  std::atomic<int> offOwnerThread{0};
  std::vector<std::unique_ptr<WorkerThread>> workers;
  for (int t = 0; t < 2; ++t) {
    auto worker = std::make_unique<WorkerThread>(owner);
    worker->Start({[&, t] {
      for (int i = 0; i < kCalls; ++i) {
        auto record = [&, t, i] {
          offOwnerThread += std::this_thread::get_id() != ownerThread;
          seen[t].push_back(i);
        };
        // Every fifth call blocks; the others are posted. Both kinds keep one sequence.
        if (i % 5 == 4) {
          EXPECT_TRUE(owner.Synchronize(record));
        } else {
          owner.Post(record);
        }
      }
    }});
    workers.push_back(std::move(worker));
  }
  PumpUntil(owner, [&] { return workers[0]->Finished() && workers[1]->Finished(); });
  for (auto& worker : workers) {
    worker->Join();
  }
  EXPECT_EQ(offOwnerThread, 0);
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
      EXPECT_EQ(seen[t][i], i);
    }
  }
}

TEST(WorkerThread, SynchronizeHandsBackResultsAndExceptions) {
  PumpedDispatcher owner;
  int answer = 0;
  bool delivered = false;
  WorkerThread worker(owner);
  worker.Start({
      [&] { delivered = owner.Synchronize([&] { answer = 7; }); },
      [&] { owner.Synchronize([] { throw std::runtime_error("refused by the owner"); }); },
      [&] { answer *= 6; },
  });
  PumpUntil(owner, [&] { return worker.Finished(); });
  worker.Join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(answer, 42);
  // The owner's exception came back to the worker and failed only that item.
  ASSERT_EQ(worker.Failures().size(), 1u);
  EXPECT_EQ(worker.Failures()[0].Item, 1u);
  EXPECT_EQ(worker.Failures()[0].Message, "refused by the owner");

  // On the owner's own thread the call runs at once, with nothing queued.
  bool ran = false;
  EXPECT_TRUE(owner.Synchronize([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(owner.Queued(), 0u);
}

// The owner joins a worker that is blocked on a call only the owner could run. Without the guard
// both wait for each other for ever.
TEST(WorkerThread, JoiningAWorkerBlockedOnItsOwnerDoesNotDeadlock) {
  RunBounded([] {
    PumpedDispatcher owner;
    std::atomic<int> results{-1};
    bool ranAfterJoin = false;
    {
      WorkerThread worker(owner);
      worker.Start({[&] { results = owner.Synchronize([&] { ranAfterJoin = true; }) ? 1 : 0; }});
      while (owner.Queued() == 0) {
        std::this_thread::yield();  // the call is waiting for this thread now
      }
    }  // destructor: cancel, join without pumping
    EXPECT_EQ(results, 0);
    // The task is still queued; running it late must not run the refused call.
    owner.Pump();
    EXPECT_FALSE(ranAfterJoin);
  });

  // A worker that keeps calling whatever the timing: some calls run, and the join ends it.
  RunBounded([] {
    PumpedDispatcher owner;
    std::atomic<int> delivered{0};
    std::atomic<bool> refused{false};
    WorkerThread worker(owner);
    worker.Start({[&] {
      while (owner.Synchronize([&] { ++delivered; })) {
      }
      refused = true;
    }});
    PumpUntil(owner, [&] { return delivered >= 3; });
    worker.Join();
    EXPECT_TRUE(refused);
  });
}

TEST(WorkerThread, ACallTheOwnerDropsComesBackUndelivered) {
  auto owner = std::make_unique<PumpedDispatcher>();
  std::promise<bool> result;
  bool ran = false;
  std::thread worker([&] { result.set_value(owner->Synchronize([&] { ran = true; })); });
  while (owner->Queued() == 0) {
    std::this_thread::yield();
  }
  owner.reset();
  worker.join();
  EXPECT_FALSE(result.get_future().get());
  EXPECT_FALSE(ran);
}

}  // namespace vx::platform
