// File moves: one rename where possible, else a durable copy and then the removal of the source.
#include "platform/FileMove.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/FileCopy.h"

namespace vx::platform {

namespace {

std::atomic<bool> gForceCrossDevice{false};

int MoveOrKeep(const std::filesystem::path& source, const std::filesystem::path& target,
               const std::atomic<bool>* cancel, std::string* reason) {
  int error = gForceCrossDevice ? EXDEV : RenameNoReplace(source, target);
  if (error != EXDEV) {
    if (error == 0) {
      SyncFolder(target.parent_path());
    }
    return error;
  }
  TCopyOptions options;
  options.Cancel = cancel;
  // What was written is trusted only once it reads back as the source, each opened anew and read from
  // its device: the only other copy of the photo goes next.
  options.Verify = true;
  const TCopyOutcome copy = CopyFileDurably(source, target, options);
  switch (copy.Result) {
    case TCopyResult::Copied:
      break;
    case TCopyResult::Exists:
      return EEXIST;
    case TCopyResult::Cancelled:
      return ECANCELED;
    case TCopyResult::Differs:
      if (reason != nullptr) {
        *reason = "the copy did not read back as the original and was removed";
      }
      return EIO;
    case TCopyResult::Failed:
      return copy.Error != 0 ? copy.Error : EIO;
  }
  // The source goes only once the copy's name is on disk; without that both stay.
  if (!copy.FolderFlushed) {
    if (reason != nullptr) {
      *reason = "the copy's folder could not be flushed to disk";
    }
    return EIO;
  }
  if (unlink(source.c_str()) != 0) {
    return errno;
  }
  SyncFolder(source.parent_path());
  return 0;
}

}  // namespace

void ForceCrossDeviceMovesForTests(bool on) {
  gForceCrossDevice = on;
}

int RenameFolderNoReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  return RenameNoReplace(source, target);
}

int MoveFileNoReplace(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::atomic<bool>* cancel, std::string* reason) {
  const int error = MoveOrKeep(source, target, cancel, reason);
  if (error != 0 && reason != nullptr && reason->empty()) {
    *reason = std::generic_category().message(error);
  }
  return error;
}

}  // namespace vx::platform
