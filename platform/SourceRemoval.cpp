// A source leaves by way of a hidden name of ours, where it is checked before it goes; a folder that will
// not rename lets it go by its name once the name is seen to hold the open, locked file.
#include "platform/SourceRemoval.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/FileCopy.h"
#include "platform/NeverDestroyed.h"
#include "platform/OwnTemporaries.h"
#include "platform/UniqueFd.h"

namespace vx::platform {

namespace {

constexpr std::string_view kAsidePrefix = ".vx-aside-";
// Not an image's extension, so no search for photos lists a set-aside file.
constexpr std::string_view kAsideSuffix = ".tmp";
constexpr size_t kHexDigits = 16;
constexpr size_t kNameMax = 255;
// Free names tried beside a taken one before a file found set aside stays where it is.
constexpr int kMaxFreeNames = 100;

using RemovalHook =
    std::function<void(TRemovalStep, const std::filesystem::path&, const std::filesystem::path&)>;

struct Hook {
  std::mutex Mutex;
  RemovalHook Call;
};

Hook& TheHook() {
  static NeverDestroyed<Hook> hook;
  return *hook;
}

void RunHook(TRemovalStep step, const std::filesystem::path& path, const std::filesystem::path& aside) {
  std::lock_guard<std::mutex> lock(TheHook().Mutex);
  if (TheHook().Call) {
    TheHook().Call(step, path, aside);
  }
}

// From takes the name To unless To exists. Errno-style.
int RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (const int error = RenameWithNoReplaceFlag(from, to); error != EOPNOTSUPP) {
    return error;
  }
  // A file system without the flag (a FUSE card of an older protocol, many have no links either): both
  // names are ours or the photo's, seen free a moment ago.
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) {
    return EEXIST;
  }
  if (errno != ENOENT) {
    return errno;
  }
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool ParseHex(std::string_view text, uint64_t& value) {
  value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) {
      return false;
    }
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

// The device, inode and own name a set-aside name carries; false for any other name.
bool ParseSetAsideName(std::string_view aside, uint64_t& device, uint64_t& inode, std::string& name) {
  const size_t fixed = kAsidePrefix.size() + 2 * (kHexDigits + 1);
  if (aside.size() <= fixed + kAsideSuffix.size() || aside.substr(0, kAsidePrefix.size()) != kAsidePrefix ||
      aside.substr(aside.size() - kAsideSuffix.size()) != kAsideSuffix) {
    return false;
  }
  const std::string_view numbers = aside.substr(kAsidePrefix.size(), 2 * (kHexDigits + 1));
  if (numbers[kHexDigits] != '-' || numbers.back() != '-' ||
      !ParseHex(numbers.substr(0, kHexDigits), device) ||
      !ParseHex(numbers.substr(kHexDigits + 1, kHexDigits), inode)) {
    return false;
  }
  name = std::string(aside.substr(fixed, aside.size() - fixed - kAsideSuffix.size()));
  return name != "." && name != "..";
}

// A free name beside Name, "IMG_0001 (2).JPG", for a file whose own name was taken meanwhile.
std::filesystem::path FreeNameBeside(const std::filesystem::path& folder, const std::string& name, int n) {
  const std::filesystem::path own(name);
  return folder / (own.stem().string() + " (" + std::to_string(n) + ")" + own.extension().string());
}

// Aside back under Name in Folder, or under a free name beside it; KeptAs gets that other name. Errno-style.
int PutBack(const std::filesystem::path& aside, const std::filesystem::path& folder, const std::string& name,
            std::filesystem::path& keptAs) {
  int error = RenameWithoutReplacing(aside, folder / name);
  for (int n = 2; error == EEXIST && n < kMaxFreeNames + 2; ++n) {
    keptAs = FreeNameBeside(folder, name, n);
    error = RenameWithoutReplacing(aside, keptAs);
  }
  if (error != 0) {
    keptAs.clear();
  }
  return error;
}

// Where the folder will not rename: Path goes by its name, once the name is seen to hold Held (the open
// file, of Device and Inode) right before the removal. Only a file we hold locked is taken so.
TRemoveOutcome RemoveByName(const std::filesystem::path& path, const struct stat& held, bool locked) {
  struct statvfs fs {};
  if (statvfs(FolderOf(path).c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) {
    return {TRemoveResult::Failed, EROFS, {}};
  }
  if (!locked) {
    return {TRemoveResult::NoSafeRemoval, 0, {}};
  }
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0) {
    return {TRemoveResult::Failed, errno, {}};
  }
  if (!SameFile(named, held)) {
    return {TRemoveResult::NotTheFile, 0, {}};
  }
  if (unlink(path.c_str()) != 0) {
    return {TRemoveResult::Failed, errno, {}};
  }
  SyncFolder(FolderOf(path));
  return {TRemoveResult::Removed, 0, {}};
}

}  // namespace

std::string RemovalFailureText(const TRemoveOutcome& outcome, const std::string& nameTaken,
                               const std::string& noSafeRemoval) {
  switch (outcome.Result) {
    case TRemoveResult::NotTheFile:
      return outcome.KeptAs.empty()
                 ? nameTaken
                 : nameTaken + " under the name \"" + outcome.KeptAs.filename().string() + "\"";
    case TRemoveResult::NoSafeRemoval:
      return noSafeRemoval;
    case TRemoveResult::Removed:
    case TRemoveResult::Failed:
      break;
  }
  return std::system_category().message(outcome.Error != 0 ? outcome.Error : EIO);
}

std::string SetAsideName(uint64_t device, uint64_t inode, std::string_view name) {
  char numbers[2 * (kHexDigits + 1) + 1];
  snprintf(numbers, sizeof numbers, "%016" PRIx64 "-%016" PRIx64 "-", device, inode);
  std::string aside = std::string(kAsidePrefix) + numbers + std::string(name) + std::string(kAsideSuffix);
  return aside.size() > kNameMax ? std::string() : aside;
}

TRemoveOutcome RemoveIfSameFile(const std::filesystem::path& path, uint64_t device, uint64_t inode) {
  struct stat st {};
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    // A link or a file we may not read under the name is not the file copied.
    if (lstat(path.c_str(), &st) == 0 && !SameFile(st, device, inode)) {
      return {TRemoveResult::NotTheFile, 0, {}};
    }
    return {TRemoveResult::Failed, error, {}};
  }
  if (fstat(fd.get(), &st) != 0) {
    return {TRemoveResult::Failed, errno, {}};
  }
  if (!SameFile(st, device, inode)) {
    return {TRemoveResult::NotTheFile, 0, {}};
  }
  // Held before it takes our name, so a sweep passes it by. Where the lock is refused (held by another, or
  // a file system without locks), a sweep cannot lock it either.
  const bool locked = flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  const std::filesystem::path folder = FolderOf(path);
  const std::string name = path.filename().string();
  const std::string asideName = SetAsideName(device, inode, name);
  const std::filesystem::path aside = asideName.empty() ? std::filesystem::path() : folder / asideName;
  RunHook(TRemovalStep::BeforeSetAside, path, aside);
  // A name too long to carry, a folder that renames nothing, or our name already taken (a stopped
  // removal's, not yet swept): never the rename's answer as the folder's state.
  if (aside.empty() || RenameWithoutReplacing(path, aside) != 0) {
    return RemoveByName(path, st, locked);
  }
  RunHook(TRemovalStep::SetAside, path, aside);
  struct stat there {};
  if (lstat(aside.c_str(), &there) != 0) {
    return {TRemoveResult::Failed, errno, {}};
  }
  if (!SameFile(there, device, inode)) {
    // Renamed over the photo between our open and our rename: it goes back as it came, or beside.
    TRemoveOutcome out{TRemoveResult::NotTheFile, 0, {}};
    out.Error = PutBack(aside, folder, name, out.KeptAs);
    return out;
  }
  if (unlink(aside.c_str()) != 0) {
    const int error = errno;
    std::filesystem::path keptAs;
    PutBack(aside, folder, name, keptAs);
    return {TRemoveResult::Failed, error, {}};
  }
  SyncFolder(folder);
  return {TRemoveResult::Removed, 0, {}};
}

std::vector<TSetAsideFound> SweepSetAsides(const std::filesystem::path& folder) {
  std::vector<TSetAsideFound> found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return found;
  }
  const int dfd = dirfd(dir);
  // Read whole first: files put back while the folder is read could be met again.
  struct TAside {
    std::string AsideName;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    std::string Name;
  };
  std::vector<TAside> asides;
  while (const dirent* e = readdir(dir)) {
    TAside aside{e->d_name, 0, 0, {}};
    if (ParseSetAsideName(aside.AsideName, aside.Device, aside.Inode, aside.Name)) {
      asides.push_back(std::move(aside));
    }
  }
  bool removed = false;
  for (const auto& [asideName, device, inode, name] : asides) {
    UniqueFd fd(openat(dfd, asideName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    struct stat named {};
    // Held by a live removal, or not a plain file: left alone. The name must still be the file locked.
    if (fd.get() < 0 || fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        fstatat(dfd, asideName.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(opened, named)) {
      continue;
    }
    if (SameFile(opened, device, inode)) {
      // The photo copied, checked before it was set aside: its removal is ended.
      removed = unlinkat(dfd, asideName.c_str(), 0) == 0 || removed;
      continue;
    }
    // Anything else is a file of the user's caught under our name: never taken, always shown again.
    TSetAsideFound back{folder / name, {}};
    if (PutBack(folder / asideName, folder, name, back.KeptAs) == 0) {
      found.push_back(std::move(back));
    }
  }
  closedir(dir);
  if (removed) {
    SyncFolder(folder);
  }
  return found;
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

void SetRemovalHookForTests(RemovalHook hook) {
  std::lock_guard<std::mutex> lock(TheHook().Mutex);
  TheHook().Call = std::move(hook);
}

}  // namespace vx::platform
