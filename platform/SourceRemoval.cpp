// A source leaves by way of a hidden name of ours, where it is checked before it goes.
#include "platform/SourceRemoval.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileCopy.h"
#include "platform/OwnTemporaries.h"
#include "platform/UniqueFd.h"

namespace vx::platform {

namespace {

// Names drawn before a folder where each seems taken is given up.
constexpr int kMaxDraws = 16;

bool IsFile(const struct stat& st, uint64_t device, uint64_t inode) {
  return static_cast<uint64_t>(st.st_dev) == device && static_cast<uint64_t>(st.st_ino) == inode;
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

}  // namespace

TRemoveOutcome RemoveIfSameFile(const std::filesystem::path& path, uint64_t device, uint64_t inode) {
  struct stat st {};
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    // A link or a file we may not read under the name is not the file copied.
    if (lstat(path.c_str(), &st) == 0 && !IsFile(st, device, inode)) {
      return {TRemoveResult::NotTheFile, 0};
    }
    return {TRemoveResult::Failed, error};
  }
  if (fstat(fd.get(), &st) != 0) {
    return {TRemoveResult::Failed, errno};
  }
  if (!IsFile(st, device, inode)) {
    return {TRemoveResult::NotTheFile, 0};
  }
  // Held before it takes our name, so a sweep of leftovers passes it by. Where the lock is refused (held
  // by another, or a file system without locks), a sweep cannot lock it either.
  flock(fd.get(), LOCK_EX | LOCK_NB);
  const std::filesystem::path folder = FolderOf(path);
  std::filesystem::path hidden;
  int error = EEXIST;
  for (int draw = 0; draw < kMaxDraws && error == EEXIST; ++draw) {
    hidden = folder / NewOwnTemporaryName();
    error = RenameWithoutReplacing(path, hidden);
  }
  if (error != 0) {
    return {TRemoveResult::Failed, error};
  }
  struct stat aside {};
  if (lstat(hidden.c_str(), &aside) != 0) {
    return {TRemoveResult::Failed, errno};
  }
  if (!IsFile(aside, device, inode)) {
    // Renamed over the photo between our open and our rename: it goes back as it came.
    return {TRemoveResult::NotTheFile, RenameWithoutReplacing(hidden, path)};
  }
  if (unlink(hidden.c_str()) != 0) {
    error = errno;
    RenameWithoutReplacing(hidden, path);
    return {TRemoveResult::Failed, error};
  }
  SyncFolder(folder);
  return {TRemoveResult::Removed, 0};
}

}  // namespace vx::platform
