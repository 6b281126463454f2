// Our hidden temporary files beside photos: their names, the lock that marks one as in use, and the
// removal of those a killed process left behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vx::platform {

// True only for the names our temporary files take in a photo folder:
//   ".vx-save-" 8 hex digits and an extension      a save's file before it takes its name
//   "." name ".vx-" 6 letters or digits             a file being replaced (AtomicFileWriter)
//   "." name ".vx-" 8 hex digits ".part"            a copy in progress (CopyFileDurably)
//   ".vx-download-" or ".vx-check-" 6 letters or digits   a camera download and its second read
bool IsOwnTemporaryName(std::string_view name);

// Marks the open temporary file Fd, made at Path, as held by this process for as long as Fd (or a
// duplicate of it) stays open; the lock dies with the process, so a killed one leaves an unheld file.
// Waits while a cleaner looks at the file. False when Path no longer names that file (a cleaner took it
// between its creation and now): the caller makes another.
bool HoldOwnTemporary(int fd, const std::filesystem::path& path);

// Makes a file from Pattern (ending in "XXXXXX", as for mkostemp) and holds it; Path gets its name. The
// descriptor, or -1 with errno set (ENOENT when cleaners kept taking the new files).
int MakeHeldTemporary(const std::string& pattern, std::string& path);

// Removes from Folder (not below it) every regular file with one of our names that no running process
// holds. A file of any other name is never touched. The number removed.
int RemoveOwnLeftovers(const std::filesystem::path& folder);

// An empty hidden file ".vx-save-<8 hex><Ext>" of ours in Folder, made exclusively (mode as a plain
// create gives) and held while this object lives; removed at the end unless it took a name.
class HiddenSaveFile {
 public:
  HiddenSaveFile(const std::string& folder, const std::string& ext);
  ~HiddenSaveFile();
  HiddenSaveFile(const HiddenSaveFile&) = delete;
  HiddenSaveFile& operator=(const HiddenSaveFile&) = delete;

  // False when no file could be made; Error then holds the system's error number.
  bool Ok() const { return fd_ >= 0; }
  int Error() const { return error_; }
  const std::string& Path() const { return path_; }
  // A writer replaced the file under our name with a new one: hold that one. False when it is gone.
  bool HoldAgain();
  // The file took its final name: nothing is left to remove.
  void Claimed() { claimed_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  bool claimed_ = false;
};

}  // namespace vx::platform
