// File moves: one rename where possible, else a durable copy and then the removal of the source.
#include "platform/FileMove.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/FileCopy.h"
#include "platform/SourceRemoval.h"

namespace vx::platform {

namespace {

std::atomic<bool> gForceCrossDevice{false};

// Why a source that did not leave stayed, told as RemovalFailureText tells it, with the error the move
// returns.
int NotRemoved(const TRemoveOutcome& removal, const TRemovalWords& words, std::string* reason) {
  if (reason != nullptr) {
    *reason = RemovalFailureText(removal, words);
  }
  switch (removal.Result) {
    case TRemoveResult::NotTheFile:
      return ESTALE;
    case TRemoveResult::NoSafeRemoval:
      return EPERM;
    case TRemoveResult::InUse:
      return EBUSY;
    case TRemoveResult::Stopped:
      return ECANCELED;
    case TRemoveResult::Changed:
    case TRemoveResult::Removed:
    case TRemoveResult::Failed:
      break;
  }
  return removal.Error != 0 ? removal.Error : EIO;
}

TRemovalWords Words(const char* how) {
  return {
      std::string("another file took its name in its folder while it was ") + how + ", and was left there",
      "its folder does not allow its safe removal", "it changed after it was copied", "the move was stopped"};
}

int MoveOrKeep(const std::filesystem::path& source, const std::filesystem::path& target,
               const std::atomic<bool>* cancel, std::string* reason, TSourceStays* stays) {
  auto stopped = [cancel] { return cancel != nullptr && cancel->load(); };
  bool linked = false;
  int error = gForceCrossDevice ? EXDEV : RenameNoReplace(source, target, TRenameKind::Move, &linked);
  if (error != EXDEV) {
    if (error == 0) {
      SyncFolder(target.parent_path());
    }
    if (error != 0 || !linked) {
      return error;
    }
    // The photo has both names now: its old one goes only while it still names this very file.
    *stays = TSourceStays::InBoth;
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) {
      return NotRemoved({TRemoveResult::Failed, errno, {}}, Words("moved"), reason);
    }
    const TRemoveOutcome removal = RemoveIfSameFile(source, IdentityOf(st), stopped);
    if (removal.Result != TRemoveResult::Removed) {
      return NotRemoved(removal, Words("moved"), reason);
    }
    *stays = TSourceStays::No;
    return 0;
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
  *stays = TSourceStays::WithACopy;
  // The source goes only once the copy's name is on disk; without that both stay.
  if (!copy.FolderFlushed) {
    if (reason != nullptr) {
      *reason = "the copy's folder could not be flushed to disk";
    }
    return EIO;
  }
  const TRemoveOutcome removal = RemoveIfSameFile(source, copy.Source, stopped);
  if (removal.Result != TRemoveResult::Removed) {
    return NotRemoved(removal, Words("copied"), reason);
  }
  *stays = TSourceStays::No;
  return 0;
}

}  // namespace

void ForceCrossDeviceMovesForTests(bool on) {
  gForceCrossDevice = on;
}

int RenameFolderNoReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  // A folder takes no link: where the file system lacks the flag, it is not renamed at all.
  return RenameNoReplace(source, target, TRenameKind::Move);
}

int MoveFileNoReplace(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::atomic<bool>* cancel, std::string* reason, TSourceStays* stays) {
  TSourceStays own = TSourceStays::No;
  TSourceStays& where = stays != nullptr ? *stays : own;
  where = TSourceStays::No;
  const int error = MoveOrKeep(source, target, cancel, reason, &where);
  if (error != 0 && reason != nullptr && reason->empty()) {
    *reason = std::generic_category().message(error);
  }
  return error;
}

}  // namespace vx::platform
