// Card copy: target names, the overwrite question, durable copies and deletion of what was copied.
#include "import/CardCopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/core/Additional.h"
#include "platform/FileCopy.h"
#include "platform/OwnTemporaries.h"
#include "platform/SourceRemoval.h"

namespace vx {

namespace {

namespace fs = std::filesystem;

std::string LeafOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* kCopyDiffers = "the copy did not read back as the photo on the card and was removed";
constexpr const char* kSourceChanged =
    "the photo changed on the card (or could not be identified) while it was copied, and the copy was "
    "removed";
constexpr const char* kNameTaken =
    "another file took its name on the card while it was copied, and was left there";
constexpr const char* kNoSafeRemoval = "the card does not allow its safe removal";
const platform::TRemovalWords kRemovalWords = {
    kNameTaken, kNoSafeRemoval, "it changed on the card after it was copied", "the import was stopped"};
constexpr const char* kFolderNotFlushed = "the download folder could not be flushed to disk";

}  // namespace

std::string OverwriteQuestion(const std::string& fileName) {
  return "File " + fileName + " already exists. Do you want to overwrite it?";
}

std::string ImportTargetFolder(const TDeviceOptions& options) {
  std::string folder = WithDelimiter(options.DownloadPath);
  if (options.CreateSubfolder) {
    // A name typed by the user becomes one folder level below the download folder and nothing else.
    if (!IsValidFileName(options.SubfolderName)) {
      return {};
    }
    folder += options.SubfolderName;
  }
  return folder;
}

void SweepWhileSearching(platform::TSearchRequest& request,
                         std::shared_ptr<std::vector<platform::TSetAsideFound>> found) {
  request.EnterFolder = [found = std::move(found)](int folderFd, const std::string& folder) {
    for (platform::TSetAsideFound& back : platform::SweepSetAsidesAt(folderFd, folder)) {
      found->push_back(std::move(back));
    }
  };
}

std::vector<TCardCopyFile> RunCardCopy(const std::vector<std::string>& files, const TDeviceOptions& options,
                                       const TCardCopyHooks& hooks) {
  std::vector<TCardCopyFile> results;
  auto cancelled = [&] { return hooks.Cancelled(); };
  bool terminated = false;

  const std::string folder = ImportTargetFolder(options);
  std::error_code ec;
  if (folder.empty() || options.DownloadPath.empty() || (fs::create_directories(folder, ec), ec) ||
      !fs::is_directory(folder, ec)) {
    if (hooks.FolderError) {
      // When the system refused the folder, its reason follows: the name may well be fine (a folder the
      // user may not write in, a file in the way).
      hooks.FolderError(ec ? std::string(kCantCreateDirectory) + "\n" + ErrorText(ec.value())
                           : kCantCreateDirectory);
    }
    terminated = true;
  }
  const std::string target = WithDelimiter(folder);
  if (!terminated) {
    // What a killed import (or save, or turn) of ours left here and nobody holds goes now.
    platform::RemoveOwnLeftovers(folder);
  }

  TImportNames names(target);
  TOverwriteChoice choice;

  const int64_t n = static_cast<int64_t>(files.size());
  for (int64_t i = 0; i < n; ++i) {
    const std::string& source = files[static_cast<size_t>(i)];
    try {
      if (cancelled()) {
        terminated = true;
      }
      if (terminated || !IsNotVideoFile(source)) {
        continue;
      }
      TCardCopyFile result;
      result.Source = source;

      const TImportNames::TPick pick = names.Pick(LeafOf(source));
      const std::string& name = pick.Name;
      const bool exists = pick.Exists;
      const std::string fileName = target + name;
      struct stat src {};
      if (exists && lstat(source.c_str(), &src) == 0 && platform::SameFile(src, pick.Found)) {
        // The download folder is the photo's own folder on the card: "replacing" it with itself and then
        // deleting the source would delete the photo.
        results.push_back(result);
        continue;
      }

      const bool copy = !exists || choice.MayReplace(hooks, name);
      if (copy) {
        // The copy polls one flag; either of ours raises it between chunks.
        std::atomic<bool> abandon{cancelled()};
        platform::TCopyOptions opt;
        opt.Replace = exists;
        opt.NewDataFile = true;
        // Only a copy that reads back as the photo on the card may let the photo leave the card, and one
        // that does not never takes the photo's name.
        opt.Verify = options.DeleteAfterImport;
        opt.Cancel = &abandon;
        opt.Progress = [&](uint64_t, uint64_t) {
          if (cancelled()) {
            abandon = true;
          }
        };
        const platform::TCopyOutcome out = platform::CopyFileDurably(source, fileName, opt);
        if (out.Result == platform::TCopyResult::Copied) {
          result.Copied = true;
          result.Target = fileName;
          names.Wrote(out.Device, out.Inode);
          // Only a copy whose name has reached the disk lets the photo leave the card.
          if (options.DeleteAfterImport && !out.FolderFlushed) {
            result.DeleteFailed = true;
            result.DeleteReason = kFolderNotFlushed;
          } else if (options.DeleteAfterImport) {
            // Only the file copied leaves the card, checked as it goes: a name reused meanwhile stays.
            const platform::TRemoveOutcome removal =
                platform::RemoveIfSameFile(source, out.Source, cancelled, fileName);
            if (removal.Result == platform::TRemoveResult::Removed) {
              result.SourceDeleted = true;
            } else {
              result.DeleteFailed = true;
              result.NameTaken = removal.Result == platform::TRemoveResult::NotTheFile;
              // Something else took it off the card after it arrived: it does not stay there.
              result.SourceGone =
                  removal.Result == platform::TRemoveResult::Failed && removal.Error == ENOENT;
              result.DeleteReason = platform::RemovalFailureText(removal, kRemovalWords);
            }
          }
        } else if (out.Result == platform::TCopyResult::Differs ||
                   out.Result == platform::TCopyResult::SourceChanged) {
          result.Failed = true;
          result.Reason = out.Result == platform::TCopyResult::Differs ? kCopyDiffers : kSourceChanged;
        } else if (out.Result != platform::TCopyResult::Cancelled && !cancelled()) {
          result.Failed = true;
          result.SourceGone = out.SourceGone;
          result.Reason = ErrorText(out.Error);
        }
      }
      results.push_back(result);
      if (hooks.Report) {
        hooks.Report(static_cast<int>(TProgressProtocol::PerFileValue(i, n) + 100), source);
      }
    } catch (...) {
      // One file's trouble does not stop the others.
    }
  }
  return results;
}

TCardPlace::TCardPlace(std::string mountPath) : path_(std::move(mountPath)) {
  known_ = !path_.empty() && stat(path_.c_str(), &at_) == 0;
}

bool TCardPlace::Gone() const {
  if (!known_) {
    return false;
  }
  struct stat st {};
  return stat(path_.c_str(), &st) != 0 || !platform::SameFile(st, at_);
}

TCopyThread::TCopyThread(platform::Dispatcher& owner, TProgressProtocol& protocol, uint64_t taskId,
                         TDeviceOptions options, std::function<TOverwriteAnswer(const std::string&)> ask,
                         std::function<void(const std::string&)> folderError, std::function<void()> endStep)
    : TImportWorker(owner, protocol, taskId, rrImportSD, std::move(ask), std::move(folderError),
                    std::move(endStep)),
      options_(std::move(options)) {}

TCopyThread::~TCopyThread() {
  StopAndJoin();
}

void TCopyThread::Start(std::vector<std::string> files, TCardPlace card,
                        std::vector<platform::TSetAsideFound> foundSetAside) {
  Run([this, files = std::move(files), card = std::move(card),
       found = std::move(foundSetAside)](const TImportWorkerHooks& hooks) mutable {
    results_ = RunCardCopy(files, options_, hooks);
    std::vector<std::pair<fs::path, fs::path>> imported;
    for (const TCardCopyFile& r : results_) {
      if (r.Copied) {
        imported.emplace_back(r.Source, r.Target);
      }
    }
    foundSetAside_ = platform::MarkImported(std::move(found), imported);
    cardGone_ = std::any_of(results_.begin(), results_.end(),
                            [](const TCardCopyFile& r) { return r.Failed || r.DeleteFailed; }) &&
                card.Gone();
  });
}

}  // namespace vx
