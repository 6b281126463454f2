// File moves: one rename where possible, else a durable copy and then the removal of the source.
#include "platform/FileMove.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileCopy.h"

namespace vx::platform {

namespace {

std::atomic<bool> gForceCrossDevice{false};

}  // namespace

void ForceCrossDeviceMovesForTests(bool on) {
  gForceCrossDevice = on;
}

int RenameFolderNoReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  return RenameNoReplace(source, target);
}

int MoveFileNoReplace(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::atomic<bool>* cancel) {
  int error = gForceCrossDevice ? EXDEV : RenameNoReplace(source, target);
  if (error != EXDEV) {
    if (error == 0) {
      SyncFolder(target.parent_path());
    }
    return error;
  }
  TCopyOptions options;
  options.Cancel = cancel;
  const TCopyOutcome copy = CopyFileDurably(source, target, options);
  switch (copy.Result) {
    case TCopyResult::Copied:
      break;
    case TCopyResult::Exists:
      return EEXIST;
    case TCopyResult::Cancelled:
      return ECANCELED;
    case TCopyResult::Failed:
      return copy.Error != 0 ? copy.Error : EIO;
  }
  // The source goes only once the copy's name is on disk; without that both stay.
  if (!copy.FolderFlushed) {
    return EIO;
  }
  if (unlink(source.c_str()) != 0) {
    return errno;
  }
  SyncFolder(source.parent_path());
  return 0;
}

}  // namespace vx::platform
