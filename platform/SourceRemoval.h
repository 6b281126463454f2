// Removing a source once its copy stands elsewhere, only while its name still holds the file copied.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vx::platform {

enum class TRemoveResult {
  Removed,     // the file copied was under the name and is gone
  NotTheFile,  // the name held another file: it stays under its name, untouched
  Failed,      // the file stays under its name; Error holds the system's error number
};

struct TRemoveOutcome {
  TRemoveResult Result = TRemoveResult::Failed;
  int Error = 0;
};

// Removes Path only if, at the moment it goes, it names the file Device and Inode tell. The file is
// renamed aside (never over anything) to a hidden name of ours in its folder, held there so that no sweep
// of leftovers takes it, checked there and removed; another file found there goes back under its name.
// A name checked and then removed could lose a file renamed over it in between. The folder is flushed
// after a removal.
TRemoveOutcome RemoveIfSameFile(const std::filesystem::path& path, uint64_t device, uint64_t inode);

}  // namespace vx::platform
