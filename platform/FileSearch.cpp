// Directory walk over descriptors (openat with O_NOFOLLOW), so a link swapped in mid-walk is not followed.
#include "platform/FileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/UniqueFd.h"

namespace vx::platform {

namespace {

std::string LowerExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    return {};
  }
  std::string ext = name.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return ext;
}

struct Walker {
  const TSearchRequest& request;
  const std::atomic<bool>* stop;
  const std::function<void(size_t)>& progress;
  dev_t device = 0;
  std::vector<std::string> found;

  bool Stopped() const { return stop && stop->load(); }

  // Takes ownership of Fd (an open folder).
  void Walk(int fd, const std::string& path, int depth) {
    if (request.EnterFolder) {
      request.EnterFolder(fd, path);
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
      close(fd);
      return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    const int dfd = dirfd(dir);
    for (const std::string& name : names) {
      if (Stopped()) {
        break;
      }
      struct stat st {};
      if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      const std::string child = path + "/" + name;
      if (S_ISREG(st.st_mode)) {
        const std::string ext = LowerExtension(name);
        if (!ext.empty() && std::find(request.Extensions.begin(), request.Extensions.end(), ext) !=
                                request.Extensions.end()) {
          found.push_back(child);
        }
      } else if (S_ISDIR(st.st_mode) && st.st_dev == device && depth < request.MaxDepth) {
        const int sub = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
          continue;
        }
        struct stat sst {};
        // Checked again on the open folder: the entry may have been replaced since fstatat.
        if (fstat(sub, &sst) != 0 || sst.st_dev != device) {
          close(sub);
          continue;
        }
        Walk(sub, child, depth + 1);
      }
    }
    closedir(dir);
    if (progress && !Stopped()) {
      progress(found.size());
    }
  }
};

}  // namespace

std::vector<std::string> SearchFiles(const TSearchRequest& request, const std::atomic<bool>* stop,
                                     const std::function<void(size_t found)>& progress) {
  Walker w{request, stop, progress, 0, {}};
  const int fd = open(request.Root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return {};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return {};
  }
  w.device = st.st_dev;
  std::string root = request.Root.string();
  while (root.size() > 1 && root.back() == '/') {
    root.pop_back();
  }
  w.Walk(fd, root, 0);
  return std::move(w.found);
}

struct TFileSearch::State {
  uint64_t generation = 0;
  TEvents events;
};

TFileSearch::TFileSearch(Dispatcher& owner) : owner_(owner), state_(std::make_shared<State>()) {}

TFileSearch::~TFileSearch() {
  state_->events = {};
  Stop();
  worker_.reset();
}

void TFileSearch::Start(TSearchRequest request, TEvents events) {
  Stop();
  worker_.reset();
  // The flag of this search alone: stopping must not keep the worker from running its one item, or the
  // end would never come.
  stop_ = std::make_shared<std::atomic<bool>>(false);
  const uint64_t generation = ++state_->generation;
  state_->events = std::move(events);
  worker_ = std::make_unique<WorkerThread>(owner_);
  std::weak_ptr<State> weak = state_;
  Dispatcher* owner = &owner_;
  std::shared_ptr<std::atomic<bool>> stop = stop_;
  worker_->Start({[request = std::move(request), weak, owner, stop, generation] {
    auto deliver = [&](std::function<void(State&)> call) {
      owner->Post([weak, generation, call = std::move(call)] {
        if (auto s = weak.lock(); s && s->generation == generation) {
          call(*s);
        }
      });
    };
    std::vector<std::string> paths;
    try {
      paths = SearchFiles(request, stop.get(), [&](size_t found) {
        deliver([found](State& s) {
          if (s.events.Progress) {
            s.events.Progress(found);
          }
        });
      });
    } catch (...) {
      // Out of memory in a huge folder: what was found so far is not kept, the end still comes.
      paths.clear();
    }
    const bool stopped = stop->load();
    deliver([paths = std::move(paths), stopped](State& s) {
      if (s.events.End) {
        // The handler may start the next search, which replaces these events.
        auto end = s.events.End;
        end(paths, stopped);
      }
    });
  }});
}

void TFileSearch::Stop() {
  if (stop_) {
    *stop_ = true;
  }
}

void TFileSearch::Join() {
  if (worker_) {
    worker_->Join();
  }
}

}  // namespace vx::platform
