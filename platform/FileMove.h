// Moving a photo into another folder without ever replacing a file or losing the photo on the way.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

namespace vx::platform {

// What a move left under the photo's old name beside what it made of the photo at the target.
enum class TSourceStays {
  No,
  // The photo did not leave: its whole copy took Target's name and stays there too.
  WithACopy,
  // The photo did not leave, and within one file system without a rename that never replaces, the file
  // itself has both names.
  InBoth,
  // The photo moved (the result is 0), and another file that took its old name while it was moved stays
  // there.
  AnotherFile,
};

// Moves the file Source to Target, never replacing what exists at Target. Within one file system it
// is one rename; where the file system has no rename that never replaces, a link, after which Source
// leaves only while it is shown to name the file now at Target: one inode number, or, on a drive that
// numbers each name (FUSE), its own number held and both names agreeing in size and modification time,
// which its removal holds too (see RemoveIfSameFile); else the two names are read back against each other,
// and against the photo as opened before the link. A drive with neither that rename nor links moves nothing
// (EOPNOTSUPP). After the link, a failure leaves the photo under Source alone or under both names (Stays is
// InBoth). Where the photo stays under Source as it was and Target did not read back as it, our name at
// Target goes again only while it shows the photo as it was before the link (its number, or, where each
// name has its own, its size and modification time): a file another program put there stays, and the move
// says so (EIO). Where the link took a file that had taken the photo's name before the move, our second
// name of that file goes again the same way, and the result is ESTALE. Across file systems the photo is
// copied complete and flushed under Target's name (see CopyFileDurably) before Source is deleted, so at
// every moment the photo exists whole at one of the two places. Errno-style result: 0, EEXIST when Target
// exists, ECANCELED when Cancel was set during a copy, else the failure; on any result but 0 the photo is
// still under Source, unless another program took it away or renamed another file over its name (ESTALE).
// Across file systems the copy and Source are each opened anew, read back and compared before the copy
// takes Target's name: a device that gave other bytes keeps its photo, the copy is removed and the result
// is EIO. A copied Source leaves only while its name still holds the file copied, as it was copied; when it
// stays although the photo took Target's name (it could not be removed, or another file took its name
// meanwhile), Stays says how. Reason, when given, receives what the user is told.
int MoveFileNoReplace(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::atomic<bool>* cancel = nullptr, std::string* reason = nullptr,
                      TSourceStays* stays = nullptr);

// Renames a folder within its file system; never replaces, never empties it (see TRenameKind::Folder).
// Errno-style result: EOPNOTSUPP where the drive has no safe way to rename a folder.
int RenameFolderNoReplace(const std::filesystem::path& source, const std::filesystem::path& target);

// What a folder moved by a plain rename on a drive does with the files it holds.
enum class TFolderMoves {
  // Our folder moved with its file; on a kernel file system, which is not tried, always.
  KeepTheirFiles,
  // Our folder moved and arrived without its file.
  EmptyThem,
  // The try came to no end (Error says why): the drive could not be asked what it is, or our folder could
  // not be made, given its file, renamed, or opened or listed under its new name. Nothing is known of the
  // drive.
  Untried,
};

struct TFolderMovesTried {
  TFolderMoves Result = TFolderMoves::Untried;
  int Error = 0;
};

// Whether a folder moved by a plain rename within the folder Parent keeps what it holds, as tried there on
// a FUSE drive: some drivers (fusefat) move a folder by leaving it empty. The try is a folder of ours (see
// MakeOwnFolder), held from just after it is made, holding our empty file, renamed to another name of ours
// and listed under that name through a new open, held too; it goes again. Our leftovers in Parent go first
// (RemoveOwnLeftovers), what tries killed midway left among them. Untried carries the error of the step
// that failed.
TFolderMovesTried FolderMovesKeepTheirFiles(const std::filesystem::path& parent);

// Where a move by a link stands, for tests that act between its steps.
enum class TLinkStep {
  BeforeLink,  // the photo is open and looked at; its new name is not made yet
  Linked,      // its new name is made; neither name was looked at since
};

// Test hook: called at each step of a move by a link with the photo's name and its new name. Empty removes
// it.
void SetLinkHookForTests(std::function<void(TLinkStep step, const std::filesystem::path& source,
                                            const std::filesystem::path& target)>
                             hook);

// Makes every rename of MoveFileNoReplace fail as across file systems, so tests reach the copy path
// without a second file system.
void ForceCrossDeviceMovesForTests(bool on);

}  // namespace vx::platform
