// File moves: one rename where possible, else a durable copy and then the removal of the source.
#include "platform/FileMove.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/FileCopy.h"
#include "platform/SourceRemoval.h"

namespace vx::platform {

namespace {

std::atomic<bool> gForceCrossDevice{false};

int MoveOrKeep(const std::filesystem::path& source, const std::filesystem::path& target,
               const std::atomic<bool>* cancel, std::string* reason, bool* copyStays) {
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
    case TCopyResult::SourceChanged:
      if (reason != nullptr) {
        *reason = "it changed (or could not be identified) while it was copied, and the copy was removed";
      }
      return EIO;
    case TCopyResult::Failed:
      return copy.Error != 0 ? copy.Error : EIO;
  }
  // From here on the whole copy has the photo's name at the target and stays there, whatever the source
  // does: with a card gone it may be the only copy left.
  if (copyStays != nullptr) {
    *copyStays = true;
  }
  // The source goes only once the copy's name is on disk; without that both stay.
  if (!copy.FolderFlushed) {
    if (reason != nullptr) {
      *reason = "the copy's folder could not be flushed to disk";
    }
    return EIO;
  }
  const TRemoveOutcome removal = RemoveIfSameFile(source, copy.SourceDevice, copy.SourceInode);
  if (removal.Result == TRemoveResult::Removed) {
    if (copyStays != nullptr) {
      *copyStays = false;
    }
    return 0;
  }
  if (reason != nullptr) {
    *reason = RemovalFailureText(
        removal, "another file took its name in its folder while it was copied, and was left there",
        "its folder does not allow its safe removal");
  }
  switch (removal.Result) {
    case TRemoveResult::NotTheFile:
      return ESTALE;
    case TRemoveResult::NoSafeRemoval:
      return EPERM;
    case TRemoveResult::InUse:
      return EBUSY;
    case TRemoveResult::Removed:
    case TRemoveResult::Failed:
      break;
  }
  return removal.Error != 0 ? removal.Error : EIO;
}

}  // namespace

void ForceCrossDeviceMovesForTests(bool on) {
  gForceCrossDevice = on;
}

int RenameFolderNoReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  return RenameNoReplace(source, target);
}

int MoveFileNoReplace(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::atomic<bool>* cancel, std::string* reason, bool* copyStays) {
  if (copyStays != nullptr) {
    *copyStays = false;
  }
  const int error = MoveOrKeep(source, target, cancel, reason, copyStays);
  if (error != 0 && reason != nullptr && reason->empty()) {
    *reason = std::generic_category().message(error);
  }
  return error;
}

}  // namespace vx::platform
