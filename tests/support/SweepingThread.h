// A thread that sweeps folders for our leftover temporary files without pause, as a turn, an import or
// another batch in the same folder would, for as long as a test writes there.
#pragma once

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "platform/OwnTemporaries.h"

namespace vxtest {

class SweepingThread {
 public:
  explicit SweepingThread(std::vector<std::filesystem::path> Folders) : folders_(std::move(Folders)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        for (const std::filesystem::path& f : folders_) {
          vx::platform::RemoveOwnLeftovers(f);
        }
        ++sweeps_;
      }
    });
  }
  ~SweepingThread() { Stop(); }
  SweepingThread(const SweepingThread&) = delete;
  SweepingThread& operator=(const SweepingThread&) = delete;

  // Ends the sweeping and waits for the thread.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // Whole sweeps of every folder so far: a test that saw few proves little.
  int Sweeps() const { return sweeps_.load(); }

 private:
  std::vector<std::filesystem::path> folders_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sweeps_{0};
  std::thread thread_;
};

}  // namespace vxtest
