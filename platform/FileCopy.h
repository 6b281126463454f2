// Durable file copy with progress and cancel: the target name only ever holds a complete file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace vx::platform {

enum class TCopyResult {
  Copied,     // complete, flushed and at its final name
  Exists,     // the target name was taken and replacing was not asked for; nothing written
  Cancelled,  // the cancel flag was set; nothing left behind
  Failed,     // nothing left under the target name (Error holds the system's error number)
};

struct TCopyOutcome {
  TCopyResult Result = TCopyResult::Failed;
  int Error = 0;
  // Identity of the new file at its final name when Copied (for telling our own files apart later).
  uint64_t Device = 0;
  uint64_t Inode = 0;
  // The folder holding the new name was flushed too: only then does the name survive a crash. A caller
  // that deletes the source waits for this.
  bool FolderFlushed = false;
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
};

// Copies the regular file Source (a symbolic link is refused, not followed) to Target. The data goes to a
// hidden temporary file in Target's folder, is flushed to disk and its size checked against the source,
// then takes Target's name (without replacing anything unless Options.Replace), and the folder is flushed
// so the name survives a crash. The source's permission bits (less the umask) and times go with it. On any
// result but Copied the temporary file is removed and Target is as it was.
TCopyOutcome CopyFileDurably(const std::filesystem::path& source, const std::filesystem::path& target,
                             const TCopyOptions& options = {});

// Flushes a folder's entries to disk (after a create, rename or delete in it); false on failure.
bool SyncFolder(const std::filesystem::path& folder);

// Gives Temp the name Target only when Target does not exist: one atomic rename where the file system
// offers it, else a hard link and the removal of Temp. Errno-style result: 0, EEXIST or the failure.
int RenameNoReplace(const std::filesystem::path& temp, const std::filesystem::path& target);

}  // namespace vx::platform
