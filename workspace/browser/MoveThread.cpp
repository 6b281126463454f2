// Moving photos: one file at a time, never over an existing file, reporting after each.
#include "workspace/browser/MoveThread.h"

#include <mutex>

#include "platform/FileMove.h"

namespace vx {

namespace {

std::mutex gHookMutex;
std::function<void(size_t)> gBeforeEachFile;

}  // namespace

TMoveThread::TMoveThread(platform::Dispatcher& Owner, std::vector<std::filesystem::path> FilesList,
                         std::filesystem::path Destination, TProgressReporter Reporter)
    : fList(std::move(FilesList)), fDest(std::move(Destination)), fReporter(Reporter), fWorker(Owner) {}

TMoveThread::~TMoveThread() {
  CancelAndJoin();
}

void TMoveThread::Start() {
  fWorker.Start({[this] { Execute(); }});
}

void TMoveThread::CancelAndJoin() {
  fWorker.Cancel();
  fWorker.Join();
}

void TMoveThread::SetBeforeEachFileForTests(std::function<void(size_t Index)> Hook) {
  std::lock_guard lock(gHookMutex);
  gBeforeEachFile = std::move(Hook);
}

void TMoveThread::Execute() {
  const size_t count = fList.size();
  for (size_t i = 0; i < count; ++i) {
    if (fWorker.Cancelled()) {
      break;
    }
    {
      std::lock_guard lock(gHookMutex);
      if (gBeforeEachFile) {
        gBeforeEachFile(i);
      }
    }
    try {
      // A file that cannot be moved (its name is taken, it is gone) simply stays.
      platform::MoveFileNoReplace(fList[i], fDest / fList[i].filename(), fWorker.CancelFlag());
    } catch (...) {
    }
    if (!fReporter.Report(
            TProgressProtocol::PerFileValue(static_cast<int64_t>(i), static_cast<int64_t>(count)))) {
      break;
    }
  }
  fReporter.Finish(100);
}

}  // namespace vx
