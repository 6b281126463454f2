// Chunked copy into a temporary file of ours beside the target, fsync, size (and byte) check, then the name.
#include "platform/FileCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "platform/NeverDestroyed.h"
#include "platform/OwnTemporaries.h"
#include "platform/UniqueFd.h"

namespace vx::platform {

namespace {

constexpr size_t kDefaultChunk = 1 << 20;

std::atomic<bool> gRefuseFlag{false};

// Kept to the very end: a copy made from a static destructor still looks for it.
struct ReadHookSlot {
  std::mutex Mutex;
  TReadHook Hook;
};

ReadHookSlot& ReadHook() {
  static NeverDestroyed<ReadHookSlot> slot;
  return *slot;
}

// read(2) at Offset, retried on EINTR, with the test hook applied to what arrived from a file with a name.
ssize_t ReadChunk(int fd, const std::filesystem::path& name, uint64_t offset, char* data, size_t size) {
  ssize_t n;
  do {
    n = pread(fd, data, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n > 0 && !name.empty()) {
    TReadHook hook;
    {
      std::lock_guard<std::mutex> lock(ReadHook().Mutex);
      hook = ReadHook().Hook;
    }
    if (hook) {
      hook(name, offset, data, static_cast<size_t>(n));
    }
  }
  return n;
}

// Fills Buffer from Offset unless the file ends first; Got tells how far. False on a read error.
bool ReadFull(int fd, const std::filesystem::path& name, uint64_t offset, std::vector<char>& buffer,
              size_t& got) {
  got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ReadChunk(fd, name, offset + got, buffer.data() + got, buffer.size() - got);
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

TCopyOutcome Fail(int error, TCopyResult result = TCopyResult::Failed) {
  TCopyOutcome out;
  out.Result = result;
  out.Error = error;
  return out;
}

// The source could not be opened.
TCopyOutcome SourceFail(int error) {
  TCopyOutcome out = Fail(error);
  out.SourceGone = error == ENOENT;
  return out;
}

}  // namespace

void SetReadHookForTests(TReadHook hook) {
  std::lock_guard<std::mutex> lock(ReadHook().Mutex);
  ReadHook().Hook = std::move(hook);
}

TVerifyOutcome CompareFileContents(int a, const std::filesystem::path& nameA, int b,
                                   const std::filesystem::path& nameB) {
  // Clean cached pages go, so the reads below reach the devices (the copy's were flushed before this).
  posix_fadvise(a, 0, 0, POSIX_FADV_DONTNEED);
  posix_fadvise(b, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> bufA(kDefaultChunk);
  std::vector<char> bufB(kDefaultChunk);
  for (uint64_t offset = 0;;) {
    size_t na = 0;
    size_t nb = 0;
    if (!ReadFull(a, nameA, offset, bufA, na) || !ReadFull(b, nameB, offset, bufB, nb)) {
      return {TVerifyResult::Failed, errno};
    }
    if (na != nb || std::memcmp(bufA.data(), bufB.data(), na) != 0) {
      return {TVerifyResult::Differ, 0};
    }
    if (na < bufA.size()) {
      return {TVerifyResult::Same, 0};
    }
    offset += na;
  }
}

bool SyncFolder(const std::filesystem::path& folder) {
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && fsync(fd.get()) == 0;
}

int CopyFileData(int from, const std::filesystem::path& name, uint64_t offset, int to, size_t chunk,
                 uint64_t& copied, const std::function<bool(uint64_t copied)>& next) {
  copied = 0;
  std::vector<char> buffer(chunk != 0 ? chunk : kDefaultChunk);
  for (;;) {
    const ssize_t n = ReadChunk(from, name, offset + copied, buffer.data(), buffer.size());
    if (n < 0) {
      return errno;
    }
    if (n == 0) {
      return 0;
    }
    if (!WriteFully(to, buffer.data(), static_cast<size_t>(n))) {
      return errno;
    }
    copied += static_cast<uint64_t>(n);
    if (next && !next(copied)) {
      return ECANCELED;
    }
  }
}

int AppendFileTail(const std::filesystem::path& from, int64_t offset, int to) {
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) {
    return errno;
  }
  if (lseek(to, 0, SEEK_END) < 0) {
    return errno;
  }
  uint64_t copied = 0;
  return CopyFileData(in.get(), from, static_cast<uint64_t>(offset), to, size_t{1} << 16, copied);
}

int RenameAtWithNoReplaceFlag(int fromFolder, const char* from, int toFolder, const char* to) {
  if (gRefuseFlag) {
    return EOPNOTSUPP;
  }
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  return errno == EINVAL || errno == ENOSYS ? EOPNOTSUPP : errno;
#else
  return EOPNOTSUPP;
#endif
}

int RenameWithNoReplaceFlag(const std::filesystem::path& from, const std::filesystem::path& to) {
  return RenameAtWithNoReplaceFlag(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

bool MountedReadOnly(int folder) {
  struct statvfs fs {};
  return fstatvfs(folder, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

void RefuseNoReplaceFlagForTests(bool on) {
  gRefuseFlag = on;
}

namespace {

// Whether the folder that is to hold To (a name in the open folder ToFolder, or a path) lies on a file system
// mounted read-only; asked of that folder itself, since ToFolder may be AT_FDCWD.
bool TargetMountedReadOnly(int toFolder, const std::string& to) {
  UniqueFd folder(openat(toFolder, FolderOf(to).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return folder.get() >= 0 && MountedReadOnly(folder.get());
}

// Whether the user may change the entry From as its owner would: the kernel's own refusals of a rename or a
// link by EPERM (a sticky folder, hard-link protection) spare an owner, so only then is EPERM the drive's.
bool OwnedByUs(int fromFolder, const std::string& from) {
  struct stat st {};
  return geteuid() == 0 ||
         (fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == geteuid());
}

// A plain rename once To was seen free: the weakest step, for what nothing atomic can do. Errno-style.
int LookThenRename(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  struct stat st {};
  if (fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  if (errno != ENOENT) {
    return errno;
  }
  return renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// Whether a link's Error says the file system has no links at all, as against a link of this file refused:
// ENOSYS, EOPNOTSUPP, EROFS on a folder mounted for writing (some card file systems answer so), and EPERM
// on a file the user owns or may read and write (the kernel also gives EPERM where it protects a file the
// user neither owns nor may read and write from being linked: that is no lack of the drive's). Any other
// error (EACCES, EMLINK, ENOSPC...) is this link's own.
bool HasNoLinks(int error, int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  switch (error) {
    case ENOSYS:
    case EOPNOTSUPP:
      return true;
    case EROFS:
      return !TargetMountedReadOnly(toFolder, to);
    case EPERM: {
      struct stat st {};
      if (fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return false;
      }
      return st.st_uid == geteuid() || faccessat(fromFolder, from.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    }
    default:
      return false;
  }
}

// A folder takes no link: the new name is made first as an empty folder of ours, which fails wherever the
// name exists, and the folder is renamed onto it. A rename onto a folder replaces an empty folder only,
// never one that holds a file, nor anything else; a file put into ours meanwhile fails the rename and stays.
// Never a plain rename onto a free name instead: some drivers (fusefat) rename a folder that way by leaving
// it empty, its files lost. Where the drive renames no folder onto a folder, the rename is refused.
int RenameFolderOntoOwn(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  if (mkdirat(toFolder, to.c_str(), 0700) != 0) {
    return errno;
  }
  if (renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0) {
    return 0;
  }
  const int error = errno;
  // Ours, and removed only while empty: what was put into it meanwhile keeps the name.
  if (unlinkat(toFolder, to.c_str(), AT_REMOVEDIR) != 0 || error == ENOTEMPTY || error == EEXIST) {
    return error == ENOTEMPTY ? EEXIST : error;
  }
  const bool drivesLack =
      error == ENOSYS || error == EOPNOTSUPP || (error == EPERM && OwnedByUs(fromFolder, from));
  return drivesLack ? EOPNOTSUPP : error;
}

}  // namespace

int RenameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                      TRenameKind kind, bool* linked) {
  if (linked != nullptr) {
    *linked = false;
  }
  if (const int error = RenameAtWithNoReplaceFlag(fromFolder, from.c_str(), toFolder, to.c_str());
      error != EOPNOTSUPP) {
    return error;
  }
  if (kind == TRenameKind::SetAside) {
    return LookThenRename(fromFolder, from, toFolder, to);
  }
  if (kind == TRenameKind::Folder) {
    return RenameFolderOntoOwn(fromFolder, from, toFolder, to);
  }
  if (linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
    if (kind == TRenameKind::Move) {
      if (linked != nullptr) {
        *linked = true;
      }
    } else {
      // Our own name: nothing of anyone's goes with it.
      unlinkat(fromFolder, from.c_str(), 0);
    }
    return 0;
  }
  const int error = errno;
  if (error == EEXIST) {
    return error;
  }
  if (kind != TRenameKind::PutBack) {
    return HasNoLinks(error, fromFolder, from, toFolder, to) ? EOPNOTSUPP : error;
  }
  // Some card file systems answer a link with any error at all (EROFS among them) while they rename: only
  // the mount itself tells that nothing can come back.
  if (TargetMountedReadOnly(toFolder, to)) {
    return EROFS;
  }
  return LookThenRename(fromFolder, from, toFolder, to);
}

int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, TRenameKind kind,
                    bool* linked) {
  return RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to, kind, linked);
}

namespace {

TCopyOutcome CopyToTarget(const std::filesystem::path& source, const std::filesystem::path& target,
                          const TCopyOptions& options) {
  auto cancelled = [&] { return options.Cancel && options.Cancel->load(); };
  if (cancelled()) {
    return Fail(ECANCELED, TCopyResult::Cancelled);
  }
  UniqueFd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) {
    return SourceFail(errno);
  }
  struct stat src {};
  if (fstat(in.get(), &src) != 0) {
    return Fail(errno);
  }
  if (!S_ISREG(src.st_mode)) {
    return Fail(EINVAL);
  }
  struct stat existing {};
  if (!options.Replace && lstat(target.c_str(), &existing) == 0) {
    return Fail(EEXIST, TCopyResult::Exists);
  }

  OwnTemporaryFile out(FolderOf(target), options.NewDataFile ? 0666 : src.st_mode & 0777);
  if (!out.Ok()) {
    return Fail(out.Error());
  }

  const uint64_t total = static_cast<uint64_t>(src.st_size);
  if (cancelled()) {
    return Fail(ECANCELED, TCopyResult::Cancelled);
  }
  uint64_t done = 0;
  const int copyError =
      CopyFileData(in.get(), source, 0, out.Handle(), options.ChunkSize, done, [&](uint64_t copied) {
        if (options.Progress) {
          options.Progress(copied, total);
        }
        return !cancelled();
      });
  if (copyError == ECANCELED) {
    return Fail(ECANCELED, TCopyResult::Cancelled);
  }
  if (copyError != 0) {
    return Fail(copyError);
  }
  if (cancelled()) {
    return Fail(ECANCELED, TCopyResult::Cancelled);
  }
  // Keep the photo's times, as a copy on the card's own system would.
  const struct timespec times[2] = {src.st_atim, src.st_mtim};
  futimens(out.Handle(), times);
  if (fsync(out.Handle()) != 0) {
    return Fail(errno);
  }
  // A source that changed while it was read, or a write the file system shortened, is not a copy.
  struct stat written {};
  struct stat after {};
  if (fstat(out.Handle(), &written) != 0 || fstat(in.get(), &after) != 0) {
    return Fail(errno);
  }
  if (done != total || static_cast<uint64_t>(written.st_size) != total || after.st_size != src.st_size) {
    return Fail(EIO);
  }
  if (options.Verify) {
    // Both sides through opens of their own: a card that misreads through one handle gives the same
    // wrong bytes through it again, and the handle that wrote the copy proves nothing either.
    UniqueFd again(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (again.get() < 0) {
      return SourceFail(errno);
    }
    struct stat reopened {};
    if (fstat(again.get(), &reopened) != 0) {
      return Fail(errno);
    }
    if (!SameFile(reopened, src)) {
      return Fail(ESTALE, TCopyResult::SourceChanged);  // the name now holds another file than the one copied
    }
    UniqueFd copy(out.Reopen(O_RDONLY));
    if (copy.get() < 0) {
      return Fail(errno);
    }
    const TVerifyOutcome check = CompareFileContents(copy.get(), target, again.get(), source);
    if (check.Result != TVerifyResult::Same) {
      return check.Result == TVerifyResult::Differ ? Fail(EIO, TCopyResult::Differs) : Fail(check.Error);
    }
  }
  // Named while the file is still open and held, so no sweep takes it on the way.
  if (options.Replace) {
    if (const int error = out.Replace(target); error != 0) {
      return Fail(error);
    }
  } else if (const int error = out.LinkNoReplace(target); error != 0) {
    return Fail(error, error == EEXIST ? TCopyResult::Exists : TCopyResult::Failed);
  }
  TCopyOutcome ok;
  ok.Result = TCopyResult::Copied;
  ok.FolderFlushed = SyncFolder(FolderOf(target));
  ok.Source = IdentityOf(src);
  out.Identity(ok.Device, ok.Inode);
  return ok;
}

}  // namespace

TCopyOutcome CopyFileDurably(const std::filesystem::path& source, const std::filesystem::path& target,
                             const TCopyOptions& options) {
  TCopyOutcome out = CopyToTarget(source, target, options);
  // Some file systems (FUSE ones among them) fail the reads or the status of an open file once its name is
  // gone: the name tells whether that ENOENT was the photo taken away.
  if (out.Result == TCopyResult::Failed && !out.SourceGone && out.Error == ENOENT) {
    struct stat st {};
    out.SourceGone = lstat(source.c_str(), &st) != 0 && errno == ENOENT;
  }
  return out;
}

}  // namespace vx::platform
