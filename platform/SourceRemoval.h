// Removing a source once its copy stands elsewhere, only while its name still holds the file copied.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/OwnTemporaries.h"

namespace vx::platform {

enum class TRemoveResult {
  Removed,     // the file copied was under the name and is gone
  NotTheFile,  // the name held another file: it stays under its name (or KeptAs), untouched
  // The file stays (under KeptAs when that is set: it could not have its own name back); Error holds the
  // system's error number. ENOENT: no name in its folder held the file any more (something else took it).
  Failed,
  // The folder will not rename the file aside, and the file could not be held to check its name right
  // before a removal by name: it stays under its name.
  NoSafeRemoval,
  // Another process held the file locked for longer than a removal of ours takes: it stays.
  InUse,
  // The file is not as it was when copied (its size or times moved: rewritten in place): it stays, under
  // its name (or KeptAs).
  Changed,
  // The run was stopped while the removal waited: the file stays under its name.
  Stopped,
};

struct TRemoveOutcome {
  TRemoveResult Result = TRemoveResult::Failed;
  int Error = 0;
  // NotTheFile, Failed and Changed: the file could not go back under its name and stays under this one.
  std::filesystem::path KeptAs;
};

// How long a removal waits for a lock another process holds on the file (a removal of ours elsewhere ends
// in moments, even on a slow card), unless its run is stopped.
inline constexpr std::chrono::seconds kRemovalLockWait{10};

// Removes Path only if, at the moment it goes, it names the file Copied tells, as it was when copied, as far
// as Copied.Held asks (see Unchanged). The file, open and held by our lock, is renamed aside (never over
// anything) to a hidden name of ours in its folder that carries its own name (SetAsideName), checked there
// and removed; another file found there goes back under its name. A name checked and then removed could lose
// a file renamed over it in between, so a removal by name happens only where the folder refuses every rename
// on a file system mounted for writing (some camera and phone file systems rename nothing), once the name is
// seen, right before the removal, to hold the open and locked file; where it cannot be locked it stays
// (NoSafeRemoval). Where the rename aside fails for any other reason (a hidden name refused as too long, a
// full card) the file stays. A lock another process holds is waited for a while, or until Stopped says so: a
// removal of ours elsewhere ends in moments. Whatever moved the file meanwhile, it is looked for under both
// its names: found under our hidden name (a removal elsewhere was stopped with it aside), its removal ends
// here; only where neither name holds it is it gone (Failed with ENOENT). The last look before the removal
// is made through an open of its own, so that drives that keep answers (sshfs) ask their server again. Its
// size and modification time are held to the photo's own (Copied's), never to a later look: on a drive that
// numbers each name, a file renamed over the name keeps the name's number. Where only the modification time
// differs (fusefat stamps a file it renames), the file leaves only if it reads back as ReadBack, the
// photo's other name (its copy, or the target of a link); without one it stays (Changed). The folder is
// flushed after a removal.
TRemoveOutcome RemoveIfSameFile(const std::filesystem::path& path, const TFileIdentity& copied,
                                const std::function<bool()>& stopped = {},
                                const std::filesystem::path& readBack = {});

// How RemovalFailureText goes on where a file that did not leave stays under a name not its own.
inline constexpr const char* kLeftUnderAnotherName = ", and it was left";

// What a caller says, in its own place's words, of a source that did not leave: another file under its name
// (NameTaken), a folder that does not allow the safe removal, a file that changed after its copy, a run
// stopped during the removal.
struct TRemovalWords {
  std::string NameTaken;
  std::string NoSafeRemoval;
  std::string Changed;
  std::string Stopped;
};

// What the user is told of a source that did not leave: Words for the outcomes they name, else the reason;
// with the name the file was left under when it is not its own.
std::string RemovalFailureText(const TRemoveOutcome& outcome, const TRemovalWords& words);

// The hidden name a file Name takes while it is set aside for removal in a folder whose names hold at most
// NameMax bytes: it carries Name, or as much of it as fits with its extension (a photo put back after a
// stopped removal then has that shorter name). Empty only where not even a few bytes of it fit.
std::string SetAsideName(std::string_view name, size_t nameMax = 255);

// A file a sweep found set aside by a removal that was stopped (killed) before it ended: back under its own
// name File, or kept under KeptAs where that name was taken meanwhile. Error: it could not be put back, and
// stays under its hidden name KeptAs for that reason.
struct TSetAsideFound {
  std::filesystem::path File;
  std::filesystem::path KeptAs;
  int Error = 0;
  // The run that swept it then imported it as this file (and may have taken it off the card since). The
  // name it came back under may not be the one it had (a shortened one, a free one beside its own, a
  // user's file that only looked like ours): the copy may be a second one of a photo imported before.
  // Given a default so that the records the sweep makes, which list the fields above, need nothing more.
  std::filesystem::path ImportedAs = {};

  // Where the sweep left it.
  const std::filesystem::path& Where() const { return KeptAs.empty() ? File : KeptAs; }
};

// Puts back what removals stopped half-way left in Folder (not below it): every file under a set-aside name
// that no running process holds goes back under the name it carries, or under a free name beside it. A
// sweep never removes a file: whether its copy still stands whole is known only to the run that checked
// it, and the identity a card gives a file may be another's after it was mounted again. Those found are
// given, so the user can be told.
std::vector<TSetAsideFound> SweepSetAsides(const std::filesystem::path& folder);
// The same over an open folder (read through an open of its own), named Folder in what is given back.
std::vector<TSetAsideFound> SweepSetAsidesAt(int folderFd, const std::filesystem::path& folder);

// SweepSetAsides over the folder of each of Files, each folder once, before a move or import takes them.
std::vector<TSetAsideFound> SweepSetAsidesBeside(const std::vector<std::filesystem::path>& files);

// Found, with ImportedAs set on each that a run then imported from where the sweep left it. Imported: each
// file the run imported and the file it became.
std::vector<TSetAsideFound> MarkImported(
    std::vector<TSetAsideFound> found,
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& imported);

// Where a removal stands, for tests that act between its steps.
enum class TRemovalStep {
  WaitingForLock,  // the file is open and checked; another process holds its lock, and the removal waits
  BeforeSetAside,  // the file is open, checked and locked; not yet set aside
  SetAside,        // the file is under its hidden name, not yet checked there
  ByName,          // the folder renames nothing: the name is about to be checked and removed
};

// Test hook: called at each step with the file's name and its hidden name. Empty removes it.
void SetRemovalHookForTests(std::function<void(TRemovalStep step, const std::filesystem::path& path,
                                               const std::filesystem::path& aside)>
                                hook);

}  // namespace vx::platform
