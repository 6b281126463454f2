// A source leaves by way of a hidden name of ours, where it is checked before it goes; a folder that will
// not rename lets it go by its name once the name is seen to hold the open, locked file. What a stopped
// removal left aside only ever comes back.
#include "platform/SourceRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "platform/FileCopy.h"
#include "platform/NeverDestroyed.h"
#include "platform/OwnTemporaries.h"
#include "platform/TestHook.h"
#include "platform/UniqueFd.h"

namespace vx::platform {

namespace {

constexpr std::string_view kAsidePrefix = ".vx-aside.";
// Not an image's extension, so no search for photos lists a set-aside file.
constexpr std::string_view kAsideSuffix = ".tmp";
// The form earlier versions wrote: ".vx-aside-" + device + "-" + inode + "-" + name + ".tmp", the numbers
// in 16 hexadecimal digits each. Still put back.
constexpr std::string_view kOldAsidePrefix = ".vx-aside-";
constexpr size_t kOldHexDigits = 16;
constexpr size_t kNameMax = 255;
// The longest extension a shortened set-aside name keeps, dot included.
constexpr size_t kMaxKeptExtension = 16;
// Free names tried beside a taken one before a file found set aside stays where it is.
constexpr int kMaxFreeNames = 100;
constexpr auto kLockPoll = std::chrono::milliseconds(20);

using RemovalHook = TestHook<TRemovalStep, const std::filesystem::path&, const std::filesystem::path&>;

RemovalHook& TheHook() {
  static NeverDestroyed<RemovalHook> hook;
  return *hook;
}

void RunHook(TRemovalStep step, const std::filesystem::path& path, const std::filesystem::path& aside) {
  TheHook().Run(step, path, aside);
}

TRemoveOutcome Outcome(TRemoveResult result, int error = 0) {
  return {result, error, {}};
}

bool AllHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The own name a set-aside name carries (of either form); false for any other name.
bool ParseSetAsideName(std::string_view aside, std::string& name) {
  if (aside.size() <= kAsideSuffix.size() ||
      aside.substr(aside.size() - kAsideSuffix.size()) != kAsideSuffix) {
    return false;
  }
  const std::string_view body = aside.substr(0, aside.size() - kAsideSuffix.size());
  if (body.substr(0, kAsidePrefix.size()) == kAsidePrefix) {
    name = std::string(body.substr(kAsidePrefix.size()));
  } else if (body.substr(0, kOldAsidePrefix.size()) == kOldAsidePrefix) {
    const std::string_view rest = body.substr(kOldAsidePrefix.size());
    // The identity it carries is not looked at: after a card is mounted again it may be another file's.
    const size_t numbers = 2 * (kOldHexDigits + 1);
    if (rest.size() <= numbers || rest[kOldHexDigits] != '-' || rest[numbers - 1] != '-' ||
        !AllHex(rest.substr(0, kOldHexDigits)) || !AllHex(rest.substr(kOldHexDigits + 1, kOldHexDigits))) {
      return false;
    }
    name = std::string(rest.substr(numbers));
  } else {
    return false;
  }
  return !name.empty() && name != "." && name != "..";
}

// A free name beside Name, "IMG_0001 (2).JPG", for a file whose own name was taken meanwhile.
std::string FreeNameBeside(const std::string& name, int n) {
  const std::filesystem::path own(name);
  return own.stem().string() + " (" + std::to_string(n) + ")" + own.extension().string();
}

// Aside back under Name in the open folder, or under a free name beside it; KeptAs gets that other name.
// Errno-style.
int PutBack(int folderFd, const std::filesystem::path& folder, const std::string& aside,
            const std::string& name, std::filesystem::path& keptAs) {
  keptAs.clear();
  int error = RenameNoReplaceAt(folderFd, aside, folderFd, name, TRenameKind::PutBack);
  for (int n = 2; error == EEXIST && n < kMaxFreeNames + 2; ++n) {
    const std::string free = FreeNameBeside(name, n);
    error = RenameNoReplaceAt(folderFd, aside, folderFd, free, TRenameKind::PutBack);
    if (error == 0) {
      keptAs = folder / free;
    }
  }
  return error;
}

// Rename errors that say the folder renames nothing at all (some camera and phone file systems), as
// against a rename of this name refused (too long, taken, gone, no room, no permission for anything).
bool RenamesNothing(int error) {
  return error == EROFS || error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EXDEV;
}

enum class TLock { Held, NoLocks, InUse, Stopped };

// Our lock on the open file, so a sweep passes it by while it is aside. Another process's lock is waited
// for (a removal of ours elsewhere ends soon) unless the run is stopped; a file system without locks gives
// none.
TLock LockFile(int fd, const std::filesystem::path& path, const std::function<bool()>& stopped) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return TLock::Held;
  }
  if (errno != EWOULDBLOCK) {
    return TLock::NoLocks;
  }
  RunHook(TRemovalStep::WaitingForLock, path, {});
  const auto until = std::chrono::steady_clock::now() + kRemovalLockWait;
  while (std::chrono::steady_clock::now() < until) {
    if (stopped && stopped()) {
      return TLock::Stopped;
    }
    std::this_thread::sleep_for(kLockPoll);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      return TLock::Held;
    }
    if (errno != EWOULDBLOCK) {
      return TLock::NoLocks;
    }
  }
  return TLock::InUse;
}

// Which name in the open folder holds the open file Held now.
enum class TFound { OwnName, HiddenName, AnotherFile, Nowhere };

TFound FindHeld(int folder, const std::string& name, const std::string& aside, const struct stat& held) {
  struct stat st {};
  const bool named = fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (named && SameFile(st, held)) {
    return TFound::OwnName;
  }
  if (fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, held)) {
    return TFound::HiddenName;
  }
  return named ? TFound::AnotherFile : TFound::Nowhere;
}

// Name in the open folder opened anew and looked at through that open (OpenAndLook), as the file Id tells:
// the open, or -1 with Out saying why not. A link or a file we may not read under the name is not that file.
int OpenAsTheFile(int dir, const std::string& name, const TFileIdentity& id, struct stat& st,
                  TRemoveOutcome& out) {
  const int fd = OpenAndLook(dir, name.c_str(), st);
  if (fd < 0) {
    const int error = errno;
    struct stat any {};
    const bool other = fstatat(dir, name.c_str(), &any, AT_SYMLINK_NOFOLLOW) == 0 && !SameFile(any, id);
    out = other ? Outcome(TRemoveResult::NotTheFile) : Outcome(TRemoveResult::Failed, error);
    return -1;
  }
  if (!SameFile(st, id)) {
    close(fd);
    out = Outcome(TRemoveResult::NotTheFile);
    return -1;
  }
  return fd;
}

// Where the folder renames nothing: Name goes, once it is seen to hold the file Copied tells right before
// the removal, as Copied asks: on a drive that numbers each name the number is the name's, so the name must
// also show the size and time the photo had. Only a file we hold locked is taken so.
TRemoveOutcome RemoveByName(int folder, const std::filesystem::path& path, const TFileIdentity& copied,
                            bool locked) {
  if (!locked) {
    return Outcome(TRemoveResult::NoSafeRemoval);
  }
  const std::string name = path.filename().string();
  RunHook(TRemovalStep::ByName, path, {});
  struct stat named {};
  TRemoveOutcome out;
  const UniqueFd fresh(OpenAsTheFile(folder, name, copied, named, out));
  if (fresh.get() < 0) {
    return out;
  }
  // The photo's own size and time; its change time was held by the look before the rename was refused.
  TFileIdentity asCopied = copied;
  if (asCopied.Held == TFileIdentity::THeld::SizeAndTimes) {
    asCopied.Held = TFileIdentity::THeld::SizeAndModified;
  }
  if (!Unchanged(named, asCopied)) {
    return Outcome(TRemoveResult::Changed);
  }
  if (unlinkat(folder, name.c_str(), 0) != 0) {
    return Outcome(TRemoveResult::Failed, errno);
  }
  fsync(folder);
  return Outcome(TRemoveResult::Removed);
}

// Whether the file under our hidden name Aside is still as Was (renamed since by another, only its size can
// tell), as the drive shows it now. A modification time other than the photo's own is the photo changed or
// another file, unless the drive stamped our own rename (fusefat does): where all else holds, the file then
// reads back as ReadBack, the photo's other name, or it is not taken for the photo. Error: why no look could
// be had.
bool StillAsWas(int dir, const std::filesystem::path& folder, const std::string& aside,
                const TFileIdentity& was, bool renamedSince, const std::filesystem::path& readBack,
                int& error) {
  error = 0;
  struct stat now {};
  const UniqueFd fresh(OpenAndLook(dir, aside.c_str(), now));
  if (fresh.get() < 0) {
    error = errno;
    return false;
  }
  if (Unchanged(now, was, renamedSince)) {
    return true;
  }
  TFileIdentity anyTime = was;
  anyTime.Modified = now.st_mtim;
  if (renamedSince || readBack.empty() || !Unchanged(now, anyTime)) {
    return false;
  }
  UniqueFd other(open(readBack.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (other.get() < 0) {
    error = errno;
    return false;
  }
  const TVerifyOutcome pair = CompareFileContents(fresh.get(), folder / aside, other.get(), readBack);
  error = pair.Result == TVerifyResult::Failed ? (pair.Error != 0 ? pair.Error : EIO) : 0;
  return pair.Result == TVerifyResult::Same;
}

// The open file (stat Held) lies under our hidden name Aside: it goes if it is still as Was (see StillAsWas);
// else it goes back under its name, or beside it, as Result says.
TRemoveOutcome EndAside(int dir, const std::filesystem::path& folder, const std::string& name,
                        const std::string& aside, const struct stat& held, const TFileIdentity& was,
                        bool renamedSince, const std::filesystem::path& readBack) {
  TRemoveOutcome out = Outcome(TRemoveResult::Failed);
  int error = 0;
  if (!StillAsWas(dir, folder, aside, was, renamedSince, readBack, error)) {
    if (error != 0) {
      out.Error = error;
    } else {
      out.Result = TRemoveResult::Changed;
    }
  } else if (unlinkat(dir, aside.c_str(), 0) == 0) {
    fsync(dir);
    return Outcome(TRemoveResult::Removed);
  } else {
    out.Error = errno;
  }
  struct stat there {};
  const int putBack = PutBack(dir, folder, aside, name, out.KeptAs);
  if (putBack != 0 && fstatat(dir, aside.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(there, held)) {
    out.KeptAs = folder / aside;
    if (out.Result == TRemoveResult::Changed && out.Error == 0) {
      out.Error = putBack;
    }
  }
  return out;
}

}  // namespace

std::string RemovalFailureText(const TRemoveOutcome& outcome, const TRemovalWords& words) {
  const std::string keptAs = outcome.KeptAs.empty()
                                 ? std::string()
                                 : " under the name \"" + outcome.KeptAs.filename().string() + "\"";
  std::string why;
  switch (outcome.Result) {
    case TRemoveResult::NotTheFile:
      return words.NameTaken + keptAs;
    case TRemoveResult::NoSafeRemoval:
      return words.NoSafeRemoval;
    case TRemoveResult::InUse:
      return "another program was using it";
    case TRemoveResult::Stopped:
      return words.Stopped;
    case TRemoveResult::Changed:
      why = words.Changed;
      break;
    case TRemoveResult::Removed:
    case TRemoveResult::Failed:
      why = outcome.Error == EEXIST
                ? std::string("another file already had the hidden name it is removed by")
                : std::system_category().message(outcome.Error != 0 ? outcome.Error : EIO);
      break;
  }
  return keptAs.empty() ? why : why + kLeftUnderAnotherName + keptAs;
}

std::string SetAsideName(std::string_view name, size_t nameMax) {
  const size_t fixed = kAsidePrefix.size() + kAsideSuffix.size();
  nameMax = std::min(nameMax, kNameMax);
  if (name.empty() || nameMax <= fixed + kMaxKeptExtension) {
    return {};
  }
  const size_t room = nameMax - fixed;
  std::string carried(name);
  if (carried.size() > room) {
    // As much of the name as fits, its extension kept so that it comes back as what it was; never cut
    // inside a character.
    const size_t dot = carried.rfind('.');
    const std::string extension =
        dot != std::string::npos && dot > 0 && carried.size() - dot <= kMaxKeptExtension ? carried.substr(dot)
                                                                                         : std::string();
    size_t cut = room - extension.size();
    while (cut > 0 && (static_cast<unsigned char>(carried[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    carried = carried.substr(0, cut) + extension;
  }
  return std::string(kAsidePrefix) + carried + std::string(kAsideSuffix);
}

TRemoveOutcome RemoveIfSameFile(const std::filesystem::path& path, const TFileIdentity& copied,
                                const std::function<bool()>& stopped, const std::filesystem::path& readBack) {
  const std::filesystem::path folder = FolderOf(path);
  const std::string name = path.filename().string();
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return Outcome(TRemoveResult::Failed, errno);
  }
  // Sizes and times as the drive shows them now, here and below: what it kept of an earlier look could hide
  // another file renamed over the name, or a change.
  struct stat st {};
  TRemoveOutcome refused;
  UniqueFd fd(OpenAsTheFile(dir.get(), name, copied, st, refused));
  if (fd.get() < 0) {
    return refused;
  }
  const long nameMax = fpathconf(dir.get(), _PC_NAME_MAX);
  const std::string asideName = SetAsideName(name, nameMax > 0 ? static_cast<size_t>(nameMax) : kNameMax);
  if (asideName.empty()) {
    return Outcome(TRemoveResult::Failed, ENAMETOOLONG);
  }
  const std::filesystem::path aside = folder / asideName;
  // Held before it takes our name, so a sweep passes it by.
  const TLock lock = LockFile(fd.get(), path, stopped);
  if (lock == TLock::InUse || lock == TLock::Stopped) {
    return Outcome(lock == TLock::InUse ? TRemoveResult::InUse : TRemoveResult::Stopped);
  }
  // A removal elsewhere (one we waited for, or one on a card whose locks hold nothing) may have set it aside,
  // or put it back, meanwhile: only its names as they are now count. A few rounds at most: each is another
  // program renaming it under our hands.
  for (int round = 0; round < 3; ++round) {
    switch (FindHeld(dir.get(), name, asideName, st)) {
      case TFound::OwnName:
        break;
      case TFound::HiddenName:
        // Set aside by a removal that was stopped; our copy of it was checked, so its removal ends here.
        return EndAside(dir.get(), folder, name, asideName, st, copied, true, readBack);
      case TFound::AnotherFile:
        return Outcome(TRemoveResult::NotTheFile);
      case TFound::Nowhere:
        return Outcome(TRemoveResult::Failed, ENOENT);
    }
    RunHook(TRemovalStep::BeforeSetAside, path, aside);
    // What leaves must be what was copied: a photo rewritten in place since keeps its name and its inode.
    struct stat now {};
    if (StatNow(fd.get(), "", now) != 0) {
      return Outcome(TRemoveResult::Failed, errno);
    }
    // A photo whose name another file took meanwhile has its change time moved by that alone, and is caught
    // at the hidden name.
    if (!Unchanged(now, copied, round > 0 || now.st_nlink == 0)) {
      return Outcome(TRemoveResult::Changed);
    }
    const int error = RenameNoReplaceAt(dir.get(), name, dir.get(), asideName, TRenameKind::SetAside);
    if (error == ENOENT) {
      continue;  // its name went meanwhile: looked for again
    }
    if (error != 0) {
      // Only a folder that renames nothing lets the file go by its name; a rename of this name refused is
      // never taken as the folder's state, and the file stays.
      if (RenamesNothing(error) && !MountedReadOnly(dir.get())) {
        return RemoveByName(dir.get(), path, copied, lock == TLock::Held);
      }
      return Outcome(TRemoveResult::Failed, RenamesNothing(error) ? EROFS : error);
    }
    // A rename moves the change time: from here on the file is held to the one it shows once aside.
    struct stat renamed {};
    if (StatNow(fd.get(), "", renamed) != 0) {
      renamed = now;
    }
    RunHook(TRemovalStep::SetAside, path, aside);
    struct stat there {};
    if (fstatat(dir.get(), asideName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        continue;  // taken from our name again: looked for once more
      }
      return Outcome(TRemoveResult::Failed, errno);
    }
    if (!SameFile(there, st)) {
      // Renamed over the photo between our open and our rename: it goes back as it came, or beside.
      TRemoveOutcome out = Outcome(TRemoveResult::NotTheFile);
      out.Error = PutBack(dir.get(), folder, asideName, name, out.KeptAs);
      if (out.Error != 0) {
        out.KeptAs = aside;
      }
      return out;
    }
    // Size and modification time stay the photo's own: on a drive that numbers each name, a file renamed
    // over the name just before ours took it keeps the name's number, and the look after our rename shows
    // that file.
    TFileIdentity asideAs = copied;
    asideAs.Changed = renamed.st_ctim;
    return EndAside(dir.get(), folder, name, asideName, st, asideAs, false, readBack);
  }
  return Outcome(TRemoveResult::Failed, EBUSY);
}

std::vector<TSetAsideFound> SweepSetAsidesAt(int folderFd, const std::filesystem::path& folder) {
  std::vector<TSetAsideFound> found;
  // An open of its own: reading the folder moves the position of whatever open it is read through.
  const int own = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) {
    return found;
  }
  DIR* dir = fdopendir(own);
  if (dir == nullptr) {
    close(own);
    return found;
  }
  const int dfd = dirfd(dir);
  // Read whole first: files put back while the folder is read could be met again.
  std::vector<std::pair<std::string, std::string>> asides;
  while (const dirent* e = readdir(dir)) {
    std::string name;
    if (ParseSetAsideName(e->d_name, name)) {
      asides.emplace_back(e->d_name, std::move(name));
    }
  }
  for (const auto& [asideName, name] : asides) {
    UniqueFd fd(openat(dfd, asideName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    struct stat named {};
    // Held by a live removal, or not a plain file: left alone. The name must still be the file locked.
    if (fd.get() < 0 || fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        fstatat(dfd, asideName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) {
      continue;
    }
    struct stat underName {};
    if (fstatat(dfd, name.c_str(), &underName, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(underName, opened)) {
      // A second name of a file that has its own already (a put-back by link that was stopped): only the
      // hidden name goes, the file stays.
      unlinkat(dfd, asideName.c_str(), 0);
      continue;
    }
    // Whatever it is, the photo whose removal was stopped or a file of the user's caught under our name,
    // it comes back into view: never taken.
    TSetAsideFound back{folder / name, {}, 0};
    back.Error = PutBack(dfd, folder, asideName, name, back.KeptAs);
    if (back.Error != 0) {
      back.KeptAs = folder / asideName;
    }
    found.push_back(std::move(back));
  }
  if (!found.empty()) {
    fsync(dfd);
  }
  closedir(dir);
  return found;
}

std::vector<TSetAsideFound> SweepSetAsides(const std::filesystem::path& folder) {
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return {};
  }
  return SweepSetAsidesAt(dir.get(), folder);
}

std::vector<TSetAsideFound> SweepSetAsidesBeside(const std::vector<std::filesystem::path>& files) {
  std::vector<TSetAsideFound> found;
  std::set<std::filesystem::path> swept;
  for (const std::filesystem::path& file : files) {
    if (swept.insert(FolderOf(file)).second) {
      for (TSetAsideFound& back : SweepSetAsides(FolderOf(file))) {
        found.push_back(std::move(back));
      }
    }
  }
  return found;
}

std::vector<TSetAsideFound> MarkImported(
    std::vector<TSetAsideFound> found,
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& imported) {
  std::map<std::filesystem::path, std::filesystem::path> targets;
  for (const auto& [source, target] : imported) {
    targets.emplace(source.lexically_normal(), target);
  }
  for (TSetAsideFound& f : found) {
    if (const auto it = targets.find(f.Where().lexically_normal()); it != targets.end()) {
      f.ImportedAs = it->second;
    }
  }
  return found;
}

void SetRemovalHookForTests(std::function<void(TRemovalStep step, const std::filesystem::path& path,
                                               const std::filesystem::path& aside)>
                                hook) {
  TheHook().Set(std::move(hook));
}

}  // namespace vx::platform
