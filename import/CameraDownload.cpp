// Camera download: names from the camera kept inside the target folder, the overwrite question, durable
// downloads and deletion of what arrived.
#include "import/CameraDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include "app/core/Additional.h"
#include "platform/FileCopy.h"
#include "platform/FileOps.h"
#include "platform/OwnTemporaries.h"
#include "platform/UniqueFd.h"

namespace vx {

namespace {

namespace fs = std::filesystem;

std::mutex gHookMutex;
std::function<void()> gBeforeDeletes;

std::string ItemPath(const platform::CameraItem& item) {
  return (item.Folder == "/" ? std::string() : item.Folder) + "/" + item.Name;
}

// Download progress of item Index of Count at Percent of its transfer, taken to the nearest whole number.
int DownloadValue(int64_t index, int64_t count, int percent) {
  return static_cast<int>(std::lround(100.0 / count * index + 100.0 / count * percent / 100.0));
}

// NotSent: the camera did not send the picture (the first time or the second).
enum class Arrival { Arrived, Exists, Failed, NotSent };

// The picture fetched a second time into a nameless file of ours and compared with its first download
// (First): what the camera sent once is not trusted to delete the only other copy. Empty when they
// agree, else why not; Stopped is set when the user cancelled it, Unsent when the camera did not send it.
std::string CheckDownload(platform::CameraSession& session, const platform::CameraItem& item,
                          const std::string& folder, platform::OwnTemporaryFile& first,
                          const std::string& target, const std::function<bool()>& cancelled, bool* stopped,
                          bool* unsent) {
  *stopped = false;
  *unsent = false;
  platform::OwnTemporaryFile again(folder, 0600);
  if (!again.Ok()) {
    return ErrorText(again.Error());
  }
  std::string error;
  if (!session.Download(
          item, again.Handle(), [&](int) { return !cancelled(); }, &error)) {
    *stopped = cancelled();
    *unsent = true;
    return error.empty() ? std::string("the camera did not send it again") : error;
  }
  if (fsync(again.Handle()) != 0) {
    return ErrorText(errno);
  }
  // Both read through opens of their own, not the handles that wrote them.
  platform::UniqueFd readFirst(first.Reopen(O_RDONLY));
  if (readFirst.get() < 0) {
    return ErrorText(errno);
  }
  platform::UniqueFd readAgain(again.Reopen(O_RDONLY));
  if (readAgain.get() < 0) {
    return ErrorText(errno);
  }
  const platform::TVerifyOutcome check =
      platform::CompareFileContents(readFirst.get(), target, readAgain.get(), item.Name);
  if (check.Result == platform::TVerifyResult::Same) {
    return {};
  }
  return check.Result == platform::TVerifyResult::Differ
             ? std::string("the download did not match a second read from the camera and was removed")
             : ErrorText(check.Error);
}

// The item's data into a temporary file of ours beside Target, flushed and its size checked (and, with
// Check, compared with a second read from the camera), then given Target's name (replacing only when
// asked) and the folder flushed: Target only ever names a whole picture. Stopped is set when the user
// cancelled the check.
Arrival DownloadDurably(platform::CameraSession& session, const platform::CameraItem& item,
                        const std::string& folder, const std::string& target, bool replace, bool check,
                        const platform::CameraProgress& progress, const std::function<bool()>& cancelled,
                        uint64_t* device, uint64_t* inode, std::string* why, bool* stopped) {
  *stopped = false;
  // A downloaded photo is an ordinary file of the user's.
  platform::OwnTemporaryFile temp(folder, 0666);
  if (!temp.Ok()) {
    *why = ErrorText(temp.Error());
    return Arrival::Failed;
  }
  std::string error;
  if (!session.Download(item, temp.Handle(), progress, &error)) {
    *why = error.empty() ? std::string("the camera did not send it") : error;
    return Arrival::NotSent;
  }
  struct stat st {};
  if (fsync(temp.Handle()) != 0 || fstat(temp.Handle(), &st) != 0) {
    *why = ErrorText(errno);
    return Arrival::Failed;
  }
  if (item.Size != 0 && uint64_t(st.st_size) != item.Size) {
    *why = "the camera sent " + std::to_string(st.st_size) + " of " + std::to_string(item.Size) + " bytes";
    return Arrival::Failed;
  }
  if (check) {
    bool unsent = false;
    *why = CheckDownload(session, item, folder, temp, target, cancelled, stopped, &unsent);
    if (!why->empty()) {
      return unsent ? Arrival::NotSent : Arrival::Failed;
    }
  }
  // Named while still open and held; the data reached the disk with the fsync above.
  const int result = replace ? temp.Replace(target) : temp.LinkNoReplace(target);
  if (result != 0) {
    *why = ErrorText(result);
    return result == EEXIST ? Arrival::Exists : Arrival::Failed;
  }
  if (!platform::SyncFolder(folder)) {
    *why = ErrorText(errno);
    return Arrival::Failed;
  }
  if (const int error = temp.Identity(*device, *inode); error != 0) {
    *why = ErrorText(error);
    return Arrival::Failed;
  }
  return Arrival::Arrived;
}

// Whether the folder a camera serves (Served; empty for a camera of its own) is still there but no longer
// holds the item: something else removed the picture. A folder gone whole is the camera gone.
bool GoneFromServedFolder(const std::string& served, const platform::CameraItem& item) {
  struct stat st {};
  return !served.empty() && lstat(served.c_str(), &st) == 0 &&
         lstat((served + ItemPath(item)).c_str(), &st) != 0 && errno == ENOENT;
}

// Left on the camera, and still there as far as the download knows.
bool Stayed(const TCameraDownloadFile& r) {
  return (r.Failed || r.DeleteFailed) && !r.SourceGone;
}

}  // namespace

std::string CameraItemFileName(const platform::CameraItem& item) {
  std::string ext = item.Extension();
  std::string base = item.BaseName();
  if (ext.empty() || base.empty()) {
    return {};
  }
  std::string name = base + "." + ext;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      return {};
    }
  }
  // A leading dot would hide the picture (and reads like the hidden files of a download in progress).
  if (!IsValidFileName(name) || name.find('/') != std::string::npos || name[0] == '.') {
    return {};
  }
  return name;
}

std::vector<TCameraDownloadFile> RunCameraDownload(platform::CameraBackend& backend,
                                                   const platform::DetectedCamera& camera,
                                                   const TDeviceOptions& options,
                                                   const TCameraDownloadHooks& hooks,
                                                   std::vector<platform::TSetAsideFound>* foundSetAside) {
  std::vector<TCameraDownloadFile> results;
  auto cancelled = [&] { return hooks.Cancelled(); };
  auto report = [&](int value, const std::string& file) {
    if (hooks.Report) {
      hooks.Report(value, file);
    }
  };
  bool terminated = false;

  std::string openError;
  std::unique_ptr<platform::CameraSession> session = backend.Open(camera, &openError);
  std::vector<platform::CameraItem> items;
  std::vector<platform::TSetAsideFound> found;
  if (session) {
    session->StopWaitingWhen(cancelled);
    session->SweepSetAsidesWhileListing();
    items = session->Items();
    found = session->FoundSetAside();
  }
  const int64_t count = static_cast<int64_t>(items.size());

  const std::string folder = ImportTargetFolder(options);
  std::error_code ec;
  if (count > 0 && (folder.empty() || options.DownloadPath.empty() ||
                    (fs::create_directories(folder, ec), ec) || !fs::is_directory(folder, ec))) {
    if (hooks.FolderError) {
      // The system's reason, when it refused the folder, follows the folder: the name may well be fine.
      hooks.FolderError(std::string(kCantCreateDirectory) + "\n" + folder +
                        (ec ? "\n" + ErrorText(ec.value()) : std::string()));
    }
    terminated = true;
  }
  const std::string target = WithDelimiter(folder);
  if (!terminated && count > 0) {
    platform::RemoveOwnLeftovers(folder);
  }

  TImportNames names(target);
  TOverwriteChoice choice;
  std::vector<int64_t> arrivedItems;
  for (int64_t i = 0; i < count; ++i) {
    const platform::CameraItem& item = items[static_cast<size_t>(i)];
    if (cancelled()) {
      terminated = true;
    }
    if (terminated || item.IsFolder) {
      continue;
    }
    try {
      const std::string leaf = CameraItemFileName(item);
      if (leaf.empty() || !IsNotVideoFile(leaf)) {
        continue;
      }
      TCameraDownloadFile result;
      result.Item = ItemPath(item);
      const TImportNames::TPick pick = names.Pick(leaf);
      const std::string& name = pick.Name;
      const bool exists = pick.Exists;
      if (!exists || choice.MayReplace(hooks, name)) {
        platform::CameraProgress progress = [&](int percent) {
          report(DownloadValue(i, count, percent), name);
          return !cancelled();
        };
        uint64_t device = 0;
        uint64_t inode = 0;
        std::string why;
        bool stopped = false;
        const Arrival arrival =
            DownloadDurably(*session, item, folder, target + name, exists, options.DeleteAfterImport,
                            progress, cancelled, &device, &inode, &why, &stopped);
        if (arrival == Arrival::Arrived) {
          result.Downloaded = true;
          result.Target = target + name;
          names.Wrote(device, inode);
          arrivedItems.push_back(i);
        } else if (!stopped && !cancelled()) {
          result.Failed = true;
          result.Reason = why;
          result.SourceGone =
              arrival == Arrival::NotSent && GoneFromServedFolder(platform::ServedFolder(camera), item);
        }
      }
      results.push_back(result);
    } catch (...) {
      // One picture's trouble does not stop the others.
    }
  }
  report(100, {});

  if (options.DeleteAfterImport && session) {
    {
      std::lock_guard<std::mutex> lock(gHookMutex);
      if (gBeforeDeletes) {
        gBeforeDeletes();
      }
    }
    size_t next = 0;
    for (int64_t i = 0; i < count; ++i) {
      if (cancelled()) {
        terminated = true;
      }
      if (terminated) {
        continue;
      }
      if (next >= arrivedItems.size() || arrivedItems[next] != i) {
        continue;
      }
      ++next;
      const platform::CameraItem& item = items[static_cast<size_t>(i)];
      report(100 + static_cast<int>(std::lround((i + 1) * 100.0 / count)), item.Name);
      TCameraDownloadFile* result = nullptr;
      for (TCameraDownloadFile& r : results) {
        if (r.Item == ItemPath(item)) {
          result = &r;
        }
      }
      if (result == nullptr) {
        continue;
      }
      platform::CameraDeleteFailure failure;
      if (session->Delete(item, &failure)) {
        result->Deleted = true;
      } else {
        result->DeleteFailed = true;
        result->DeleteReason =
            failure.Reason.empty() ? std::string("the camera refused to delete it") : failure.Reason;
        result->NameTaken = failure.NameTaken;
        result->LeftAs = failure.LeftAs;
        // Something else took it off the camera after it arrived: it does not stay there. One left under
        // another name is still there.
        result->SourceGone = !result->NameTaken && result->LeftAs.empty() &&
                             GoneFromServedFolder(platform::ServedFolder(camera), item);
      }
    }
  }
  if (foundSetAside != nullptr) {
    std::vector<std::pair<fs::path, fs::path>> imported;
    for (const TCameraDownloadFile& r : results) {
      if (r.Downloaded) {
        imported.emplace_back(platform::ServedFolder(camera) + r.Item, r.Target);
      }
    }
    *foundSetAside = platform::MarkImported(std::move(found), imported);
  }
  return results;
}

void SetBeforeCameraDeletesForTests(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gBeforeDeletes = std::move(hook);
}

bool CameraHoldsWhatStayed(platform::CameraBackend& backend, const platform::DetectedCamera& camera,
                           const std::vector<TCameraDownloadFile>& results) {
  std::string error;
  const std::unique_ptr<platform::CameraSession> session = backend.Open(camera, &error);
  if (!session) {
    return false;
  }
  if (std::none_of(results.begin(), results.end(), Stayed)) {
    return true;
  }
  std::set<std::string> listed;
  for (const platform::CameraItem& item : session->Items()) {
    listed.insert(ItemPath(item));
  }
  return std::any_of(results.begin(), results.end(), [&](const TCameraDownloadFile& r) {
    if (!Stayed(r)) {
      return false;
    }
    // One left under another name, or one the camera no longer reports, may not be listed under its own
    // name; its folder is, while the camera is there.
    const std::string folder = r.Item.substr(0, r.Item.rfind('/'));
    return listed.count(r.Item) != 0 || folder.empty() || listed.count(folder) != 0;
  });
}

TCameraImportThread::TCameraImportThread(platform::Dispatcher& owner, TProgressProtocol& protocol,
                                         uint64_t taskId, platform::CameraBackend& backend,
                                         platform::DetectedCamera camera, TDeviceOptions options,
                                         std::function<TOverwriteAnswer(const std::string&)> ask,
                                         std::function<void(const std::string&)> folderError,
                                         std::function<void()> endStep)
    : TImportWorker(owner, protocol, taskId, rrImport, std::move(ask), std::move(folderError),
                    std::move(endStep)),
      backend_(backend),
      camera_(std::move(camera)),
      options_(std::move(options)) {}

TCameraImportThread::~TCameraImportThread() {
  StopAndJoin();
}

void TCameraImportThread::Start() {
  Run([this](const TImportWorkerHooks& hooks) {
    results_ = RunCameraDownload(backend_, camera_, options_, hooks, &foundSetAside_);
    cameraGone_ = std::any_of(results_.begin(), results_.end(),
                              [](const TCameraDownloadFile& r) { return r.Failed || r.DeleteFailed; }) &&
                  !CameraHoldsWhatStayed(backend_, camera_, results_);
  });
}

}  // namespace vx
