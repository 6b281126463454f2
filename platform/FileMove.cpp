// File moves: one rename where possible, else a durable copy and then the removal of the source.
#include "platform/FileMove.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

#include "platform/FileCopy.h"
#include "platform/NeverDestroyed.h"
#include "platform/OwnTemporaries.h"
#include "platform/SourceRemoval.h"
#include "platform/TestHook.h"
#include "platform/UniqueFd.h"

namespace vx::platform {

namespace {

std::atomic<bool> gForceCrossDevice{false};

using LinkHook = TestHook<TLinkStep, const std::filesystem::path&, const std::filesystem::path&>;

LinkHook& TheLinkHook() {
  static NeverDestroyed<LinkHook> hook;
  return *hook;
}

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

// Whether two stats agree in size and modification time, which a link moves neither of.
bool SameSizeAndTime(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether two names' stats show one file, by what the drive keeps steady: one inode number, or, on a drive
// that numbers each name, the same size and modification time (a link moves only the change time, which the
// attribute cache may show late under one of them).
bool ShownOneFile(const struct stat& a, const struct stat& b, bool ownNumbers) {
  return SameFile(a, b) || (ownNumbers && SameSizeAndTime(a, b));
}

// The two names, each opened anew, compared.
TVerifyOutcome ReadBackBoth(const std::filesystem::path& a, const std::filesystem::path& b) {
  UniqueFd freshA(open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (freshA.get() < 0) {
    return {TVerifyResult::Failed, errno};
  }
  UniqueFd freshB(open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (freshB.get() < 0) {
    return {TVerifyResult::Failed, errno};
  }
  return CompareFileContents(freshA.get(), a, freshB.get(), b);
}

std::string ErrorWords(int error) {
  return std::generic_category().message(error != 0 ? error : EIO);
}

// After a link of ours, what a move tells where the photo keeps both its names.
int InBoth(int error, const std::string& why, std::string* reason, TSourceStays* stays) {
  *stays = TSourceStays::InBoth;
  if (reason != nullptr) {
    *reason = why;
  }
  return error != 0 ? error : EIO;
}

// The old name goes, checked to hold Id still; the target's name is a second name of the file there. Stays
// says what is left where it did not go.
int RemoveOldName(const std::filesystem::path& source, const std::filesystem::path& target,
                  const TFileIdentity& id, const std::function<bool()>& stopped, std::string* reason,
                  TSourceStays* stays) {
  *stays = TSourceStays::InBoth;
  const TRemoveOutcome removal = RemoveIfSameFile(source, id, stopped, target);
  // The photo is at the target alone; what has its old name is another's, and stays.
  auto anotherFileLeft = [&] {
    *stays = TSourceStays::AnotherFile;
    if (reason != nullptr && !removal.KeptAs.empty()) {
      *reason = "it was left under the name \"" + removal.KeptAs.filename().string() + "\"";
    }
    return 0;
  };
  switch (removal.Result) {
    case TRemoveResult::Removed:
      *stays = TSourceStays::No;
      return 0;
    case TRemoveResult::NotTheFile:
      return anotherFileLeft();
    case TRemoveResult::Changed:
      // Not as it was at the link: the photo rewritten under both names, or, where the drive numbers each
      // name, another file under the old one. Read back against the target, the two tell which.
      if (ReadBackBoth(removal.KeptAs.empty() ? source : removal.KeptAs, target).Result ==
          TVerifyResult::Differ) {
        return anotherFileLeft();
      }
      break;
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
  return NotRemoved(removal, LinkedWords(), reason);
}

// What the user is told of a photo whose new name in the target folder another file took right after the
// link: the photo stays under its old name alone, and that file stays where it is.
constexpr const char* kTargetNameTaken =
    "another file took its name in the target folder while it was moved, and was left";

// Our second name at Target, made by the link, goes again only while it shows the file it was made for as
// Like shows it, never what the name showed at a later look: where the drive gives a file one number,
// Like's number; where it numbers each name, the name's own (At, the first look after the link) with Like's
// size and modification time, which a link moves neither of. Read back against Other, that file's other
// name, where the drive stamped a time (see RemoveIfSameFile).
TRemoveOutcome RemoveSecondName(const std::filesystem::path& target, const std::filesystem::path& other,
                                const struct stat& at, const struct stat& like, bool ownNumbers,
                                const std::function<bool()>& stopped) {
  TFileIdentity id = IdentityOf(like);
  id.Held = TFileIdentity::THeld::Nothing;
  if (ownNumbers) {
    id.Device = static_cast<uint64_t>(at.st_dev);
    id.Inode = static_cast<uint64_t>(at.st_ino);
    id.Held = TFileIdentity::THeld::SizeAndModified;
  }
  return RemoveIfSameFile(target, id, stopped, other);
}

// Whether a removal of our second name found it gone: removed, or no name holds it any more.
bool SecondNameGone(const TRemoveOutcome& removal) {
  return removal.Result == TRemoveResult::Removed ||
         (removal.Result == TRemoveResult::Failed && removal.Error == ENOENT && removal.KeptAs.empty());
}

// Whether it found the name showing another file than ours, which stays: another number, or, where each name
// has its own, another size or time.
bool SecondNameTaken(const TRemoveOutcome& removal) {
  return removal.Result == TRemoveResult::NotTheFile || removal.Result == TRemoveResult::Changed;
}

// Where a file that is not ours stays at the target under our name, or under another where it could not have
// its name back.
std::string LeftUnder(const TRemoveOutcome& removal) {
  return removal.KeptAs.empty() ? std::string(" there")
                                : " there under the name \"" + removal.KeptAs.filename().string() + "\"";
}

// The photo is under its old name as it was (Before), and its new name at Target did not read back as it:
// our name goes again, and the move returns EIO with the photo under its old name alone. Where the name holds
// another file, that file stays; where our name cannot go, the photo has both names.
int TakeBackNewName(const std::filesystem::path& source, const std::filesystem::path& target,
                    const struct stat& at, const struct stat& before, bool ownNumbers,
                    const std::function<bool()>& stopped, std::string* reason, TSourceStays* stays) {
  const TRemoveOutcome removal = RemoveSecondName(target, source, at, before, ownNumbers, stopped);
  const std::string why = "its new name in the target folder did not read back as it";
  if (!SecondNameGone(removal) && !SecondNameTaken(removal)) {
    return InBoth(EIO,
                  why + ", and could not be removed there: " + RemovalFailureText(removal, LinkedWords()),
                  reason, stays);
  }
  *stays = TSourceStays::No;
  if (reason != nullptr) {
    *reason = SecondNameTaken(removal)                   ? kTargetNameTaken + LeftUnder(removal)
              : removal.Result == TRemoveResult::Removed ? why + ", and was removed there"
                                                         : why;
  }
  return EIO;
}

// The link took a file that had taken the photo's name before the move (Here shows it under that name): our
// second name of that file goes again, and the move returns ESTALE.
int TakeBackOthersName(const std::filesystem::path& source, const std::filesystem::path& target,
                       const struct stat& at, const struct stat& here, bool ownNumbers,
                       const std::function<bool()>& stopped, std::string* reason) {
  const TRemoveOutcome removal = RemoveSecondName(target, source, at, here, ownNumbers, stopped);
  if (reason != nullptr) {
    *reason = "another file took its name in its folder before the move, and stays there; " +
              (SecondNameGone(removal) ? std::string("nothing was moved")
               : SecondNameTaken(removal)
                   ? "the file now under its name in the target folder was left" + LeftUnder(removal)
                   : "the second name the move gave that file in the target folder "
                     "could not be removed: " +
                         RemovalFailureText(removal, LinkedWords()));
  }
  return ESTALE;
}

// Whether a name's stat shows the photo as it was before the link (Before): its number, or, on a drive
// that numbers each name, where the number is the name's, its size and modification time (a link moves
// neither).
bool AsBefore(const struct stat& st, const struct stat& before, bool ownNumbers) {
  return ownNumbers ? SameSizeAndTime(st, before) : SameFile(st, before);
}

// After the link that gave the photo (as Before showed it, open in Held) its new name Target: its old name
// goes only while it is shown to hold the file at the target, by one number or by what the two names read
// back. Where they differ, what each shows beside Before tells which holds the photo; the open photo's own
// bytes prove nothing, since some drives read an open file by its name. A failure after the link is told
// as the photo in both folders unless our new name went again, so that on any result but 0 the photo is
// still under its old name.
int AfterLink(const std::filesystem::path& source, const std::filesystem::path& target, int held,
              const struct stat& before, const std::function<bool()>& stopped, std::string* reason,
              TSourceStays* stays) {
  const bool ownNumbers = NumbersEachName(held);
  auto unread = [&](const TVerifyOutcome& pair) {
    return InBoth(pair.Error,
                  "its two names could not be read back against each other: " + ErrorWords(pair.Error),
                  reason, stays);
  };
  struct stat there {};
  // Each name looked at through an open of its own: a drive that keeps its answers (sshfs) would show the
  // photo's under a name another program gave its own file on the server.
  if (LookNow(AT_FDCWD, target.c_str(), there) != 0) {
    const int error = errno;
    // Our new name went at once: the photo is under its own alone.
    if (error == ENOENT || error == ENOTDIR) {
      return error;
    }
    return InBoth(error, "its new name in the target folder could not be looked at: " + ErrorWords(error),
                  reason, stays);
  }
  struct stat here {};
  if (LookNow(AT_FDCWD, source.c_str(), here) != 0) {
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) {
      // Not seen is not gone (a dropped network mount, a card that fails): it may still have both names.
      return InBoth(error, "its name in its folder could not be looked at: " + ErrorWords(error), reason,
                    stays);
    }
    // Its old name went meanwhile: the photo is at the target alone, where the target shows it.
    if (SameFile(there, before) || there.st_size == before.st_size) {
      return 0;
    }
    if (reason != nullptr) {
      *reason =
          "its name in its folder went while it was moved, and its new name in the target folder holds "
          "another file";
    }
    return ESTALE;
  }
  if (SameFile(here, before)) {
    if (ShownOneFile(there, here, ownNumbers)) {
      TFileIdentity id = IdentityOf(here);
      // One number is one file, and whatever changes in it is at the target too. On a drive that numbers
      // each name the number is the name's: the removal also holds size and modification time.
      id.Held = SameFile(there, here) ? TFileIdentity::THeld::Nothing : TFileIdentity::THeld::SizeAndModified;
      return RemoveOldName(source, target, id, stopped, reason, stays);
    }
    // Shown as two files: read back against each other, each opened anew, as a copy across drives is.
    const TVerifyOutcome pair = ReadBackBoth(target, source);
    if (pair.Result == TVerifyResult::Same) {
      TFileIdentity id = IdentityOf(here);
      id.Held = TFileIdentity::THeld::SizeAndModified;
      return RemoveOldName(source, target, id, stopped, reason, stays);
    }
    if (pair.Result == TVerifyResult::Failed) {
      return unread(pair);
    }
    if (AsBefore(here, before, ownNumbers)) {
      // The photo is under its old name as it was: our new name for it goes again, unless another file took
      // it.
      return TakeBackNewName(source, target, there, before, ownNumbers, stopped, reason, stays);
    }
    // Its old name, numbered as before, holds what changed since: another file, the photo at the target.
    *stays = TSourceStays::AnotherFile;
    return 0;
  }
  // Its old name holds another file now.
  if (AsBefore(there, before, ownNumbers)) {
    *stays = TSourceStays::AnotherFile;
    return 0;
  }
  const TVerifyOutcome pair = ShownOneFile(there, here, ownNumbers) ? TVerifyOutcome{TVerifyResult::Same, 0}
                                                                    : ReadBackBoth(target, source);
  if (pair.Result == TVerifyResult::Same) {
    return TakeBackOthersName(source, target, there, here, ownNumbers, stopped, reason);
  }
  if (pair.Result == TVerifyResult::Failed) {
    return unread(pair);
  }
  // The new name holds what the old one no longer does: the photo, as the link took it.
  *stays = TSourceStays::AnotherFile;
  return 0;
}

// Within a drive without the no-replace rename: the photo takes its new name by a link, and its old name
// goes only while it is shown to hold the file now at the new one. Never a removal by name unchecked.
int MoveByLink(const std::filesystem::path& source, const std::filesystem::path& target,
               const std::function<bool()>& stopped, std::string* reason, TSourceStays* stays) {
  // Open from before the link to the end: a drive that numbers each name keeps the number of a name whose
  // file is open, and the photo is known by it.
  UniqueFd held(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat before {};
  if (held.get() < 0 || StatNow(held.get(), "", before) != 0) {
    return errno;
  }
  bool linked = false;
  TheLinkHook().Run(TLinkStep::BeforeLink, source, target);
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
  TheLinkHook().Run(TLinkStep::Linked, source, target);
  return AfterLink(source, target, held.get(), before, stopped, reason, stays);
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
  const TRemoveOutcome removal = RemoveIfSameFile(source, copy.Source, stopped, target);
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

void SetLinkHookForTests(std::function<void(TLinkStep step, const std::filesystem::path& source,
                                            const std::filesystem::path& target)>
                             hook) {
  TheLinkHook().Set(std::move(hook));
}

int RenameFolderNoReplace(const std::filesystem::path& source, const std::filesystem::path& target) {
  return RenameNoReplace(source, target, TRenameKind::Folder);
}

TFolderMovesTried FolderMovesKeepTheirFiles(const std::filesystem::path& parent) {
  struct statfs fs {};
  if (statfs(parent.c_str(), &fs) != 0) {
    return {TFolderMoves::Untried, errno};
  }
  if (fs.f_type != FUSE_SUPER_MAGIC) {
    return {TFolderMoves::KeepTheirFiles, 0};
  }
  RemoveOwnLeftovers(parent);
  std::filesystem::path tried;
  int error = 0;
  const UniqueFd held(MakeOwnFolder(parent, tried, error));
  if (held.get() < 0) {
    return {TFolderMoves::Untried, error};
  }
  {
    const UniqueFd file(
        openat(held.get(), kOwnFolderFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    error = file.get() < 0 ? errno : 0;
  }
  // Ours to a name of ours: the look before a plain rename can cost nobody a file.
  const std::filesystem::path moved = parent / NewOwnTemporaryName();
  if (error == 0) {
    error = RenameNoReplace(tried, moved, TRenameKind::SetAside);
  }
  const bool renamed = error == 0;
  // Held under its new name too, and listed through that open: the kernel keeps the names it was told and
  // moves them with the folder, a listing is read from the drive.
  const UniqueFd there(renamed ? HoldOwnFolder(moved) : -1);
  if (renamed && there.get() < 0) {
    error = errno;
  }
  bool kept = false;
  if (error == 0) {
    const int listed = fcntl(there.get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
    if (listing == nullptr) {
      error = errno;
      if (listed >= 0) {
        close(listed);
      }
    } else {
      errno = 0;
      while (const dirent* e = readdir(listing)) {
        kept = kept || std::strcmp(e->d_name, kOwnFolderFile) == 0;
      }
      error = errno;
      closedir(listing);
    }
  }
  // Removed while still held, so no sweep meets it unheld.
  const std::filesystem::path& now = renamed ? moved : tried;
  unlink((now / kOwnFolderFile).c_str());
  rmdir(now.c_str());
  if (error != 0) {
    return {TFolderMoves::Untried, error};
  }
  return {kept ? TFolderMoves::KeepTheirFiles : TFolderMoves::EmptyThem, 0};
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
