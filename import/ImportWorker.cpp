// The import workers' shared half.
#include "import/ImportWorker.h"

#include <sys/stat.h>

#include <system_error>

namespace vx {

// An empty path becomes "/", and a path that already ends in "/" comes back unchanged, so calling
// this twice adds nothing.
std::string WithDelimiter(std::string path) {
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  return path;
}

// Zero gets its own text instead of the category's message for zero.
std::string ErrorText(int error) {
  return error == 0 ? std::string("unknown error") : std::generic_category().message(error);
}

std::string NumberedName(const std::string& name, int number) {
  const size_t dot = name.rfind('.');
  const std::string tag = " (" + std::to_string(number) + ")";
  // Only the last dot splits the name, and a leading dot counts as none: "a.tar.gz" and 2 give
  // "a.tar (2).gz", ".profile" and 3 give ".profile (3)".
  if (dot == std::string::npos || dot == 0) {
    return name + tag;
  }
  return name.substr(0, dot) + tag + name.substr(dot);
}

TImportNames::TPick TImportNames::Pick(const std::string& leaf) {
  TPick pick;
  pick.Name = leaf;
  // Tries the leaf, then "(2)", "(3)" and so on. A file that existed before the import does not
  // force a new name; it is returned with its stat for the overwrite question.
  for (int number = 2;; ++number) {
    // Cleared so a failed lstat does not leave the previous candidate's stat in Found.
    pick.Found = {};
    pick.Exists = lstat((folder_ + pick.Name).c_str(), &pick.Found) == 0;
    const bool ours = pick.Exists && written_.count({static_cast<uint64_t>(pick.Found.st_dev),
                                                     static_cast<uint64_t>(pick.Found.st_ino)}) > 0;
    if (!claimed_.count(pick.Name) && !ours) {
      break;
    }
    pick.Name = NumberedName(leaf, number);
  }
  // Claimed at once, so a later pick of the same leaf in this import gets a numbered name even
  // before this file is written.
  claimed_.insert(pick.Name);
  return pick;
}

// The first call always sets overwrite_. After NotShow, every later call repeats that answer
// without asking.
bool TOverwriteChoice::MayReplace(const TImportWorkerHooks& hooks, const std::string& name) {
  if (!hooks.AskOverwrite) {
    overwrite_ = false;
    notShow_ = true;
  } else if (!notShow_) {
    const TOverwriteAnswer answer = hooks.AskOverwrite(name);
    overwrite_ = answer.Overwrite;
    notShow_ = answer.NotShow;
  }
  return overwrite_;
}

TImportWorker::TImportWorker(platform::Dispatcher& owner, TProgressProtocol& protocol, uint64_t taskId,
                             TReportRoutine routine, std::function<TOverwriteAnswer(const std::string&)> ask,
                             std::function<void(const std::string&)> folderError,
                             std::function<void()> endStep)
    : owner_(owner),
      protocol_(protocol),
      taskId_(taskId),
      routine_(routine),
      ask_(std::move(ask)),
      folderError_(std::move(folderError)),
      endStep_(std::move(endStep)),
      worker_(owner) {}

TImportWorker::~TImportWorker() {
  StopAndJoin();
}

void TImportWorker::StopAndJoin() {
  stop_ = true;
  worker_.Join();
}

void TImportWorker::Run(std::function<void(const TImportWorkerHooks& hooks)> body) {
  worker_.Start({[this, body = std::move(body)] {
    TProgressReporter reporter(protocol_, owner_, routine_, taskId_);
    TImportWorkerHooks hooks;
    hooks.Cancel = protocol_.CancelAction();
    hooks.Stop = &stop_;
    hooks.Report = [&](int value, const std::string& file) { return reporter.Report(value, file); };
    hooks.AskOverwrite = [this](const std::string& name) {
      TOverwriteAnswer answer;
      // If the owner cannot run the question, the default answer is used: no overwrite, and ask
      // again next time.
      if (ask_ && !owner_.Synchronize([&] { answer = ask_(name); })) {
        answer = TOverwriteAnswer{};
      }
      return answer;
    };
    hooks.FolderError = [this](const std::string& message) {
      if (folderError_) {
        owner_.Synchronize([&] { folderError_(message); });
      }
    };
    // Anything the body throws is swallowed so that the final report below is still sent.
    try {
      body(hooks);
    } catch (...) {
      // The task still ends below.
    }
    // The closing step gets copies of what it needs, so it reads no member of this worker.
    TProgressProtocol* protocol = &protocol_;
    const uint64_t taskId = taskId_;
    const TReportRoutine routine = routine_;
    std::function<void()> endStep = endStep_;
    owner_.Synchronize([protocol, taskId, routine, endStep] {
      TProgressReport last;
      last.TaskId = taskId;
      last.Value = 201;
      last.Final = true;
      // The end step runs only when the protocol took the final report.
      if (protocol->Report(routine, last) && endStep) {
        endStep();
      }
    });
  }});
}

}  // namespace vx
