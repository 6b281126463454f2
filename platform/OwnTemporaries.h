// Our temporary files and folders beside photos: the one name they may take, the lock that marks one as in
// use from the moment it exists, and the removal of those a killed process left behind.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vx::platform {

// Whether two files' stats are of one file: the same device and inode.
bool SameFile(const struct stat& a, const struct stat& b);
// Whether St is of the file Device and Inode tell.
bool SameFile(const struct stat& st, uint64_t device, uint64_t inode);

// A file as a removal knows it: which file it is, and its size and times as its copy was made. A photo
// rewritten in place (a rating written by a camera or phone app) keeps its device and inode, not its times.
struct TFileIdentity {
  // What of its state must still be as it was, besides which file it is.
  enum class THeld {
    SizeAndTimes,     // a source whose copy was made
    SizeAndModified,  // the same, where a link of ours moved its change time since
    // Nothing: the file also has the target's name, so whatever changes in it is there too.
    Nothing,
  };

  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t Size = 0;
  struct timespec Modified {};
  struct timespec Changed {};
  THeld Held = THeld::SizeAndTimes;
};

TFileIdentity IdentityOf(const struct stat& st);

// The status of Name in the open folder Dir (AT_FDCWD for a path), a link not followed; of the open file
// Dir itself where Name is empty. Asked of the file system each time, not taken from what the kernel kept
// of an earlier answer: a FUSE or network drive's kept attributes would not show a file another program
// renamed over the name there, nor a change made there. As fstat: 0, or -1 with errno set.
int StatNow(int dir, const char* name, struct stat& st);
// Name in the open folder Dir (AT_FDCWD for a path) opened anew for reading, a link not followed, with its
// status asked through that open (as StatNow): some drives (sshfs) answer even a forced status from what
// they kept, for seconds, and ask their server again only when a file is opened. The open, or -1 with errno
// set.
int OpenAndLook(int dir, const char* name, struct stat& st);
// The status of Name as OpenAndLook gives it; where the name holds nothing that opens so (a symbolic link,
// a file we may not read), as StatNow gives it. As fstat.
int LookNow(int dir, const char* name, struct stat& st);
bool SameFile(const struct stat& st, const TFileIdentity& id);
// Whether St shows the file of Id as it was then: its size and times, as far as Id.Held asks. Renamed since
// by another (a rename sets the change time anew, and on some card file systems the modification time too),
// only its size can tell. A file system that keeps no change time shows the same one throughout.
bool Unchanged(const struct stat& st, const TFileIdentity& id, bool renamedSince = false);

// The folder holding Path: its parent, or the working folder (".") for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& path);

// Gives the open file Fd the permission bits of Like, and its owner and group where the system lets us
// (a user who may not give a file away, or a file system without owners, keeps the file its own). Each
// is changed only where it differs, so a file system that keeps no modes (it refuses any change) does
// not fail a file that already has the mode it gives. Errno-style: 0, or why the bits could not be set.
int TakeModeAndOwner(int fd, const struct stat& like);

// True only for the one name our temporary files take in a photo folder: ".vx-", 16 lower-case hex
// digits, ".tmp". No other name, however much it looks like one of ours, is ever taken for ours.
bool IsOwnTemporaryName(std::string_view name);

// A new name of that form, drawn at random, for a file of ours to take while it is held.
std::string NewOwnTemporaryName();

// The one file a folder of ours may hold: empty, under this name.
inline constexpr const char* kOwnFolderFile = "f";

// Makes a folder under a new name of ours in Folder and holds it as our named files are held, by an flock
// on the open folder, so that no sweep (in this process or another) takes it while it is in use. The open
// folder, whose last descriptor ends the hold, or -1 with Error set; Path receives its name.
int MakeOwnFolder(const std::filesystem::path& folder, std::filesystem::path& path, int& error);

// Holds the folder of ours at Path anew after a rename of it: the lock is on the node, and a drive may give
// a renamed folder another. The open folder, or -1 with errno set (ESTALE where Path no longer names the
// folder opened).
int HoldOwnFolder(const std::filesystem::path& path);

// Removes from Folder (not below it) every regular file with our name that no running process holds, and
// every folder with our name that none holds and that holds nothing but, at most, our empty file
// (kOwnFolderFile). A file or folder of any other name is never touched, nor a folder of ours that holds
// anything else. The number removed.
int RemoveOwnLeftovers(const std::filesystem::path& folder);

// A file of ours in a folder, held from the moment it exists until it takes its final name, so that no
// sweep of the folder (RemoveOwnLeftovers, in this process or another) can take it. Where the file system
// offers it the file has no name at all until then, and a killed process leaves nothing behind; elsewhere
// it has our hidden name and an flock on it. Where the system refuses to give a nameless file a name, its
// data moves into the named form when it is named, and later files on that file system start named. The
// file is removed when the object goes, unless it took a name. Its name never depends on the photo's, so
// a long photo name leaves room for it.
class OwnTemporaryFile {
 public:
  // Folder: where the file goes (FolderOf for a file's; empty is the working folder). Mode: the permission
  // bits asked of the kernel, which takes the umask off as for any create.
  OwnTemporaryFile(const std::filesystem::path& folder, mode_t mode);
  ~OwnTemporaryFile();
  OwnTemporaryFile(const OwnTemporaryFile&) = delete;
  OwnTemporaryFile& operator=(const OwnTemporaryFile&) = delete;

  // False when no file could be made; Error then holds the system's error number.
  bool Ok() const { return fd_ >= 0; }
  int Error() const { return error_; }
  // Open for reading and writing, close-on-exec; stays open (and held) until the object goes. The number
  // stays the same when the data moves into the named form.
  int Handle() const { return fd_; }
  // Our hidden name while it has one; empty for a file without a name and once it took its final name.
  const std::filesystem::path& HiddenPath() const { return hidden_; }
  // A new open of the file, with an open file description of its own (so nothing read through Handle
  // comes back through it): Flags as for open(2). A nameless file the system will not reopen through its
  // /proc link moves into the named form first. The new descriptor, or -1 with errno set.
  int Reopen(int flags);
  // The device and inode of the file behind Handle; once named, the file at its name, which is not the
  // one first made where the system refused to name that (its data moved into the named form). Errno-style.
  int Identity(uint64_t& device, uint64_t& inode) const;

  // Gives the file the name Target unless something already has that name. Errno-style: 0, EEXIST, or
  // the failure. After 0 the file is no longer ours to remove.
  int LinkNoReplace(const std::filesystem::path& target);
  // Gives the file the name Target in one step, replacing what had it, unless the running user may not
  // write that (CheckMayReplace). Errno-style: 0 or the failure.
  int Replace(const std::filesystem::path& target);

 private:
  // Gives the nameless file a hidden name of ours in its folder (HiddenPath), held by our lock. Where the
  // system refuses it that name, its data moves into the named form (TakeNamedForm) instead, and Handle
  // then stands for that file. Errno-style.
  int TakeHiddenName();
  // The nameless file's data, bits, owner and times moved into a named, held file of ours, which then
  // stands behind Handle; for a system that refuses the nameless file a name.
  int TakeNamedForm();

  std::filesystem::path folder_;
  std::filesystem::path hidden_;
  int fd_ = -1;
  int error_ = 0;
  bool claimed_ = false;
};

// Tests reach the named form (file systems without nameless files) with this; off again with false.
void ForceNamedTemporariesForTests(bool on);

// Tests stand in for a system that refuses to name or reopen a nameless file through its /proc link (a
// security policy, a /proc whose descriptor links cannot be followed) with the error it gives; 0 ends it
// and forgets the file systems that refused.
void RefuseNamingNamelessFilesForTests(int error);

}  // namespace vx::platform
