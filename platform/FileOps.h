// File operations the programs share: atomic replacement of a file's content.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string_view>

namespace vx::platform {

// Writes every byte, going on after interrupted and short writes; false with errno set (EIO for a write
// that moved nothing).
bool WriteFully(int fd, const void* data, size_t size);

// The permission bits a plain create of a data file gives: 0666 less the process's umask.
mode_t NewDataFileMode();

// The file a save to Path really replaces: a chain of symbolic links is followed (at most 40 hops) so
// the link stays and its target gets the new content. Path itself when it is no link.
std::filesystem::path FollowLinksForSave(const std::filesystem::path& path);

class OwnTemporaryFile;

// Replacing a file by writing a new one beside it. The constructor creates a temporary file of ours
// (OwnTemporaryFile) in the folder of FollowLinksForSave(Path) with the permission bits of the file it
// will replace (or those a newly created file gets); the caller writes through Handle and then either
// commits, which flushes the data to disk and gives the file the target's name in one step, or abandons,
// which removes it. Until a commit succeeds the target is untouched, so a failure leaves an existing file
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

  // False, with the temporary file removed and the target untouched, when flushing or the rename failed
  // (Error tells why) or when the writer was not Ok.
  bool Commit();
  void Abandon();

 private:
  std::filesystem::path target_;
  std::unique_ptr<OwnTemporaryFile> temp_;
  int fd_ = -1;
  int error_ = 0;
};

// Writes Content through an AtomicFileWriter; false on failure, with the system's error number in Error
// when one is given.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content, int* error = nullptr);

}  // namespace vx::platform
