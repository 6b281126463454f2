// Recursive search for files by extension on a worker thread, reporting to the owner's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/WorkerThread.h"

namespace vx::platform {

// What a search looks for and how far it goes.
struct TSearchRequest {
  std::filesystem::path Root;
  // Lower-case extensions with their dot (".jpg"); a file matches whatever the case of its name.
  std::vector<std::string> Extensions;
  // Folder levels below Root that are entered at most.
  int MaxDepth = 64;
  // Called on the search's thread with each folder entered (Root too), open, before it is read; may be
  // empty.
  std::function<void(int folderFd, const std::string& folder)> EnterFolder = {};
};

// The search itself, on the calling thread. Regular files only, in name order folder by folder (a folder's
// contents where its name falls). Symbolic links are never followed, neither to files nor to folders, and
// a folder on another file system than Root (a mount point inside it) is not entered: what is found lives
// on Root's own volume. Root itself must be a real folder, not a link. Stops early when Stop is set;
// Progress (may be empty) gets the count found so far after every folder.
std::vector<std::string> SearchFiles(const TSearchRequest& request, const std::atomic<bool>* stop,
                                     const std::function<void(size_t found)>& progress);

// The search list: one search at a time on its own thread; its events arrive on the owner's thread through
// the dispatcher. Progress may come several times, End exactly once per Start (with Stopped true when Stop
// came first). Events of a search that was replaced or of a destroyed list are dropped.
class TFileSearch {
 public:
  struct TEvents {
    std::function<void(size_t found)> Progress;
    std::function<void(const std::vector<std::string>& paths, bool stopped)> End;
  };

  explicit TFileSearch(Dispatcher& owner);
  ~TFileSearch();
  TFileSearch(const TFileSearch&) = delete;
  TFileSearch& operator=(const TFileSearch&) = delete;

  // Stops and joins a search still running (its events are dropped), then starts this one.
  void Start(TSearchRequest request, TEvents events);
  // Asks the running search to stop; its End still comes.
  void Stop();
  // Waits for the search thread to end.
  void Join();

 private:
  struct State;
  Dispatcher& owner_;
  std::shared_ptr<State> state_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::unique_ptr<WorkerThread> worker_;
};

}  // namespace vx::platform
