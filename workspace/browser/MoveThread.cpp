// Moving photos: one file at a time, never over an existing file, reporting after each.
#include "workspace/browser/MoveThread.h"

#include <cerrno>
#include <mutex>

#include "platform/FileMove.h"

namespace vx {

namespace {

std::mutex gHookMutex;
std::function<void(size_t)> gBeforeEachFile;

}  // namespace

std::string MoveFailureMessage(const std::vector<TMoveFailure>& Failures) {
  return FileFailuresMessage(
      Failures.size() == 1
          ? std::string("1 photo was not moved; it stays where it was.")
          : std::to_string(Failures.size()) + " photos were not moved; they stay where they were.",
      Failures);
}

std::vector<TMoveFailure> TMoveThread::Failures() const {
  std::lock_guard lock(fFailuresLock);
  return fFailures;
}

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
      // A file whose name is taken at the target simply stays; any other failure is told (a target folder
      // or a card that is gone too), since its thumbnail left the view as if it had moved.
      std::string reason;
      const int error =
          platform::MoveFileNoReplace(fList[i], fDest / fList[i].filename(), fWorker.CancelFlag(), &reason);
      if (error != 0 && error != EEXIST && error != ECANCELED) {
        std::lock_guard lock(fFailuresLock);
        fFailures.push_back({fList[i], std::move(reason)});
      }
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
