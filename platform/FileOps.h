// File operations the programs share: atomic replacement of a file's content.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace vx::platform {

// Writes every byte, going on after interrupted and short writes; false with errno set (EIO for a write
// that moved nothing).
bool WriteFully(int fd, const void* data, size_t size);

// The permission bits a plain create of a data file gives: 0666 less the process's umask.
mode_t NewDataFileMode();

// 0 when the running user may replace what Path names: nothing is there, or a file the kernel would let
// them write (root writes any file on a file system mounted for writing). Else the system's reason, EACCES
// for a file whose write permission is off for them: its owner said it is not to be changed, so it is not
// replaced, though the folder would allow the rename. A symbolic link itself is judged, not its target,
// since it is the link a rename replaces.
int CheckMayReplace(const std::filesystem::path& path);

// The file a save to Path really replaces: a chain of symbolic links is followed (at most 40 hops) so
// the link stays and its target gets the new content. Path itself when it is no link.
std::filesystem::path FollowLinksForSave(const std::filesystem::path& path);

class OwnTemporaryFile;

// Replacing a file by writing a new one beside it. The constructor creates a temporary file of ours
// (OwnTemporaryFile) in the folder of FollowLinksForSave(Path); the caller writes through Handle and then
// either commits, which gives the file the permission bits, owner and group of the file it replaces
// (TakeModeAndOwner; a new file keeps what a plain create gives), flushes it to disk and gives it the
// target's name in one step, or abandons, which removes it. Every writer that replaces a photo goes
// through here. Until a commit succeeds the target is untouched, so a failure leaves an existing file
// byte-identical and creates none. The destructor abandons what was not committed.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::filesystem::path& path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // False when the temporary file could not be made; Error then holds the system's error number.
  bool Ok() const { return fd_ >= 0; }
  int Error() const { return error_; }
  // Open for reading and writing, close-on-exec; -1 when not Ok or after Commit or Abandon.
  int Handle() const { return fd_; }
  const std::filesystem::path& Target() const { return target_; }

  // False, with the temporary file removed and the target untouched, when the bits could not be set,
  // flushing or the rename failed, the running user may not write the target (CheckMayReplace; Error
  // tells why) or when the writer was not Ok.
  bool Commit();
  void Abandon();

 private:
  std::filesystem::path target_;
  std::unique_ptr<OwnTemporaryFile> temp_;
  int fd_ = -1;
  int error_ = 0;
};

// Test hook: called by every commit with the new file's handle right before its data is flushed. Empty
// removes it.
void SetBeforeFlushHookForTests(std::function<void(int fd)> hook);

// Writes Content through an AtomicFileWriter; false on failure, with the system's error number in Error
// when one is given.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content, int* error = nullptr);

}  // namespace vx::platform
