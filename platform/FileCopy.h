// Durable file copy with progress and cancel: the target name only ever holds a complete file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/OwnTemporaries.h"

namespace vx::platform {

enum class TCopyResult {
  Copied,     // complete, flushed and at its final name
  Exists,     // the target name was taken and replacing was not asked for; nothing written
  Cancelled,  // the cancel flag was set; nothing left behind
  Failed,     // nothing left under the target name (Error holds the system's error number)
  Differs,    // asked to check it, the copy did not read back as the source: it was removed unnamed
  // Asked to check it, the source's name no longer held the file copied (or the file system gave it
  // another identity on every look): the copy was removed unnamed.
  SourceChanged,
};

struct TCopyOutcome {
  TCopyResult Result = TCopyResult::Failed;
  int Error = 0;
  // Identity of the new file at its final name when Copied (for telling our own files apart later).
  uint64_t Device = 0;
  uint64_t Inode = 0;
  // The source as it was when opened to be copied, when Copied: a caller that removes it afterwards removes
  // only that file, and only as it was then.
  TFileIdentity Source;
  // The folder holding the new name was flushed too: only then does the name survive a crash. A caller
  // that deletes the source waits for this.
  bool FolderFlushed = false;
  // Failed because the source's name led to no file when it was opened (or opened again to check the
  // copy, or looked at after the copy met ENOENT): something else removed it meanwhile. Not said of a
  // target folder gone.
  bool SourceGone = false;
};

struct TCopyOptions {
  // Replace an existing target in one step (the old file stays whole until the new one takes its name).
  bool Replace = false;
  // Polled between chunks; may be null.
  const std::atomic<bool>* Cancel = nullptr;
  // Called after every chunk with the bytes copied so far and the source's size.
  std::function<void(uint64_t done, uint64_t total)> Progress;
  // Bytes per chunk; 0 takes the default.
  size_t ChunkSize = 0;
  // The copy is created as a new data file (0666 less the umask) instead of taking the source's bits: a
  // photo taken off a card becomes the user's own file, whatever modes the card's file system shows.
  bool NewDataFile = false;
  // Before the copy takes Target's name, the copy and the source are each opened anew and read back from
  // their devices and compared (see CompareFileContents): a copy that differs never has the photo's name.
  // A source whose name no longer holds the file copied is SourceChanged; a side that cannot be opened
  // again fails the copy.
  bool Verify = false;
};

// Copies the regular file Source (a symbolic link is refused, not followed) to Target. The data goes to a
// temporary file of ours in Target's folder (OwnTemporaryFile), is flushed to disk and its size checked
// against the source (and, with Options.Verify, its bytes), then takes Target's name (without replacing
// anything unless Options.Replace), and the folder is flushed so the name survives a crash. The source's
// permission bits (less the umask; see NewDataFile) and times go with it. On any result but Copied the
// temporary file is removed and Target is as it was.
TCopyOutcome CopyFileDurably(const std::filesystem::path& source, const std::filesystem::path& target,
                             const TCopyOptions& options = {});

enum class TVerifyResult {
  Same,    // byte for byte
  Differ,  // another size or other bytes
  Failed,  // a read failed (Error holds the system's error number)
};

struct TVerifyOutcome {
  TVerifyResult Result = TVerifyResult::Failed;
  int Error = 0;
};

// Compares two open files, from their starts; the names are for the read hook. What the system keeps of
// earlier reads and of the writes is dropped first where it allows (written data must have been flushed),
// so both come from their devices: a card that gave other bytes the first time shows here. Pass fresh
// opens: a handle that already gave wrong bytes may well give them again.
TVerifyOutcome CompareFileContents(int a, const std::filesystem::path& nameA, int b,
                                   const std::filesystem::path& nameB);

// Test hook: sees every chunk read from a file by CopyFileDurably and the comparisons, with the file's
// name and the chunk's offset, and may change its bytes (a card that misreads). Empty removes it.
using TReadHook =
    std::function<void(const std::filesystem::path& file, uint64_t offset, char* data, size_t size)>;
void SetReadHookForTests(TReadHook hook);

// Flushes a folder's entries to disk (after a create, rename or delete in it); false on failure.
bool SyncFolder(const std::filesystem::path& folder);

// Copies the open file From, from Offset to its end, to the open file To at To's own position, Chunk bytes
// at a time (0 takes the default); Copied tells how many arrived. The read hook sees each chunk under Name
// (a file without one, empty, is not shown to it). After each chunk Next, when given, is called with Copied
// and stops the copy there by returning false. Errno-style: 0 once From ended, ECANCELED when Next stopped
// it, or the failure of a read or a write.
int CopyFileData(int from, const std::filesystem::path& name, uint64_t offset, int to, size_t chunk,
                 uint64_t& copied, const std::function<bool(uint64_t copied)>& next = {});

// Appends the bytes of the file From, from Offset to its end, to the open file To (the caller flushes
// it). The system's error number, 0 on success.
int AppendFileTail(const std::filesystem::path& from, int64_t offset, int to);

// Whether the open folder lies on a file system mounted read-only.
bool MountedReadOnly(int folder);

// Whose names a rename of ours moves a file between; that decides what it may fall back on where the file
// system has no rename that never replaces. The rule, for every one of them: a name of the user's is never
// replaced and never removed unchecked; a hidden name of our own may be taken after a look where nothing
// atomic exists. One exception, on a file system with neither that rename nor links: the put-back's look
// can replace a file made under the photo's name in the instant between the look and the rename. It is
// kept, since without it what was set aside would stay hidden for good.
enum class TRenameKind {
  // A name of the user's to a hidden name of ours (a source set aside for its removal): the flag, else a
  // look, since only our own name could be replaced. Never a link: the user's name would be left to be
  // removed by name.
  SetAside,
  // A hidden name of ours back to a name of the user's: the flag, else a link (our name then goes), else,
  // on a mount that is not read-only, a look whatever the link's error: what was set aside by a look comes
  // back the same way rather than stay hidden for good.
  PutBack,
  // A temporary of ours to a name of the user's (a save, a copy): the flag, else a link (our name then
  // goes). Never a look: the user's file that turned up meanwhile would be replaced.
  Publish,
  // A name of the user's to another of the user's (a move within one drive): the flag, else a link, after
  // which the file has both names and the caller removes the old one only checked (Linked). Never a look.
  Move,
  // A folder of the user's to a new name (a folder rename): the flag, else the new name made as an empty
  // folder of ours and the folder renamed onto it (a rename onto a folder replaces only an empty one). Never
  // a plain rename onto a free name: some drivers (fusefat) rename a folder so by emptying it. Where the
  // file system renames no folder onto a folder, the folder stays, and ours goes while it is empty. Never is
  // a folder that holds a file replaced.
  Folder,
};

// The file under From in the open folder FromFolder takes the name To in ToFolder (AT_FDCWD for paths),
// never replacing anything, by the strongest step the file system allows for Kind. Errno-style: 0, EEXIST,
// or the failure (EROFS on a mount that is read-only); EOPNOTSUPP, for Publish and Move, where the file
// system has neither that rename nor links, so nothing could take the name without risking a file of the
// same name: a link answered ENOSYS or EOPNOTSUPP, EROFS on a folder mounted for writing, or EPERM on a
// file the user owns or may read and write (any other error of the link is returned as it is). EOPNOTSUPP,
// for Folder, where the file system has neither that rename nor one onto an empty folder (ENOSYS,
// EOPNOTSUPP, or EPERM on a folder the user owns). Linked, with Move: set when the file also still has its
// old name.
int RenameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                      TRenameKind kind, bool* linked = nullptr);
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, TRenameKind kind,
                    bool* linked = nullptr);

// Tests stand in for a file system (or kernel) without the rename that never replaces: every use of it is
// answered EOPNOTSUPP until this is called with false.
void RefuseNoReplaceFlagForTests(bool on);

// The one rename that never replaces, where the file system offers it. Errno-style: 0, EEXIST, the
// failure, or EOPNOTSUPP where the file system (or kernel) has no such rename.
int RenameWithNoReplaceFlag(const std::filesystem::path& from, const std::filesystem::path& to);
// The same between names in open folders (or AT_FDCWD).
int RenameAtWithNoReplaceFlag(int fromFolder, const char* from, int toFolder, const char* to);

}  // namespace vx::platform
