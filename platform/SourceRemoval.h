// Removing a source once its copy stands elsewhere, only while its name still holds the file copied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::platform {

enum class TRemoveResult {
  Removed,     // the file copied was under the name and is gone
  NotTheFile,  // the name held another file: it stays under its name (or KeptAs), untouched
  Failed,      // the file stays under its name; Error holds the system's error number
  // The folder will not rename the file aside, and the file could not be held to check its name right
  // before a removal by name: it stays under its name.
  NoSafeRemoval,
};

struct TRemoveOutcome {
  TRemoveResult Result = TRemoveResult::Failed;
  int Error = 0;
  // NotTheFile only: the other file could not go back under its name and stays under this one.
  std::filesystem::path KeptAs;
};

// Removes Path only if, at the moment it goes, it names the file Device and Inode tell. The file, open and
// held by our lock, is renamed aside (never over anything) to a hidden name of ours in its folder that
// carries Device, Inode and its own name (SetAsideName), checked there and removed; another file found
// there goes back under its name. A name checked and then removed could lose a file renamed over it in
// between. Where the folder refuses that rename on a file system mounted for writing (some camera and
// phone file systems rename nothing), the file goes by its name only once the name is seen, right before
// the removal, to hold the open and locked file; where it cannot be locked it stays (NoSafeRemoval). The
// folder is flushed after a removal.
TRemoveOutcome RemoveIfSameFile(const std::filesystem::path& path, uint64_t device, uint64_t inode);

// What the user is told of a source that did not leave: NameTaken for another file under its name (with
// the name that file was kept under, when it could not have its own back), NoSafeRemoval for a folder that
// does not allow the safe removal, else the system's words.
std::string RemovalFailureText(const TRemoveOutcome& outcome, const std::string& nameTaken,
                               const std::string& noSafeRemoval);

// The hidden name a file Name of Device and Inode takes while it is set aside for removal; empty when
// Name is too long to be carried in it.
std::string SetAsideName(uint64_t device, uint64_t inode, std::string_view name);

// A file a sweep found set aside by a removal that was stopped (killed) before it ended, which was not the
// file to be removed: back under its own name, or kept under KeptAs where that name was taken meanwhile.
struct TSetAsideFound {
  std::filesystem::path File;
  std::filesystem::path KeptAs;
};

// Ends what removals stopped half-way left in Folder (not below it): a set-aside file that no running
// process holds goes when it is the file its name says (it was the photo copied, checked before it was set
// aside); any other file there goes back under the name it carries, or under a free name beside it. Those
// put back are given, so the user can be told.
std::vector<TSetAsideFound> SweepSetAsides(const std::filesystem::path& folder);

// SweepSetAsides over the folder of each of Files, each folder once, before a move or import takes them:
// a removal stopped there ends, and a file of the user's caught there comes back. What they put back.
std::vector<TSetAsideFound> SweepSetAsidesBeside(const std::vector<std::filesystem::path>& files);

// Where a removal stands, for tests that act between its steps.
enum class TRemovalStep {
  BeforeSetAside,  // the file is open, checked and locked; not yet set aside
  SetAside,        // the file is under its hidden name, not yet checked there
};

// Test hook: called at each step with the file's name and its hidden name. Empty removes it.
void SetRemovalHookForTests(std::function<void(TRemovalStep step, const std::filesystem::path& path,
                                               const std::filesystem::path& aside)>
                                hook);

}  // namespace vx::platform
