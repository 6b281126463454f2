// File moves: one rename where possible, else a durable copy and then the removal of the source.
#include "platform/FileMove.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "platform/FileCopy.h"
#include "platform/SourceRemoval.h"
#include "platform/UniqueFd.h"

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

// What the user is told of a photo whose copy stands at the target and that did not leave its folder.
TRemovalWords CopiedWords() {
  return {"another file took its name in its folder while it was copied, and was left there",
          "its folder does not allow its safe removal", "it changed after it was copied",
          "the move was stopped"};
}

// The same where its second name at the target came from a link of ours: nothing was copied.
TRemovalWords LinkedWords() {
  return {"another file took its name in its folder while it was moved, and was left there",
          "its folder does not allow its safe removal", "it changed while it was moved",
          "the move was stopped"};
}

// Whether the drive of the open file Fd gives each name of a file its own inode number: FUSE file systems
// without stable numbers do (sshfs, many card drivers); a kernel file system never does.
bool NumbersEachName(int fd) {
  struct statfs fs {};
  return fstatfs(fd, &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC;
}

// Whether two names' stats show one file, by what the drive keeps steady: one inode number, or, on a drive
// that numbers each name, the same size and modification time (a link moves only the change time, which the
// attribute cache may show late under one of them).
bool ShownOneFile(const struct stat& a, const struct stat& b, bool ownNumbers) {
  return SameFile(a, b) || (ownNumbers && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
                            a.st_mtim.tv_nsec == b.st_mtim.tv_nsec);
}

// The file under Name, opened anew, compared with the open file Held (named HeldName for the read hook).
TVerifyOutcome ReadBack(const std::filesystem::path& name, int held, const std::filesystem::path& heldName) {
  UniqueFd fresh(open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fresh.get() < 0) {
    return {TVerifyResult::Failed, errno};
  }
  return CompareFileContents(fresh.get(), name, held, heldName);
}

// The old name goes, checked to hold Id still; Linked: the target's name is a second name of the file, else
// a copy of it that read back as it. Stays says what is left where it did not go.
int RemoveOldName(const std::filesystem::path& source, const TFileIdentity& id, bool linked,
                  const std::function<bool()>& stopped, std::string* reason, TSourceStays* stays) {
  *stays = linked ? TSourceStays::InBoth : TSourceStays::WithACopy;
  const TRemoveOutcome removal = RemoveIfSameFile(source, id, stopped);
  switch (removal.Result) {
    case TRemoveResult::Removed:
      *stays = TSourceStays::No;
      return 0;
    case TRemoveResult::NotTheFile:
      // The photo is at the target alone; what took its old name is another's, and stays.
      *stays = TSourceStays::AnotherFile;
      if (reason != nullptr && !removal.KeptAs.empty()) {
        *reason = "it was left under the name \"" + removal.KeptAs.filename().string() + "\"";
      }
      return 0;
    case TRemoveResult::Failed:
      if (removal.Error == ENOENT && removal.KeptAs.empty()) {
        // Something else took the old name away: the photo is at the target alone.
        *stays = TSourceStays::No;
        return 0;
      }
      break;
    default:
      break;
  }
  return NotRemoved(removal, linked ? LinkedWords() : CopiedWords(), reason);
}

// On a drive that shows the two names as two files: the new one is taken for the photo only once it reads
// back as the old one, each opened anew, as a copy across drives is; then the old name goes, checked as a
// copied source's is (its change time left out, which the link moved).
int ReadBackThenRemove(const std::filesystem::path& source, const std::filesystem::path& target,
                       const struct stat& held, const std::function<bool()>& stopped, std::string* reason,
                       TSourceStays* stays) {
  UniqueFd again(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat reopened {};
  if (again.get() < 0 || fstat(again.get(), &reopened) != 0) {
    return errno;
  }
  if (!SameFile(reopened, held)) {
    if (reason != nullptr) {
      *reason = LinkedWords().NameTaken;
    }
    return ESTALE;
  }
  const TVerifyOutcome check = ReadBack(target, again.get(), source);
  if (check.Result != TVerifyResult::Same) {
    if (check.Result == TVerifyResult::Failed) {
      return check.Error != 0 ? check.Error : EIO;
    }
    if (reason != nullptr) {
      *reason = "the file under its name in the target folder did not read back as it, and was left there";
    }
    return EIO;
  }
  TFileIdentity id = IdentityOf(reopened);
  id.Held = TFileIdentity::THeld::SizeAndModified;
  return RemoveOldName(source, id, false, stopped, reason, stays);
}

// Within a drive without the no-replace rename: the photo takes its new name by a link, and its old name
// goes only while it is shown to hold the file now at the new one. Never a removal by name unchecked.
int MoveByLink(const std::filesystem::path& source, const std::filesystem::path& target,
               const std::function<bool()>& stopped, std::string* reason, TSourceStays* stays) {
  // Open from before the link to the end: a drive that numbers each name keeps the number of a name whose
  // file is open, and the photo is known by it.
  UniqueFd held(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat before {};
  if (held.get() < 0 || fstat(held.get(), &before) != 0) {
    return errno;
  }
  bool linked = false;
  const int error = RenameNoReplace(source, target, TRenameKind::Move, &linked);
  if (error == EOPNOTSUPP && reason != nullptr) {
    *reason = "this drive cannot rename a photo without risking a file of the same name";
  }
  if (error != 0) {
    return error;
  }
  SyncFolder(FolderOf(target));
  if (!linked) {
    return 0;
  }
  const bool ownNumbers = NumbersEachName(held.get());
  struct stat there {};
  if (lstat(target.c_str(), &there) != 0) {
    return errno;  // the new name went at once: the photo is under its own alone
  }
  struct stat here {};
  const bool named = lstat(source.c_str(), &here) == 0;
  if (!named || !SameFile(here, before)) {
    // Its old name holds another file now, or nothing: the photo is at the target alone, where the link
    // took it and not a file that was renamed over it first.
    if (!ShownOneFile(there, before, ownNumbers) &&
        ReadBack(target, held.get(), source).Result != TVerifyResult::Same) {
      if (reason != nullptr) {
        *reason = LinkedWords().NameTaken;
      }
      return ESTALE;
    }
    *stays = named ? TSourceStays::AnotherFile : TSourceStays::No;
    return 0;
  }
  if (!ShownOneFile(there, here, ownNumbers)) {
    return ReadBackThenRemove(source, target, before, stopped, reason, stays);
  }
  TFileIdentity id = IdentityOf(here);
  id.Held = TFileIdentity::THeld::Nothing;
  return RemoveOldName(source, id, true, stopped, reason, stays);
}

int MoveOrKeep(const std::filesystem::path& source, const std::filesystem::path& target,
               const std::atomic<bool>* cancel, std::string* reason, TSourceStays* stays) {
  const std::function<bool()> stopped = [cancel] { return cancel != nullptr && cancel->load(); };
  int error = gForceCrossDevice ? EXDEV : RenameWithNoReplaceFlag(source, target);
  if (error == 0) {
    SyncFolder(FolderOf(target));
    return 0;
  }
  if (error == EOPNOTSUPP) {
    error = MoveByLink(source, target, stopped, reason, stays);
  }
  if (error != EXDEV) {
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
    return NotRemoved(removal, CopiedWords(), reason);
  }
  *stays = TSourceStays::No;
  return 0;
}

}  // namespace

void ForceCrossDeviceMovesForTests(bool on) {
  gForceCrossDevice = on;
}

int RenameFolderNoReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  return RenameNoReplace(source, target, TRenameKind::Folder);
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
