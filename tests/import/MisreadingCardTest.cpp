// A card mounted through the kernel that gives other bytes (of the same size) for one photo: either the
// first time a page of it is read, kept in the page cache across opens as a FAT card does, or through
// every read of the first open of it, as a mount that fetches a whole file when it is opened. Served by a
// small FUSE server of the test's own, speaking the kernel's protocol on /dev/fuse, in a private mount
// namespace. Whatever takes the photos off the card (an import with delete-after-import, a move to
// another file system, a camera download from the card through the camera library), that photo stays on
// the card, nothing takes its name at the target and the user is told; the others arrive whole and leave
// it. The same action run again takes it whole. The same card, pulled part-way through an import: the
// photos left on it are named and its removal is told once.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "app/core/FileFailures.h"
#include "import/CameraDownload.h"
#include "import/CardCopy.h"
#include "import/ImportModuleUnit.h"
#include "import/ImportOutcome.h"
#include "platform/FileMove.h"
#include "platform/FileOps.h"
#include "platform/FileSearch.h"
#include "platform/OwnTemporaries.h"
#include "platform/SourceRemoval.h"
#include "platform/gui/Dialogs.h"
#include "tests/import/CardRuns.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/ChildRun.h"
#include "tests/support/CpuBound.h"
#include "tests/support/HookGuards.h"
#include "tests/support/LeakCheckPause.h"
#include "tests/support/StopClock.h"
#include "workspace/browser/FolderCommands.h"
#include "workspace/browser/MoveThread.h"

namespace vxtest {
namespace {

// How the card gets one photo wrong.
enum class Misread {
  FirstReadOfAPage,   // once, and the wrong page stays cached for later opens
  FirstOpenOfTheFile  // every read through the first open that reads it; later opens read right
};

// How a card is pulled while a photo is opened: that open fails, and after it the card is
enum class Pull {
  Unmounted,  // lazily unmounted, as the desktop does once the device is gone: its mount path is a plain
              // folder
  Unanswered  // still mounted, its file system no longer answering
};

// Root (1) / DCIM (2) / 100X (3) / the photos (10, 11, ...). Names never come back once unlinked.
class MisreadingCard {
 public:
  MisreadingCard(std::map<std::string, std::string> photos, std::string misread, Misread how)
      : photos_(std::move(photos)), misread_(std::move(misread)), how_(how) {
    for (const auto& [name, data] : photos_) {
      names_.push_back(name);
    }
  }

  // Photos may be renamed but not removed: removing one is refused as not permitted.
  void RefuseUnlink() { refuseUnlink_ = true; }
  // A rename to any name but a hidden one of ours is refused (permission denied): what was set aside
  // cannot come back.
  void RefuseRenameBack() { refuseRenameBack_ = true; }
  // Photos may be removed but not renamed: a rename is answered with Error (some camera and phone file
  // systems answer so, though they are writable). May be called while the card is served.
  void RefuseRename(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseRename_ = error;
  }
  // A server of an older protocol, without the no-replace rename: the kernel then refuses the flag. Just as
  // it is refused for the first time, a file of the user's holding Data turns up under the name asked for.
  void OldProtocol(std::string data) {
    oldProtocol_ = true;
    appearing_ = std::move(data);
  }
  // The name that file took; empty before.
  std::string Appeared() {
    std::lock_guard<std::mutex> lock(mutex_);
    return appeared_;
  }
  // A server of an older protocol that has hard links: the kernel refuses the no-replace flag, and a link
  // gives the file a second name.
  void NoRenameFlagButLinks() { noRenameFlag_ = true; }
  // Once the no-replace rename was refused, Name, the Nth time (from 1) it is looked up and found free, is
  // taken at once by a file holding Data, as another program writes a file between a look and what follows
  // it.
  void AppearAfterTheLook(std::string name, std::string data, int nth = 1) {
    appearName_ = std::move(name);
    appearData_ = std::move(data);
    appearAt_ = nth;
  }
  // What the card holds under the photo folder's name Name, asked of the card itself (no look through the
  // mount); "nothing" where no file has it.
  std::string Holds(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = photos_.find(name);
    return it != photos_.end() ? it->second : "nothing";
  }
  // File locks are refused (the kernel hands them to the server, which has none).
  void RefuseLocks() { refuseLocks_ = true; }
  // The no-replace rename is refused as unknown (EINVAL) and every link with Error, while plain renames
  // work: some card file systems answer a link they do not implement so, EROFS among them.
  void RefuseLinks(int error) {
    noFlag_ = true;
    refuseLink_ = error;
  }
  // A second photo folder, DCIM/101X, whose files the card lists as "101X/<name>" (also once the folder is
  // renamed).
  void SecondFolder() { secondFolder_ = true; }
  // Each name of a file is a node of its own that numbers it, as sshfs and many FUSE card drivers do: a link
  // gives the file's new name another inode number. Names and what they hold may be kept a second, as those
  // keep them.
  void OwnNumberPerName() {
    perName_ = true;
    ownNumbers_ = true;
  }
  // Each name a node of its own that keeps the file's one number, names and what they hold kept a second:
  // the change time a link moves shows at once under the new name and late under the old one.
  void LateChangeTime() { perName_ = true; }
  // With OwnNumberPerName: a link gives the new name a modification time of its own too, so the two names
  // agree in nothing the card shows.
  void LinkStampsItsTime() { stampLinks_ = true; }
  // What the card tells of a file (in looks and statuses, however forced) is what it saw when that file was
  // last opened or changed through the mount, as sshfs answers from its own cache: a change made on the card
  // itself shows only once the file is opened again.
  void KeepsAttributesUntilOpened() { keepsUntilOpened_ = true; }
  // A folder is renamed onto a free name only, never onto a folder, not even an empty one (as fusefat does).
  void RefuseFolderOntoFolder() { refuseOntoFolder_ = true; }
  // Folders are not renamed at all, files are: a folder's rename is answered with Error.
  void RefuseFolderRename(int error) { refuseFolderRename_ = error; }
  // A folder moves by a rename without the files it holds, which are lost, as fusefat moves one.
  void EmptyFoldersItMoves() { emptyMoved_ = true; }
  // No folder can be made: the card is full.
  void NoRoomForAFolder() { noRoomForFolders_ = true; }
  // A folder once renamed is not opened again: its opening is answered with Error.
  void RefuseOpeningMovedFolders(int error) { refuseMovedOpen_ = error; }
  // The first opening of a renamed folder gets no answer until AnswerOpening, while the card serves all
  // else.
  void HoldOpeningOfAMovedFolder() { holdOpening_ = true; }
  bool OpeningHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldOpening_.has_value();
  }
  void AnswerOpening() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (heldOpening_) {
      fuse_open_out out{};
      out.fh = ++opens_;
      Reply(fd_, *heldOpening_, 0, &out, sizeof out);
      heldOpening_.reset();
    }
  }
  // Files may be made in the photo folders and in folders made on the card, and what is put into them
  // reaches the card unchanged.
  void Writable() { writable_ = true; }
  // Right after a link to the photo Name is made, the card answers every look at Name with an I/O error,
  // until Answer is called.
  void FailLooksAfterLink(std::string name) { failAfterLink_ = std::move(name); }
  // Right after a link is made, the card answers every look at its new name with an I/O error, until Answer
  // is called.
  void FailNewNameLooksAfterLink() { failNewName_ = true; }
  void Answer() {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.clear();
  }
  // Right after a link to the photo Name is made, another program renames a file holding Data over Name.
  void SwapAfterLink(std::string name, std::string data) {
    swapAfterLink_ = std::move(name);
    swapData_ = std::move(data);
  }
  // Right after a link is made, another program renames a file holding Data over its new name on the card
  // itself: the name keeps its node, now another file's; a card that keeps what it tells (see
  // KeepsAttributesUntilOpened) still tells what it saw of the photo at the link.
  void SwapNewNameAfterLink(std::string data) { swapNewName_ = std::move(data); }
  // Just as the photo Name is renamed to a hidden name of ours (set aside for its removal), another program
  // renames a file holding Data over Name; the rename then takes that file.
  void SwapAsSetAside(std::string name, std::string data) {
    swapAsSetAside_ = std::move(name);
    swapData_ = std::move(data);
  }
  // The photo Name is replaced under its name by another file holding Data, as when another program writes
  // a new file and renames it over the photo: a new node, or, on a card that numbers each name, the name's
  // own node and number, the photo keeping its other names on a node of its own.
  void Swap(const std::string& name, std::string data) {
    std::lock_guard<std::mutex> lock(mutex_);
    SwapLocked(name, std::move(data));
  }
  void SwapLocked(const std::string& name, std::string data) {
    if (ownNumbers_ && photos_.count(name) != 0) {
      const uint64_t node = NodeOf(name);
      std::vector<std::string> others;
      for (const auto& [key, real] : links_) {
        if (real == node) {
          others.push_back(key);
        }
      }
      if (!others.empty()) {
        const uint64_t own = 10 + names_.size();
        names_.push_back(others.front());
        photos_[others.front()] = photos_[name];
        for (auto* times : {&modified_, &changed_}) {
          if (const auto t = times->find(node); t != times->end()) {
            (*times)[own] = t->second;
          }
        }
        links_.erase(others.front());
        linkNodes_.erase(others.front());
        for (size_t i = 1; i < others.size(); ++i) {
          links_[others[i]] = own;
        }
        for (auto& [alias, real] : aliases_) {
          real = real == node ? own : real;
        }
      }
      photos_[name] = std::move(data);
      modified_[node] = changed_[node] = 1700000000 + static_cast<int64_t>(++clock_);
      return;
    }
    DropName(name);
    names_.push_back(name);
    photos_[name] = std::move(data);
  }
  // Mounted read-only, as a card with its lock switch on.
  void ReadOnly() { readOnly_ = true; }
  bool IsReadOnly() const { return readOnly_; }
  // Every answer about a photo gives it a new inode number, as some FUSE servers do.
  void NewInodeEveryAnswer() { newInodes_ = true; }
  // A file written here reads back whole through the handle that wrote it (that handle's own cache),
  // while what reached the card, which any other open reads, has one byte wrong in its first page.
  void WritesLandWrong() { writesLandWrong_ = true; }

  // The Nth open of a photo (from 1) pulls the card at Mount as How says.
  void PullAtOpen(int n, Pull how, std::string mount) {
    pullAt_ = n;
    pull_ = how;
    mount_ = std::move(mount);
  }

  // Serves until the mount goes away, or the card is pulled and no longer answers.
  void Serve(int fd) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fd_ = fd;
    }
    std::vector<char> buffer((1 << 20) + 4096);
    for (;;) {
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN)) {
        continue;
      }
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) {
        return;  // ENODEV: unmounted
      }
      Handle(fd, *reinterpret_cast<const fuse_in_header*>(buffer.data()),
             buffer.data() + sizeof(fuse_in_header));
      if (unanswered_) {
        // The kernel fails everything on the mount once nobody serves it.
        close(fd);
        return;
      }
    }
  }

  // Replies that carried wrong bytes.
  int Misreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return misreads_;
  }

  // The photos still on the card, by every name.
  std::vector<std::string> Left() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, data] : photos_) {
      out.push_back(name);
    }
    for (const auto& [name, node] : links_) {
      out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static void Reply(int fd, uint64_t unique, int error, const void* data = nullptr, size_t size = 0) {
    fuse_out_header out{};
    out.len = static_cast<uint32_t>(sizeof out + size);
    out.error = -error;
    out.unique = unique;
    std::string message(reinterpret_cast<const char*>(&out), sizeof out);
    if (size > 0) {
      message.append(static_cast<const char*>(data), size);
    }
    // A request the kernel gave up on (interrupted) may refuse its answer; nothing to do then.
    [[maybe_unused]] const ssize_t written = write(fd, message.data(), message.size());
  }

  // The file a node of a second name stands for; any other node stands for itself.
  uint64_t Real(uint64_t node) const {
    const auto alias = aliases_.find(node);
    return alias != aliases_.end() ? alias->second : node;
  }

  bool Attr(uint64_t name, fuse_attr& a) {
    const uint64_t node = Real(name);
    a = fuse_attr{};
    a.ino = newInodes_ && node >= 10 ? ++inodes_ : ownNumbers_ ? name : node;
    const auto modified = modified_.find(node);
    a.mtime = a.atime = modified != modified_.end() ? modified->second : 1700000000;
    if (stampLinks_ && name != node) {
      a.mtime += 500;
    }
    const auto changed = changed_.find(node);
    a.ctime = changed != changed_.end() ? changed->second : 1700000000;
    a.blksize = 4096;
    if (node == 1 || folders_.count(node) != 0) {
      a.mode = S_IFDIR | 0755;
      a.nlink = 2;
      return true;
    }
    const size_t index = node - 10;
    if (node < 10 || index >= names_.size() || photos_.count(names_[index]) == 0) {
      return false;
    }
    a.mode = S_IFREG | 0644;
    a.nlink = 1 + static_cast<uint32_t>(std::count_if(links_.begin(), links_.end(),
                                                      [&](const auto& l) { return l.second == node; }));
    a.size = photos_[names_[index]].size();
    a.blocks = (a.size + 511) / 512;
    return true;
  }

  // How the card keeps a photo of a photo folder (3, 4, and those made on it, 5 to 9), whatever the folder's
  // name is now.
  static std::string Key(uint64_t folder, const std::string& name) {
    return folder == 3 ? name : folder == 4 ? "101X/" + name : std::to_string(folder) + "/" + name;
  }

  // Folders by node: their parent's node and name.
  void EnsureFolders() {
    if (folders_.empty()) {
      folders_[2] = {1, "DCIM"};
      folders_[3] = {2, "100X"};
      if (secondFolder_) {
        folders_[4] = {2, "101X"};
      }
    }
  }

  bool PhotoFolder(uint64_t node) const { return node >= 3 && folders_.count(node) != 0; }

  // Whether a folder holds nothing.
  bool EmptyFolder(uint64_t node) const {
    const std::string prefix = Key(node, "");
    auto inside = [&](const std::string& key) {
      return prefix.empty() ? key.find('/') == std::string::npos : key.rfind(prefix, 0) == 0;
    };
    return std::none_of(folders_.begin(), folders_.end(),
                        [&](const auto& f) { return f.second.first == node; }) &&
           std::none_of(photos_.begin(), photos_.end(), [&](const auto& p) { return inside(p.first); }) &&
           std::none_of(links_.begin(), links_.end(), [&](const auto& l) { return inside(l.first); });
  }

  uint64_t Child(uint64_t parent, const std::string& name) {
    for (const auto& [node, place] : folders_) {
      if (place.first == parent && place.second == name) {
        return node;
      }
    }
    if (const auto link = links_.find(Key(parent, name)); PhotoFolder(parent) && link != links_.end()) {
      const auto own = linkNodes_.find(link->first);
      return own != linkNodes_.end() ? own->second : link->second;
    }
    if (PhotoFolder(parent) && photos_.count(Key(parent, name)) != 0) {
      return NodeOf(Key(parent, name));
    }
    return 0;
  }

  // The node of the photo that has the card's key Key as its own name.
  uint64_t NodeOf(const std::string& key) const {
    return 10 + static_cast<uint64_t>(std::find(names_.begin(), names_.end(), key) - names_.begin());
  }

  // The name Key goes; its file goes with it unless it has another name, which then holds it.
  void DropName(const std::string& key) {
    linkNodes_.erase(key);
    if (links_.erase(key) != 0) {
      return;
    }
    if (photos_.count(key) == 0) {
      return;
    }
    const uint64_t node = NodeOf(key);
    const auto other =
        std::find_if(links_.begin(), links_.end(), [&](const auto& l) { return l.second == node; });
    if (other != links_.end()) {
      photos_[other->first] = std::move(photos_[key]);
      names_[node - 10] = other->first;
      linkNodes_.erase(other->first);
      links_.erase(other);
    } else {
      removed_[node] = std::move(photos_[key]);
      names_[node - 10].clear();
    }
    photos_.erase(key);
  }

  // The attributes the card answers with for Node: where it keeps them, what it saw when it last answered.
  bool Answered(uint64_t node, fuse_attr& a) {
    if (const auto it = kept_.find(node); keepsUntilOpened_ && it != kept_.end()) {
      a = it->second;
      return true;
    }
    if (!Attr(node, a)) {
      return false;
    }
    if (keepsUntilOpened_) {
      kept_[node] = a;
    }
    return true;
  }

  // How long the kernel may keep what it was told of a name and its node, in seconds.
  uint64_t Kept() const { return perName_ ? 1 : 0; }

  // Tells the kernel that the name Name in the folder Parent holds another file now, as the kernel knows at
  // once where the other program renamed it through the mount.
  static void TellRenamedOver(int fd, uint64_t parent, const std::string& name) {
    fuse_out_header out{};
    fuse_notify_inval_entry_out entry{};
    entry.parent = parent;
    entry.namelen = static_cast<uint32_t>(name.size());
    out.len = static_cast<uint32_t>(sizeof out + sizeof entry + name.size() + 1);
    out.error = FUSE_NOTIFY_INVAL_ENTRY;
    std::string message(reinterpret_cast<const char*>(&out), sizeof out);
    message.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    message.append(name.c_str(), name.size() + 1);
    [[maybe_unused]] const ssize_t written = write(fd, message.data(), message.size());
  }

  void Handle(int fd, const fuse_in_header& in, const char* body) {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureFolders();
    switch (in.opcode) {
      case FUSE_INIT: {
        const auto* init = reinterpret_cast<const fuse_init_in*>(body);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(init->minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init->max_readahead;
        if (refuseLocks_) {
          // Locks go to the server, which refuses them (SETLK below).
          out.flags = init->flags & (FUSE_POSIX_LOCKS | FUSE_FLOCK_LOCKS);
        }
        out.max_write = 1 << 17;
        out.time_gran = 1;
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_LOOKUP: {
        if (in.nodeid == failingFolder_ && !failing_.empty() && failing_ == body) {
          Reply(fd, in.unique, EIO);
          return;
        }
        fuse_entry_out out{};
        out.nodeid = Child(in.nodeid, body);
        out.entry_valid = out.attr_valid = Kept();
        if (out.nodeid == 0 || !Answered(out.nodeid, out.attr)) {
          Reply(fd, in.unique, ENOENT);
          if (in.nodeid == 3 && !appearName_.empty() && appearName_ == body && flagRefused_ &&
              --appearAt_ == 0) {
            names_.push_back(appearName_);
            photos_[appearName_] = appearData_;
            appearName_.clear();
          }
          return;
        }
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr_valid = Kept();
        if (!Answered(in.nodeid, out.attr)) {
          Reply(fd, in.unique, ENOENT);
          return;
        }
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        if (in.opcode == FUSE_OPENDIR && refuseMovedOpen_ != 0 && moved_.count(in.nodeid) != 0) {
          Reply(fd, in.unique, refuseMovedOpen_);
          return;
        }
        if (in.opcode == FUSE_OPENDIR && holdOpening_ && moved_.count(in.nodeid) != 0) {
          holdOpening_ = false;
          heldOpening_ = in.unique;
          return;
        }
        kept_.erase(in.nodeid);
        if (in.opcode == FUSE_OPEN && pullAt_ > 0 && ++photoOpens_ == pullAt_) {
          Reply(fd, in.unique, EIO);
          if (pull_ == Pull::Unmounted) {
            umount2(mount_.c_str(), MNT_DETACH);
          } else {
            unanswered_ = true;
          }
          return;
        }
        fuse_open_out out{};
        out.fh = ++opens_;
        if (in.opcode == FUSE_OPEN && how_ == Misread::FirstReadOfAPage) {
          // Pages read once stay cached across opens, as on a FAT card.
          out.open_flags = FOPEN_KEEP_CACHE;
        } else if (in.opcode == FUSE_OPEN) {
          // Every read reaches the server with its open's handle: no page cache stands in between.
          out.open_flags = FOPEN_DIRECT_IO;
        }
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_READ: {
        const auto* r = reinterpret_cast<const fuse_read_in*>(body);
        fuse_attr a{};
        if (const auto gone = removed_.find(Real(in.nodeid)); gone != removed_.end()) {
          // A file removed while open still reads through that open, though its status is asked in vain.
          const std::string chunk =
              gone->second.substr(std::min<size_t>(r->offset, gone->second.size()), r->size);
          Reply(fd, in.unique, 0, chunk.data(), chunk.size());
          return;
        }
        if (!Attr(in.nodeid, a)) {
          Reply(fd, in.unique, EIO);
          return;
        }
        const std::string& name = names_[Real(in.nodeid) - 10];
        const auto own = handles_.find(r->fh);
        const std::string& data = own != handles_.end() ? own->second : photos_[name];
        const size_t from = std::min<size_t>(r->offset, data.size());
        std::string chunk = data.substr(from, r->size);
        if (how_ == Misread::FirstReadOfAPage && name == misread_ && r->offset == 0 && !misreadDone_ &&
            chunk.size() > 100) {
          misreadDone_ = true;
          chunk[100] ^= 0x5a;
          ++misreads_;
        }
        if (how_ == Misread::FirstOpenOfTheFile && name == misread_ && misreadHandle_ == 0) {
          misreadHandle_ = r->fh;
        }
        if (how_ == Misread::FirstOpenOfTheFile && r->fh == misreadHandle_ && !chunk.empty()) {
          // The same wrong bytes however the kernel splits the reads: one in every page, at a fixed place.
          for (size_t at = (from / 4096) * 4096 + 100; at < from + chunk.size(); at += 4096) {
            if (at >= from) {
              chunk[at - from] ^= 0x5a;
            }
          }
          ++misreads_;
        }
        Reply(fd, in.unique, 0, chunk.data(), chunk.size());
        return;
      }
      case FUSE_READDIR: {
        const auto* r = reinterpret_cast<const fuse_read_in*>(body);
        std::vector<std::pair<uint64_t, std::string>> entries;
        for (const auto& [node, place] : folders_) {
          if (place.first == in.nodeid) {
            entries.push_back({node, place.second});
          }
        }
        if (PhotoFolder(in.nodeid)) {
          const std::string prefix = Key(in.nodeid, "");
          for (size_t i = 0; i < names_.size(); ++i) {
            const bool here =
                prefix.empty() ? names_[i].find('/') == std::string::npos : names_[i].rfind(prefix, 0) == 0;
            if (photos_.count(names_[i]) != 0 && here) {
              entries.push_back({10 + i, names_[i].substr(prefix.size())});
            }
          }
          for (const auto& [key, node] : links_) {
            const bool here = prefix.empty() ? key.find('/') == std::string::npos : key.rfind(prefix, 0) == 0;
            if (here) {
              entries.push_back({node, key.substr(prefix.size())});
            }
          }
        }
        std::string out;
        for (size_t i = r->offset; i < entries.size(); ++i) {
          const std::string& name = entries[i].second;
          std::string record(FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size()), '\0');
          auto* d = reinterpret_cast<fuse_dirent*>(record.data());
          d->ino = entries[i].first;
          d->off = i + 1;
          d->namelen = static_cast<uint32_t>(name.size());
          d->type = entries[i].first < 10 ? DT_DIR : DT_REG;
          std::memcpy(record.data() + FUSE_NAME_OFFSET, name.data(), name.size());
          if (out.size() + record.size() > r->size) {
            break;
          }
          out += record;
        }
        Reply(fd, in.unique, 0, out.data(), out.size());
        return;
      }
      case FUSE_UNLINK: {
        kept_.erase(Child(in.nodeid, body));
        const uint64_t node = Child(in.nodeid, body);
        if (node < 10 || refuseUnlink_) {
          Reply(fd, in.unique, node == 0 ? ENOENT : node < 10 ? EISDIR : EACCES);
          return;
        }
        DropName(Key(in.nodeid, body));
        Reply(fd, in.unique, 0);
        return;
      }
      case FUSE_LINK: {
        const auto* l = reinterpret_cast<const fuse_link_in*>(body);
        const std::string name = body + sizeof(fuse_link_in);
        fuse_attr a{};
        if (refuseLink_ != 0) {
          Reply(fd, in.unique, refuseLink_);
          return;
        }
        const uint64_t real = Real(l->oldnodeid);
        if (!noRenameFlag_ || !PhotoFolder(in.nodeid) || real < 10 || !Attr(real, a)) {
          Reply(fd, in.unique, EPERM);
          return;
        }
        if (Child(in.nodeid, name) != 0) {
          Reply(fd, in.unique, EEXIST);
          return;
        }
        const std::string linked = names_[real - 10];
        const std::string key = Key(in.nodeid, name);
        links_[key] = real;
        fuse_entry_out out{};
        out.nodeid = real;
        if (perName_) {
          out.nodeid = nextAlias_++;
          aliases_[out.nodeid] = real;
          linkNodes_[key] = out.nodeid;
        }
        out.entry_valid = out.attr_valid = Kept();
        Attr(out.nodeid, out.attr);
        // A link changes the file: its change time moves.
        changed_[real] = 1700000000 + static_cast<int64_t>(++clock_);
        out.attr.ctime = static_cast<uint64_t>(changed_[real]);
        Reply(fd, in.unique, 0, &out, sizeof out);
        if (keepsUntilOpened_) {
          kept_[out.nodeid] = out.attr;
        }
        if (!swapNewName_.empty()) {
          links_.erase(key);
          names_.push_back(key);
          photos_[key] = std::move(swapNewName_);
          swapNewName_.clear();
          const uint64_t other = NodeOf(key);
          modified_[other] = changed_[other] = 1700000000 + static_cast<int64_t>(++clock_);
          if (perName_) {
            aliases_[out.nodeid] = other;
          }
        }
        if (failNewName_) {
          failing_ = name;
          failingFolder_ = in.nodeid;
          failNewName_ = false;
          TellRenamedOver(fd, in.nodeid, name);
        }
        if (!failAfterLink_.empty() && failAfterLink_ == linked) {
          failing_ = linked;
          failingFolder_ = 3;
          failAfterLink_.clear();
          TellRenamedOver(fd, 3, linked);
        }
        if (!swapAfterLink_.empty() && swapAfterLink_ == linked) {
          SwapLocked(linked, swapData_);
          swapAfterLink_.clear();
          if (perName_) {
            TellRenamedOver(fd, 3, linked);
          }
        }
        return;
      }
      case FUSE_GETLK:
      case FUSE_SETLK:
      case FUSE_SETLKW:
        Reply(fd, in.unique, ENOLCK);
        return;
      case FUSE_RENAME:
      case FUSE_RENAME2: {
        if (refuseRename_ != 0) {
          Reply(fd, in.unique, refuseRename_);
          return;
        }
        if (in.opcode == FUSE_RENAME2 && noFlag_) {
          flagRefused_ = true;
          Reply(fd, in.unique, EINVAL);
          return;
        }
        if (in.opcode == FUSE_RENAME2 && noRenameFlag_) {
          flagRefused_ = true;
          Reply(fd, in.unique, ENOSYS);
          return;
        }
        if (in.opcode == FUSE_RENAME2 && oldProtocol_) {
          const char* from = body + sizeof(fuse_rename2_in);
          const std::string to = from + std::strlen(from) + 1;
          if (appeared_.empty() && Child(3, to) == 0) {
            appeared_ = to;
            names_.push_back(to);
            photos_[to] = appearing_;
          }
          Reply(fd, in.unique, ENOSYS);
          return;
        }
        // Within the photos' folder only, the way a card renames: the file keeps its node.
        const auto* r = reinterpret_cast<const fuse_rename_in*>(body);
        const uint32_t flags =
            in.opcode == FUSE_RENAME2 ? reinterpret_cast<const fuse_rename2_in*>(body)->flags : 0;
        const char* from =
            body + (in.opcode == FUSE_RENAME2 ? sizeof(fuse_rename2_in) : sizeof(fuse_rename_in));
        const std::string to = from + std::strlen(from) + 1;
        if (refuseRenameBack_ && to.rfind(".vx-aside.", 0) != 0) {
          Reply(fd, in.unique, EACCES);
          return;
        }
        if (!swapAsSetAside_.empty() && swapAsSetAside_ == from && to.rfind(".vx-aside.", 0) == 0) {
          SwapLocked(Key(in.nodeid, from), swapData_);
          swapAsSetAside_.clear();
        }
        const uint64_t node = Child(in.nodeid, from);
        constexpr uint32_t kNoReplace = 1;  // RENAME_NOREPLACE
        if (node >= 2 && node < 10 && refuseFolderRename_ != 0) {
          Reply(fd, in.unique, refuseFolderRename_);
          return;
        }
        if (node >= 2 && node < 10) {
          // A folder, as a card renames one: onto a free name, or onto an empty folder, which goes.
          const uint64_t there = Child(r->newdir, to);
          const bool intoFolder = r->newdir == 1 || folders_.count(r->newdir) != 0;
          const int error = !intoFolder                       ? ENOTDIR
                            : there != 0 && refuseOntoFolder_ ? EPERM
                            : there == 0                      ? 0
                            : (flags & kNoReplace) != 0       ? EEXIST
                            : there >= 10                     ? ENOTDIR
                            : there == node                   ? 0
                            : !EmptyFolder(there)             ? ENOTEMPTY
                                                              : 0;
          if (error == 0 && there != 0 && there != node) {
            folders_.erase(there);
            moved_.erase(there);
          }
          if (error == 0) {
            folders_[node] = {r->newdir, to};
            moved_.insert(node);
          }
          if (error == 0 && emptyMoved_ && node >= 4) {
            const std::string inside = Key(node, "");
            std::vector<std::string> lost;
            for (const auto& [key, data] : photos_) {
              lost.push_back(key);
            }
            for (const auto& [key, real] : links_) {
              lost.push_back(key);
            }
            for (const std::string& key : lost) {
              if (key.rfind(inside, 0) == 0) {
                DropName(key);
              }
            }
          }
          Reply(fd, in.unique, error);
          return;
        }
        if (!PhotoFolder(in.nodeid) || !PhotoFolder(r->newdir) || node < 10 || (flags & ~kNoReplace) != 0) {
          Reply(fd, in.unique, node == 0 ? ENOENT : EINVAL);
          return;
        }
        const std::string fromKey = Key(in.nodeid, from);
        const std::string toKey = Key(r->newdir, to);
        if (const uint64_t there = Child(r->newdir, to); there != 0) {
          if ((flags & kNoReplace) != 0) {
            Reply(fd, in.unique, EEXIST);
            return;
          }
          DropName(toKey);
        }
        if (const auto link = links_.find(fromKey); link != links_.end()) {
          // A second name moves alone.
          links_[toKey] = link->second;
          links_.erase(fromKey);
          if (const auto own = linkNodes_.find(fromKey); own != linkNodes_.end()) {
            linkNodes_[toKey] = own->second;
            linkNodes_.erase(own);
          }
          Reply(fd, in.unique, 0);
          return;
        }
        std::string data = std::move(photos_[fromKey]);
        photos_.erase(fromKey);
        photos_[toKey] = std::move(data);
        names_[node - 10] = toKey;
        Reply(fd, in.unique, 0);
        return;
      }
      case FUSE_MKDIR: {
        if (noRoomForFolders_) {
          Reply(fd, in.unique, ENOSPC);
          return;
        }
        const std::string name = body + sizeof(fuse_mkdir_in);
        uint64_t made = 5;
        while (made < 10 && folders_.count(made) != 0) {
          ++made;
        }
        if (in.nodeid != 1 && folders_.count(in.nodeid) == 0) {
          Reply(fd, in.unique, ENOENT);
          return;
        }
        if (Child(in.nodeid, name) != 0 || made == 10) {
          Reply(fd, in.unique, made == 10 ? ENOSPC : EEXIST);
          return;
        }
        folders_[made] = {in.nodeid, name};
        fuse_entry_out out{};
        out.nodeid = made;
        out.entry_valid = out.attr_valid = Kept();
        Attr(made, out.attr);
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_RMDIR: {
        const uint64_t node = Child(in.nodeid, body);
        const int error = node == 0 ? ENOENT : node >= 10 ? ENOTDIR : !EmptyFolder(node) ? ENOTEMPTY : 0;
        if (error == 0) {
          folders_.erase(node);
          moved_.erase(node);
        }
        Reply(fd, in.unique, error);
        return;
      }
      case FUSE_CREATE: {
        const auto* c = reinterpret_cast<const fuse_create_in*>(body);
        const std::string name = body + sizeof(fuse_create_in);
        if (!PhotoFolder(in.nodeid) || !(writesLandWrong_ || writable_)) {
          Reply(fd, in.unique, EROFS);
          return;
        }
        if (Child(in.nodeid, name) != 0 && (c->flags & O_EXCL) != 0) {
          Reply(fd, in.unique, EEXIST);
          return;
        }
        const std::string key = Key(in.nodeid, name);
        names_.push_back(key);
        photos_[key].clear();
        struct {
          fuse_entry_out entry;
          fuse_open_out open;
        } out{};
        out.entry.nodeid = 10 + names_.size() - 1;
        Attr(out.entry.nodeid, out.entry.attr);
        out.open.fh = ++opens_;
        out.open.open_flags = FOPEN_DIRECT_IO;
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_WRITE: {
        kept_.erase(in.nodeid);
        const auto* w = reinterpret_cast<const fuse_write_in*>(body);
        fuse_attr a{};
        const uint64_t node = Real(in.nodeid);
        if (!(writesLandWrong_ || writable_) || node < 10 || !Attr(node, a)) {
          Reply(fd, in.unique, EROFS);
          return;
        }
        const char* data = body + sizeof(fuse_write_in);
        std::string& card = photos_[names_[node - 10]];
        // A write changes the file: both its times move.
        modified_[node] = changed_[node] = 1700000000 + static_cast<int64_t>(++clock_);
        // The writing handle keeps what it wrote; the card gets it with the byte at 100 wrong.
        std::string& own = handles_.try_emplace(w->fh, card).first->second;
        for (std::string* file : {&own, &card}) {
          if (file->size() < w->offset + w->size) {
            file->resize(w->offset + w->size);
          }
          file->replace(w->offset, w->size, data, w->size);
        }
        if (writesLandWrong_ && w->offset <= 100 && 100 < w->offset + w->size) {
          card[100] ^= 0x5a;
          ++misreads_;
        }
        fuse_write_out out{};
        out.size = w->size;
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_SETATTR: {
        kept_.erase(in.nodeid);
        // Times and modes are taken and forgotten; the card keeps none.
        fuse_attr_out out{};
        if (!Attr(in.nodeid, out.attr)) {
          Reply(fd, in.unique, ENOENT);
          return;
        }
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = out.st.frsize = 4096;
        out.st.namelen = 255;
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH:
      case FUSE_FSYNC:
      case FUSE_FSYNCDIR:
      case FUSE_ACCESS:
        Reply(fd, in.unique, 0);
        return;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT:
        return;  // no answer expected
      default:
        Reply(fd, in.unique, ENOSYS);
        return;
    }
  }

  std::mutex mutex_;
  std::map<std::string, std::string> photos_;
  std::vector<std::string> names_;
  std::string misread_;
  Misread how_;
  bool misreadDone_ = false;
  uint64_t opens_ = 0;
  uint64_t misreadHandle_ = 0;
  int misreads_ = 0;
  int pullAt_ = 0;
  Pull pull_ = Pull::Unmounted;
  std::string mount_;
  int photoOpens_ = 0;
  bool unanswered_ = false;
  bool refuseUnlink_ = false;
  bool refuseRenameBack_ = false;
  int refuseRename_ = 0;
  bool oldProtocol_ = false;
  std::string appearing_;
  std::string appeared_;
  bool readOnly_ = false;
  bool refuseLocks_ = false;
  bool noRenameFlag_ = false;
  std::string appearName_;
  std::string appearData_;
  int appearAt_ = 1;
  bool flagRefused_ = false;
  // What removed files held, by node, for the opens that still read them.
  std::map<uint64_t, std::string> removed_;
  bool newInodes_ = false;
  uint64_t inodes_ = 1000;
  bool writesLandWrong_ = false;
  bool noFlag_ = false;
  int refuseLink_ = 0;
  bool secondFolder_ = false;
  std::string swapAfterLink_;
  std::string swapNewName_;
  std::string swapAsSetAside_;
  std::string failAfterLink_;
  bool failNewName_ = false;
  // The name every look at fails, and its folder's node.
  std::string failing_;
  uint64_t failingFolder_ = 3;
  // Second names of photos (by the card's key), each to its file's node.
  std::map<std::string, uint64_t> links_;
  std::string swapData_;
  bool perName_ = false;
  bool ownNumbers_ = false;
  bool writable_ = false;
  bool stampLinks_ = false;
  bool refuseOntoFolder_ = false;
  bool keepsUntilOpened_ = false;
  // What the card last answered of each node, where it keeps that.
  std::map<uint64_t, fuse_attr> kept_;
  int refuseFolderRename_ = 0;
  bool emptyMoved_ = false;
  bool noRoomForFolders_ = false;
  int refuseMovedOpen_ = 0;
  bool holdOpening_ = false;
  // The request of the opening held back.
  std::optional<uint64_t> heldOpening_;
  int fd_ = -1;
  // Folders renamed since they were made, by node.
  std::set<uint64_t> moved_;
  // Folders by node: (parent's node, name).
  std::map<uint64_t, std::pair<uint64_t, std::string>> folders_;
  // Nodes of second names (per-name cards), each to its file's node; kept while the kernel may use them.
  std::map<uint64_t, uint64_t> aliases_;
  // The node of each second name, by the card's key (per-name cards).
  std::map<std::string, uint64_t> linkNodes_;
  uint64_t nextAlias_ = 1000000;
  // Times moved by links and writes, by node.
  std::map<uint64_t, int64_t> changed_;
  std::map<uint64_t, int64_t> modified_;
  uint64_t clock_ = 0;
  // What each handle that wrote holds, by handle.
  std::map<uint64_t, std::string> handles_;
};

// What takes the photos off the card at Card (its DCIM folder holds them) into Target, asked to remove
// them from the card once they arrived; what the user is told of the photos it left there.
using CardAction = std::function<std::string(const fs::path& card, const fs::path& target)>;

std::string CardImport(const fs::path& card, const fs::path& target) {
  const std::string dcim = vx::FindDcimFolder(card.string());
  std::string told;
  for (const vx::TCardCopyFile& r : vx::RunCardCopy(vx::platform::SearchFiles({dcim, {".jpg"}}, nullptr, {}),
                                                    DeletingImport(target), {})) {
    const std::string name = fs::path(r.Source).filename().string();
    told += r.Failed ? name + ": " + r.Reason + "\n" : "";
    told += r.DeleteFailed ? name + ": " + r.DeleteReason + "\n" : "";
  }
  return told;
}

// Every photo of the card dropped on a folder of another file system.
std::string MoveOffTheCard(const fs::path& card, const fs::path& target) {
  std::vector<fs::path> files;
  for (const std::string& f : vx::platform::SearchFiles({(card / "DCIM").string(), {".jpg"}}, nullptr, {})) {
    files.push_back(f);
  }
  std::sort(files.begin(), files.end());
  fs::create_directories(target);
  return MoveWithTheBrowser(files, target);
}

// The card's folder served as a camera by the camera library's Directory Browse driver.
std::string CameraDownload(const fs::path& card, const fs::path& target) {
  vxtest::LeakCheckPause pause;
  auto backend = vx::platform::MakeGphotoCameraBackend();
  std::string told;
  for (const vx::TCameraDownloadFile& r : vx::RunCameraDownload(
           *backend, {"Directory Browse", "disk:" + card.string()}, DeletingImport(target), {})) {
    const std::string name = fs::path(r.Item).filename().string();
    told += r.Failed ? name + ": " + r.Reason + "\n" : "";
    told += r.DeleteFailed ? name + ": " + r.DeleteReason + "\n" : "";
  }
  return told;
}

constexpr int kNoFuse = 3;

// Where this process may not serve a FUSE card (not root, no /dev/fuse), the test is skipped, saying so.
#define VX_NEEDS_FUSE()                                          \
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) { \
    GTEST_SKIP() << "needs root and /dev/fuse";                  \
  }
// Where the child could not mount its card (Status is kNoFuse), the same; else the child must have ended
// well.
#define VX_CARD_RAN(status)                                     \
  if ((status) == kNoFuse) {                                    \
    GTEST_SKIP() << "mounting a FUSE card is not allowed here"; \
  }                                                             \
  ASSERT_EQ((status), 0)

// A folder of the test's own: the card's mount point in it, and beside it the target and the report.
struct CardPlaces {
  TempDir Work;
  fs::path Mount = Work.Path() / "card";
  fs::path Target = Work.Path() / "target";
  fs::path Report = Work.Path() / "report.txt";
  CardPlaces() { fs::create_directories(Mount); }
};

// Serves Card at Mount in a child of its own, in a private mount namespace, runs Body there and writes
// what it gives to Report. The child's exit code: 0, or kNoFuse when no FUSE card could be mounted.
int OnFuseCard(const fs::path& mount, MisreadingCard& card, const fs::path& report,
               const std::function<std::string()>& body) {
  const pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(kNoFuse);
    }
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0";
    const unsigned long flags = MS_NOSUID | MS_NODEV | (card.IsReadOnly() ? MS_RDONLY : 0);
    if (fd < 0 || ::mount("vxcard", mount.c_str(), "fuse", flags, options.c_str()) != 0) {
      _exit(kNoFuse);
    }
    std::thread server([&] { card.Serve(fd); });
    const std::string out = body();
    umount2(mount.c_str(), MNT_DETACH);
    server.join();
    std::ofstream(report) << out;
    _exit(0);
  }
  int status = 0;
  if (vxtest::WaitChild(pid, &status) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// Told with "TARGET" where the target folder's path stands.
std::string WithTarget(std::string told, const fs::path& target) {
  if (const size_t at = told.find("TARGET"); at != std::string::npos) {
    told.replace(at, 6, target.string());
  }
  return told;
}

// What is left on Card and what is in Target, one line each.
std::string LeftAndArrived(MisreadingCard& card, const fs::path& target) {
  std::ostringstream out;
  out << "left:";
  for (const std::string& name : card.Left()) {
    out << " " << name;
  }
  out << "\nin the target:";
  for (const std::string& name : Tree(target)) {
    out << " " << name;
  }
  out << "\n";
  return out.str();
}

// Runs Action over Card at Mount (see OnFuseCard) and writes to Report what it told, then what was left on
// the card and what arrived in Target.
int TellOnFuseCard(const fs::path& mount, MisreadingCard& card, const fs::path& target,
                   const fs::path& report, const CardAction& action) {
  return OnFuseCard(mount, card, report, [&] {
    std::string told = action(mount, target);
    if (!told.empty() && told.back() != '\n') {
      told += "\n";
    }
    return "told: " + told + LeftAndArrived(card, target);
  });
}

// Mounts a card with Photos whose Misread one is read wrong as How says, runs Action twice and writes
// what each run told, left on the card and put in Target to Report. The child's exit code: 0, or
// kNoFuse when no FUSE card could be mounted.
int RunOnMisreadingCard(const fs::path& mount, const fs::path& target, const fs::path& report,
                        const std::map<std::string, std::string>& photos, const std::string& misread,
                        Misread how, const CardAction& action) {
  MisreadingCard card(photos, misread, how);
  return OnFuseCard(mount, card, report, [&] {
    std::ostringstream out;
    for (int run = 1; run <= 2; ++run) {
      out << "run " << run << "\ntold: " << action(mount, target) << "\n" << LeftAndArrived(card, target);
      if (run == 1) {
        out << "misread: " << (card.Misreads() > 0) << "\n";
      }
    }
    return out.str();
  });
}

TEST(MisreadingCard, PhotoReadWrongStaysOnTheCardAndIsToldWhateverTakesItOff) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "needs root and /dev/fuse; the read-hook stand-ins in ImportFailures.CardTable and "
                    "MoveThread.CardThatMisreadsOnceKeepsThePhotoAndTellsWhy ran instead";
  }
  std::map<std::string, std::string> photos;
  for (int i = 1; i <= 3; ++i) {
    photos["IMG_000" + std::to_string(i) + ".JPG"] = Noise(200000 + 1000 * i, 70 + i);
  }
  const std::string copyDiffers =
      "IMG_0002.JPG: the copy did not read back as the photo on the card and was removed\n";
  const std::string moveDiffers =
      "1 photo was not moved; it stays where it was.\n"
      "IMG_0002.JPG: the copy did not read back as the original and was removed.";
  const std::string downloadDiffers =
      "IMG_0002.JPG: the download did not match a second read from the camera and was removed\n";
  struct Case {
    const char* Action;
    CardAction Run;
    std::string Told;
  };
  const Case actions[] = {
      {"card import", CardImport, copyDiffers},
      {"move", MoveOffTheCard, moveDiffers},
      {"camera download", CameraDownload, downloadDiffers},
  };
  for (Misread how : {Misread::FirstReadOfAPage, Misread::FirstOpenOfTheFile}) {
    for (const Case& c : actions) {
      SCOPED_TRACE(std::string(c.Action) + (how == Misread::FirstReadOfAPage
                                                ? ", first read of a page"
                                                : ", every read of the first open"));
      const CardPlaces places;
      const fs::path &mount = places.Mount, &target = places.Target, &report = places.Report;
      const int status = RunOnMisreadingCard(mount, target, report, photos, "IMG_0002.JPG", how, c.Run);
      if (status == kNoFuse) {
        GTEST_SKIP() << "mounting a FUSE card is not allowed here; the read-hook stand-ins ran instead";
      }
      ASSERT_EQ(status, 0);
      std::ifstream in(report);
      const std::string findings((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(findings, "run 1\ntold: " + c.Told +
                              "\nleft: IMG_0002.JPG\n"
                              "in the target: IMG_0001.JPG IMG_0003.JPG\n"
                              "misread: 1\n"
                              "run 2\ntold: \nleft:\n"
                              "in the target: IMG_0001.JPG IMG_0002.JPG IMG_0003.JPG\n");
      // Every photo that left the card arrived whole.
      for (const auto& [name, data] : photos) {
        EXPECT_TRUE(ReadFile(target / name) == data) << name;
      }
    }
  }
  std::cout << "[          ] ran over a FUSE card mounted in a private namespace\n";
}

// A card whose server gives a photo a new inode number on every answer: no photo can be known to be the
// one copied, so none leaves the card, and each is told as changed (or not identified) while it was copied,
// not as a copy that read back wrong. The camera download keeps its copies (its check is a second read)
// and deletes nothing.
TEST(MisreadingCard, NewInodeOnEveryAnswerKeepsEveryPhotoAndSaysWhy) {
  VX_NEEDS_FUSE();
  const std::map<std::string, std::string> photos = {{"IMG_0001.JPG", Noise(150000, 81)},
                                                     {"IMG_0002.JPG", Noise(160000, 82)}};
  auto each = [](const std::string& why, const char* end) {
    return "IMG_0001.JPG: " + why + end + "IMG_0002.JPG: " + why + end;
  };
  struct Case {
    const char* Action;
    CardAction Run;
    std::string Told;
    std::string Arrived;
  };
  const Case cases[] = {
      {"card import", CardImport,
       each(
           "the photo changed on the card (or could not be identified) while it was copied, and the copy was "
           "removed",
           "\n"),
       ""},
      {"move", MoveOffTheCard,
       "2 photos were not moved; they stay where they were.\n" +
           each("it changed (or could not be identified) while it was copied, and the copy was removed",
                ".\n"),
       ""},
      {"camera download", CameraDownload,
       each("it changed on the camera (or could not be identified) while it was downloaded", "\n"),
       " IMG_0001.JPG IMG_0002.JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Action);
    const CardPlaces places;
    const fs::path &mount = places.Mount, &target = places.Target, &report = places.Report;
    MisreadingCard card(photos, "", Misread::FirstOpenOfTheFile);
    card.NewInodeEveryAnswer();
    const int status = TellOnFuseCard(mount, card, target, report, c.Run);
    VX_CARD_RAN(status);
    EXPECT_EQ(ReadFile(report),
              "told: " + c.Told + "left: IMG_0001.JPG IMG_0002.JPG\nin the target:" + c.Arrived + "\n");
  }
}

// A photo moved onto a card that keeps, per handle, what was written through it, while what reached the
// card has one byte wrong: the check reads the copy through an open of its own and sees the card's bytes,
// so the copy never takes the photo's name and the photo stays where it was. Read back through the handle
// that wrote it, the copy would have looked whole.
TEST(MisreadingCard, CopyThatReachedTheCardWrongIsCaughtThoughItsWritingHandleReadsRight) {
  VX_NEEDS_FUSE();
  TempDir work;
  const fs::path mount = work.Path() / "card";
  const fs::path photo = work.Path() / "photos" / "IMG_0009.JPG";
  const fs::path report = work.Path() / "report.txt";
  const std::string data = Noise(300000, 90);
  fs::create_directories(mount);
  Spit(photo, data);
  MisreadingCard card({{"IMG_0001.JPG", Noise(1000, 91)}}, "", Misread::FirstOpenOfTheFile);
  card.WritesLandWrong();
  const int status = OnFuseCard(mount, card, report, [&] {
    const std::string told = MoveWithTheBrowser({photo}, mount / "DCIM" / "100X");
    return "told: " + told + "\nwritten wrong: " + std::to_string(card.Misreads() > 0) + "\n" +
           LeftAndArrived(card, work.Path() / "none");
  });
  VX_CARD_RAN(status);
  EXPECT_EQ(ReadFile(report),
            "told: 1 photo was not moved; it stays where it was.\n"
            "IMG_0009.JPG: the copy did not read back as the original and was removed.\n"
            "written wrong: 1\nleft: IMG_0001.JPG\nin the target:\n");
  EXPECT_TRUE(ReadFile(photo) == data);
}

// A card that lets its photos be renamed but not removed: each photo is back under its own name on the
// card, its whole copy stays in the target, and the user is told it was copied but not removed, with the
// card's reason, whatever took it off the card.
TEST(MisreadingCard, PhotosTheCardWillNotRemoveStayUnderTheirNamesAndAreToldAsCopies) {
  VX_NEEDS_FUSE();
  const std::map<std::string, std::string> photos = {{"IMG_0001.JPG", Noise(150000, 71)},
                                                     {"IMG_0002.JPG", Noise(160000, 72)}};
  const std::string each = "IMG_0001.JPG: Permission denied\nIMG_0002.JPG: Permission denied\n";
  struct Case {
    const char* Action;
    CardAction Run;
  };
  const Case cases[] = {
      {"card import", CardImport}, {"move", MoveOffTheCard}, {"camera download", CameraDownload}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Action);
    const CardPlaces places;
    const fs::path &mount = places.Mount, &target = places.Target, &report = places.Report;
    MisreadingCard card(photos, "", Misread::FirstOpenOfTheFile);
    card.RefuseUnlink();
    const int status = TellOnFuseCard(mount, card, target, report, c.Run);
    VX_CARD_RAN(status);
    const std::string told = std::string(c.Action) == "move"
                                 ? "2 photos were copied to \"" + target.string() +
                                       "\" but could not be removed from their folder; the copies stay.\n"
                                       "IMG_0001.JPG: Permission denied.\nIMG_0002.JPG: Permission denied.\n"
                                 : each;
    EXPECT_EQ(ReadFile(report), "told: " + told +
                                    "left: IMG_0001.JPG IMG_0002.JPG\n"
                                    "in the target: IMG_0001.JPG IMG_0002.JPG\n");
    for (const auto& [name, data] : photos) {
      EXPECT_TRUE(ReadFile(target / name) == data) << name;
    }
  }
}

// Mounts a card with Photos that is pulled, as How says, at the PullAt-th open of a photo, and imports it
// through the card copy thread, deleting after import. Writes to Report what the user was told, and what
// was left on the card and put in Target. The child's exit code as OnFuseCard's.
int RunOnPulledCard(const fs::path& mount, const fs::path& target, const fs::path& report,
                    const std::map<std::string, std::string>& photos, int pullAt, Pull how) {
  MisreadingCard card(photos, "", Misread::FirstReadOfAPage);
  card.PullAtOpen(pullAt, how, mount.string());
  return OnFuseCard(mount, card, report, [&] {
    const vx::TCardPlace place(mount.string());
    const std::vector<std::string> files =
        vx::platform::SearchFiles({vx::FindDcimFolder(mount.string()), {".jpg"}}, nullptr, {});
    vx::platform::InlineDispatcher gui;
    vx::TProgressProtocol progress;
    const uint64_t id = progress.Start("Searching files", vx::ptFlashCopy);
    std::string told;
    {
      vx::TCopyThread copy(gui, progress, id, DeletingImport(target), {}, {}, {});
      copy.Start(files, place);
      copy.Join();
      told = vx::ImportOutcomeMessage(copy.Results(),
                                      {vx::dtFlash, "VXCARD (" + mount.string() + ")", copy.CardGone()});
    }
    std::ostringstream out;
    out << told << "\nleft:";
    for (const std::string& name : card.Left()) {
      out << " " << name;
    }
    out << "\nin the target:";
    for (const std::string& name : Tree(target)) {
      out << " " << name;
    }
    return out.str();
  });
}

// A card pulled after three photos came off it, however the system shows that: each photo left on it is
// named (fifteen, then how many more), and that the card was removed is said once, in place of what each
// of them met.
TEST(PulledCard, EachPhotoLeftIsNamedAndTheRemovalToldOnce) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "needs root and /dev/fuse; ImportFailures.CardTable takes a card folder away instead";
  }
  std::map<std::string, std::string> photos;
  for (int i = 1; i <= 20; ++i) {
    char name[32];
    snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    photos[name] = Noise(60000 + 1000 * i, 90 + i);
  }
  for (const Pull how : {Pull::Unmounted, Pull::Unanswered}) {
    SCOPED_TRACE(how == Pull::Unmounted ? "unmounted" : "no longer answering");
    const CardPlaces places;
    const fs::path &mount = places.Mount, &target = places.Target, &report = places.Report;
    // Each photo is opened four times: copied, read back, held as it leaves the card, and looked at once it
    // is set aside.
    const int status = RunOnPulledCard(mount, target, report, photos, 13, how);
    if (status == kNoFuse) {
      GTEST_SKIP() << "mounting a FUSE card is not allowed here; ImportFailures.CardTable ran instead";
    }
    ASSERT_EQ(status, 0);
    std::ifstream in(report);
    const std::string findings((std::istreambuf_iterator<char>(in)), {});
    std::string named;
    for (int i = 4; i <= 18; ++i) {
      char name[32];
      snprintf(name, sizeof name, "\nIMG_%04d.JPG", i);
      named += name;
    }
    EXPECT_EQ(findings,
              "The card \"VXCARD (" + mount.string() + ")\" was removed.\n\n" +
                  "17 photos were not imported. They stay on the card." + named + "\nand 2 more.\n" +
                  "left: IMG_0004.JPG IMG_0005.JPG IMG_0006.JPG IMG_0007.JPG IMG_0008.JPG IMG_0009.JPG "
                  "IMG_0010.JPG IMG_0011.JPG IMG_0012.JPG IMG_0013.JPG IMG_0014.JPG IMG_0015.JPG "
                  "IMG_0016.JPG IMG_0017.JPG IMG_0018.JPG IMG_0019.JPG IMG_0020.JPG\n"
                  "in the target: IMG_0001.JPG IMG_0002.JPG IMG_0003.JPG");
    for (const std::string name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) {
      EXPECT_TRUE(ReadFile(target / name) == photos.at(name)) << name;
    }
  }
  std::cout << "[          ] ran over a FUSE card mounted in a private namespace\n";
}

// Cards that take a rename badly, and what comes of the photos whose copies checked equal, whatever takes
// them off the card:
// - one that removes photos but renames none (some camera and phone file systems), answering a rename with
//   "Read-only file system" though it is writable: each leaves by its name once that is seen to hold it;
// - the same without file locks: no photo can be held while its name is checked, so each stays, and the
//   card is said not to allow the safe removal;
// - one mounted read-only, with or without locks: each stays, for that reason;
// - one that renames but refuses the hidden name as too long (a file system with short names): each stays
//   and says so, for a name checked and then removed could be another file's by then;
// - one of an older protocol without the no-replace rename, where a file of the user's turns up under the
//   hidden name a photo is to be set aside to, just as the flag is refused: the look before the rename
//   keeps that file, the photo stays under its name and says why, the other photo leaves as usual.
TEST(MisreadingCard, CardsThatTakeARenameBadlyGiveUpOnlyWhatTheyCanSafely) {
  VX_NEEDS_FUSE();
  const std::map<std::string, std::string> photos = {{"IMG_0001.JPG", Noise(150000, 61)},
                                                     {"IMG_0002.JPG", Noise(160000, 62)}};
  enum class CardKind {
    RenamesNothing,
    RenamesNothingNoLocks,
    ReadOnly,
    ReadOnlyNoLocks,
    NameTooLong,
    OldProtocol
  };
  struct Kind {
    CardKind Kind;
    const char* Name;
    // Why each photo stays, as the card import says it ("card" is "camera" for the camera, and the move
    // says "its folder"); empty when both leave.
    std::string Why;
  };
  const Kind kinds[] = {
      {CardKind::RenamesNothing, "renames nothing", ""},
      {CardKind::RenamesNothingNoLocks, "renames nothing, no locks",
       "the card does not allow its safe removal"},
      {CardKind::ReadOnly, "read-only", "Read-only file system"},
      {CardKind::ReadOnlyNoLocks, "read-only, no locks", "Read-only file system"},
      {CardKind::NameTooLong, "hidden name refused as too long", "File name too long"},
      {CardKind::OldProtocol, "older protocol", "another file already had the hidden name it is removed by"},
  };
  struct Action {
    const char* Name;
    CardAction Run;
  };
  const Action actions[] = {
      {"card import", CardImport}, {"move", MoveOffTheCard}, {"camera download", CameraDownload}};
  for (const Kind& kind : kinds) {
    for (const Action& a : actions) {
      SCOPED_TRACE(std::string(a.Name) + ", " + kind.Name);
      const CardPlaces places;
      const fs::path &mount = places.Mount, &target = places.Target, &report = places.Report;
      MisreadingCard card(photos, "", Misread::FirstOpenOfTheFile);
      switch (kind.Kind) {
        case CardKind::RenamesNothingNoLocks:
          card.RefuseLocks();
          [[fallthrough]];
        case CardKind::RenamesNothing:
          card.RefuseRename(EROFS);
          break;
        case CardKind::ReadOnlyNoLocks:
          card.RefuseLocks();
          [[fallthrough]];
        case CardKind::ReadOnly:
          card.ReadOnly();
          break;
        case CardKind::NameTooLong:
          card.RefuseRename(ENAMETOOLONG);
          break;
        case CardKind::OldProtocol:
          card.OldProtocol("the user's own");
          break;
      }
      const int status =
          TellOnFuseCard(mount, card, target, report, [&](const fs::path& m, const fs::path& t) {
            std::string said = a.Run(m, t);
            if (!said.empty() && said.back() != '\n') {
              said += "\n";
            }
            if (!card.Appeared().empty()) {
              said += "the user's file holds: " + ReadFile(m / "DCIM" / "100X" / card.Appeared()) + "\n";
            }
            return said;
          });
      VX_CARD_RAN(status);
      const bool move = std::string(a.Name) == "move";
      std::string why = kind.Why;
      if (kind.Kind == CardKind::RenamesNothingNoLocks) {
        why = move                                       ? "its folder does not allow its safe removal"
              : std::string(a.Name) == "camera download" ? "the camera does not allow its safe removal"
                                                         : why;
      }
      // The older protocol's card loses the flag once; the photo that met the user's file stays.
      const std::vector<std::string> staying = why.empty() ? std::vector<std::string>{}
                                               : kind.Kind == CardKind::OldProtocol
                                                   ? std::vector<std::string>{"IMG_0001.JPG"}
                                                   : std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"};
      std::string told;
      std::string left;
      // The file of the user's took the hidden name the first photo was to leave by.
      const std::string appeared = vx::platform::SetAsideName("IMG_0001.JPG");
      if (kind.Kind == CardKind::OldProtocol) {
        left += " " + appeared;
      }
      for (const std::string& name : staying) {
        told += name + ": " + why + (move ? ".\n" : "\n");
        left += " " + name;
      }
      if (move && !staying.empty()) {
        told =
            (staying.size() == 1 ? "1 photo was copied to \"" + target.string() +
                                       "\" but could not be removed from its folder; the copy stays.\n"
                                 : "2 photos were copied to \"" + target.string() +
                                       "\" but could not be removed from their folder; the copies stay.\n") +
            told;
      }
      if (kind.Kind == CardKind::OldProtocol) {
        told += "the user's file holds: the user's own\n";
      }
      EXPECT_EQ(ReadFile(report),
                "told: " + told + "left:" + left + "\nin the target: IMG_0001.JPG IMG_0002.JPG\n");
      for (const auto& [name, data] : photos) {
        EXPECT_TRUE(ReadFile(target / name) == data) << name;
      }
    }
  }
}

// On a card that renames nothing a photo goes by its name, which is looked at right before it goes: a file
// another program put under that name meanwhile is not the photo copied, so it stays and the user is told;
// the other photo leaves. On a card that numbers each name, the other file keeps the name's number and only
// its size and time tell it from the photo: it is told as the photo changed.
TEST(MisreadingCard, RemovalByNameLeavesAFileThatTookThePhotosNameAtTheCheck) {
  VX_NEEDS_FUSE();
  const std::map<std::string, std::string> photos = {{"IMG_0001.JPG", Noise(150000, 51)},
                                                     {"IMG_0002.JPG", Noise(160000, 52)}};
  struct Action {
    const char* Name;
    CardAction Run;
    std::string Taken;
    std::string Changed;
  };
  const std::string taken = "another file took its name on the card while it was copied, and was left there";
  const Action actions[] = {
      {"card import", CardImport, "IMG_0001.JPG: " + taken + "\n",
       "IMG_0001.JPG: it changed on the card after it was copied\n"},
      {"move", MoveOffTheCard,
       "1 photo was copied to \"TARGET\" but could not be removed from its folder; the copy stays.\n"
       "IMG_0001.JPG: another file took its name in its folder while it was copied, and was left there.\n",
       "1 photo was copied to \"TARGET\" but could not be removed from its folder; the copy stays.\n"
       "IMG_0001.JPG: it changed after it was copied.\n"},
      {"camera download", CameraDownload,
       "IMG_0001.JPG: another file took its name on the camera since it was downloaded, and was left "
       "there\n",
       "IMG_0001.JPG: it changed on the camera after it was copied\n"},
  };
  for (const bool ownNumbers : {false, true}) {
    for (const Action& a : actions) {
      SCOPED_TRACE(std::string(a.Name) + (ownNumbers ? ", each name its own number" : ""));
      const CardPlaces places;
      MisreadingCard card(photos, "", Misread::FirstOpenOfTheFile);
      card.RefuseRename(EROFS);
      if (ownNumbers) {
        card.OwnNumberPerName();
      }
      const int status = TellOnFuseCard(
          places.Mount, card, places.Target, places.Report, [&](const fs::path& m, const fs::path& t) {
            vxtest::RemovalHook hook(
                [&](vx::platform::TRemovalStep step, const fs::path& path, const fs::path&) {
                  if (step == vx::platform::TRemovalStep::ByName && path.filename() == "IMG_0001.JPG") {
                    card.Swap("IMG_0001.JPG", "another program's");
                  }
                });
            std::string said = a.Run(m, t);
            if (!said.empty() && said.back() != '\n') {
              said += "\n";
            }
            return said + "the name holds: " + ReadFile(m / "DCIM" / "100X" / "IMG_0001.JPG") + "\n";
          });
      VX_CARD_RAN(status);
      const std::string told = WithTarget(ownNumbers ? a.Changed : a.Taken, places.Target);
      EXPECT_EQ(ReadFile(places.Report),
                "told: " + told +
                    "the name holds: another program's\n"
                    "left: IMG_0001.JPG\nin the target: IMG_0001.JPG IMG_0002.JPG\n");
    }
  }
}

// On a card that numbers each name, a file of the photo's very size that another program renames over the
// photo's name just as it is set aside for its removal keeps the name's number: only its time tells it from
// the photo. It stays, told as the photo changed, whatever takes the photo off the card; so too on a card
// that answers from what it kept until a file is opened again (as sshfs does).
TEST(MisreadingCard, FileOfThePhotosSizeRenamedOverItAsItIsSetAsideStays) {
  VX_NEEDS_FUSE();
  const std::string photo = Noise(150000, 53);
  std::string other = "another program's";
  other.resize(photo.size(), '.');
  struct Action {
    const char* Name;
    CardAction Run;
    std::string Told;
  };
  const Action actions[] = {
      {"card import", CardImport, "IMG_0001.JPG: it changed on the card after it was copied\n"},
      {"move", MoveOffTheCard,
       "1 photo was copied to \"TARGET\" but could not be removed from its folder; the copy stays.\n"
       "IMG_0001.JPG: it changed after it was copied.\n"},
      {"camera download", CameraDownload, "IMG_0001.JPG: it changed on the camera after it was copied\n"},
  };
  for (const bool kept : {false, true}) {
    for (const Action& a : actions) {
      SCOPED_TRACE(std::string(a.Name) + (kept ? ", what the card tells kept until a file is opened" : ""));
      const CardPlaces places;
      MisreadingCard card({{"IMG_0001.JPG", photo}, {"IMG_0002.JPG", Noise(160000, 54)}}, "",
                          Misread::FirstOpenOfTheFile);
      card.OwnNumberPerName();
      if (kept) {
        card.KeepsAttributesUntilOpened();
      }
      card.SwapAsSetAside("IMG_0001.JPG", other);
      const int status = TellOnFuseCard(
          places.Mount, card, places.Target, places.Report, [&](const fs::path& m, const fs::path& t) {
            std::string said = a.Run(m, t);
            if (!said.empty() && said.back() != '\n') {
              said += "\n";
            }
            const std::string held = ReadFile(m / "DCIM" / "100X" / "IMG_0001.JPG");
            return said + "the name holds: " + (held == other ? "another program's" : held) + "\n";
          });
      VX_CARD_RAN(status);
      EXPECT_EQ(ReadFile(places.Report),
                "told: " + WithTarget(a.Told, places.Target) +
                    "the name holds: another program's\n"
                    "left: IMG_0001.JPG\nin the target: IMG_0001.JPG IMG_0002.JPG\n");
      EXPECT_TRUE(ReadFile(places.Target / "IMG_0001.JPG") == photo);
    }
  }
}

// A photo something else removes from the card while the import copies it is told as no longer on the
// card: this card fails the status of an open file once its name is gone, as some FUSE file systems do, and
// the copy looks at the name again before it says the photo stays.
TEST(MisreadingCard, PhotoRemovedWhileItIsCopiedIsToldGone) {
  VX_NEEDS_FUSE();
  const CardPlaces places;
  MisreadingCard card({{"IMG_0001.JPG", Noise(150000, 41)}, {"IMG_0002.JPG", Noise(160000, 42)}}, "",
                      Misread::FirstOpenOfTheFile);
  const int status = OnFuseCard(places.Mount, card, places.Report, [&] {
    const fs::path gone = places.Mount / "DCIM" / "100X" / "IMG_0002.JPG";
    vxtest::ReadHook hook([&](const fs::path& file, uint64_t offset, char*, size_t) {
      if (file == gone && offset == 0) {
        unlink(gone.c_str());
      }
    });
    const std::vector<vx::TCardCopyFile> results =
        vx::RunCardCopy(vx::platform::SearchFiles({(places.Mount / "DCIM").string(), {".jpg"}}, nullptr, {}),
                        DeletingImport(places.Target), {});
    return vx::ImportOutcomeMessage(results, {vx::dtFlash, "VXCARD", false}) + "\n" +
           LeftAndArrived(card, places.Target);
  });
  VX_CARD_RAN(status);
  EXPECT_EQ(ReadFile(places.Report),
            "1 photo was not imported: it was no longer on the card.\nIMG_0002.JPG\n"
            "left:\nin the target: IMG_0001.JPG\n");
}

// What a stopped removal left under a hidden name on a card comes back under its own name without ever
// replacing a file: on a card without the no-replace rename but with links, a file another program writes
// under the name just after it was seen free is kept, and the photo comes back beside it; on a card
// mounted read-only nothing can come back, and the user is told the photo stays under its hidden name.
TEST(MisreadingCard, SweepPutsBackWithoutReplacingAndTellsWhatCannotComeBack) {
  VX_NEEDS_FUSE();
  const std::string photo = Noise(150000, 31);
  const std::string aside = vx::platform::SetAsideName("IMG_0001.JPG");
  struct Case {
    const char* Name;
    std::function<void(MisreadingCard&)> Make;
    std::string Told;
    std::string Left;
  };
  const Case cases[] = {
      {"no rename flag, links, the name taken right after the look",
       [](MisreadingCard& card) {
         card.NoRenameFlagButLinks();
         card.AppearAfterTheLook("IMG_0001.JPG", "the user's own");
       },
       "1 file that a stopped move or import had set aside in a photo's folder is back in it.\n"
       "IMG_0001.JPG: its name was taken, so it was given the name \"IMG_0001 (2).JPG\".\n"
       "IMG_0001 (2).JPG holds the photo; IMG_0001.JPG holds the user's own\n",
       "IMG_0001 (2).JPG IMG_0001.JPG IMG_0002.JPG"},
      {"read-only", [](MisreadingCard& card) { card.ReadOnly(); },
       "1 file that a stopped move or import had set aside in a photo's folder could not be put back; it "
       "stays "
       "there under a hidden name.\n"
       "IMG_0001.JPG: Read-only file system; its hidden name is \"" +
           aside + "\".\n",
       aside + " IMG_0002.JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const CardPlaces places;
    MisreadingCard card({{aside, photo}, {"IMG_0002.JPG", Noise(1000, 32)}}, "", Misread::FirstOpenOfTheFile);
    c.Make(card);
    const int status = OnFuseCard(places.Mount, card, places.Report, [&] {
      const fs::path folder = places.Mount / "DCIM" / "100X";
      std::string told = vx::FoundSetAsideMessage(vx::platform::SweepSetAsides(folder)) + "\n";
      if (fs::exists(folder / "IMG_0001 (2).JPG")) {
        told += std::string("IMG_0001 (2).JPG holds ") +
                (ReadFile(folder / "IMG_0001 (2).JPG") == photo ? "the photo" : "something else") +
                "; IMG_0001.JPG holds " + ReadFile(folder / "IMG_0001.JPG") + "\n";
      }
      std::string left;
      for (const std::string& name : card.Left()) {
        left += (left.empty() ? "" : " ") + name;
      }
      return told + "left: " + left;
    });
    VX_CARD_RAN(status);
    EXPECT_EQ(ReadFile(places.Report), c.Told + "left: " + c.Left);
  }
}

// A photo the card will not remove once it lies under its hidden name goes back under its own name; where a
// file took that name meanwhile, it comes back beside it, and the user is told the name it is under now.
TEST(MisreadingCard, PhotoTheCardWillNotRemoveIsToldUnderTheNameItIsLeftUnder) {
  VX_NEEDS_FUSE();
  const std::string photo = Noise(150000, 33);
  const std::string kept = "Permission denied, and it was left under the name \"IMG_0001 (2).JPG\"";
  struct Action {
    const char* Name;
    CardAction Run;
    std::string Told;
  };
  const Action actions[] = {
      {"card import", CardImport, "IMG_0001.JPG: " + kept + "\n"},
      {"move", MoveOffTheCard,
       "1 photo was copied to \"TARGET\" but could not be removed from its folder; the copy stays.\n"
       "IMG_0001.JPG: " +
           kept + ".\n"},
      {"camera download", CameraDownload, "IMG_0001.JPG: " + kept + "\n"},
  };
  for (const Action& a : actions) {
    SCOPED_TRACE(a.Name);
    const CardPlaces places;
    MisreadingCard card({{"IMG_0001.JPG", photo}}, "", Misread::FirstOpenOfTheFile);
    card.RefuseUnlink();
    const int status = TellOnFuseCard(
        places.Mount, card, places.Target, places.Report, [&](const fs::path& m, const fs::path& t) {
          vxtest::RemovalHook hook([&](vx::platform::TRemovalStep step, const fs::path&, const fs::path&) {
            if (step == vx::platform::TRemovalStep::SetAside) {
              card.Swap("IMG_0001.JPG", "another program's");
            }
          });
          return a.Run(m, t);
        });
    VX_CARD_RAN(status);
    const std::string told = WithTarget(a.Told, places.Target);
    EXPECT_EQ(ReadFile(places.Report),
              "told: " + told + "left: IMG_0001 (2).JPG IMG_0001.JPG\nin the target: IMG_0001.JPG\n");
    EXPECT_TRUE(ReadFile(places.Target / "IMG_0001.JPG") == photo);
  }
}

// The card's folder served as a camera, downloaded keeping the pictures on it.
std::string CameraDownloadKeeping(const fs::path& card, const fs::path& target) {
  vxtest::LeakCheckPause pause;
  auto backend = vx::platform::MakeGphotoCameraBackend();
  vx::TDeviceOptions keeping = DeletingImport(target);
  keeping.DeleteAfterImport = false;
  std::vector<vx::platform::TSetAsideFound> found;
  const std::vector<vx::TCameraDownloadFile> results =
      vx::RunCameraDownload(*backend, {"Directory Browse", "disk:" + card.string()}, keeping, {}, &found);
  return vx::ImportOutcomeMessage(results, {vx::dtCamera, "Directory Browse", false}, found);
}

// An import with delete killed (in a child of the card's process, so the card lives on) while Photo lies
// under its hidden name. The child's exit status.
int KillWhileAside(const fs::path& photo, const fs::path& target) {
  const pid_t child = fork();
  if (child == 0) {
    vxtest::RemovalHook hook([](vx::platform::TRemovalStep step, const fs::path&, const fs::path&) {
      if (step == vx::platform::TRemovalStep::SetAside) {
        raise(SIGKILL);
      }
    });
    vx::RunCardCopy({photo.string()}, DeletingImport(target), {});
    _exit(0);
  }
  int status = 0;
  vxtest::WaitChild(child, &status);
  return status;
}

// Cards whose file systems rename but answer every link with an error (EROFS among them, as a FUSE binding
// answers a link it does not implement) and refuse the no-replace rename: an import killed while the photo
// lies aside leaves it under its hidden name, and the next import, move or camera download puts it back
// under its own name, whole, and tells it; the card is never told as read-only. A card mounted read-only
// keeps what it holds under the hidden name and says "Read-only file system".
TEST(MisreadingCard, WhatWasSetAsideComesBackOnCardsThatAnswerLinksWithAnyError) {
  VX_NEEDS_FUSE();
  const std::string photo = Noise(150000, 21);
  const std::string aside = vx::platform::SetAsideName("IMG_0001.JPG");
  const std::string back =
      "1 file that a stopped move or import had set aside in a photo's folder is back in it.\nIMG_0001.JPG";
  // The import and the camera download then take it as any other photo.
  const std::string backAndImported =
      "1 file that a stopped move or import had set aside in a photo's folder came back and was then "
      "imported.\nIMG_0001.JPG: imported as \"IMG_0001.JPG\".";
  const std::string stays =
      "1 file that a stopped move or import had set aside in a photo's folder could not be put back; it "
      "stays "
      "there under a hidden name.\nIMG_0001.JPG: Read-only file system; its hidden name is \"" +
      aside + "\".";
  struct Action {
    const char* Name;
    CardAction Run;
  };
  const Action actions[] = {
      {"import", [](const fs::path& card,
                    const fs::path& target) { return SearchAndImportKeeping(card, target, "VXCARD"); }},
      {"move of the other photo",
       [](const fs::path& card, const fs::path& target) {
         fs::create_directories(target);
         return MoveWithTheBrowser({card / "DCIM" / "100X" / "IMG_0002.JPG"}, target);
       }},
      {"camera download", CameraDownloadKeeping},
  };
  struct Card {
    const char* Name;
    int LinkError;  // 0: mounted read-only, the photo already aside
  };
  const Card cards[] = {{"links answered EROFS", EROFS},
                        {"links answered EPERM", EPERM},
                        {"links answered ENOSYS", ENOSYS},
                        {"read-only", 0}};
  for (const Card& c : cards) {
    for (const Action& a : actions) {
      SCOPED_TRACE(std::string(c.Name) + ", then " + a.Name);
      const CardPlaces places;
      const bool readOnly = c.LinkError == 0;
      MisreadingCard card({{readOnly ? aside : "IMG_0001.JPG", photo}, {"IMG_0002.JPG", Noise(1000, 22)}}, "",
                          Misread::FirstOpenOfTheFile);
      if (readOnly) {
        card.ReadOnly();
      } else {
        card.RefuseLinks(c.LinkError);
      }
      const fs::path first = places.Work.Path() / "first";
      const int status = OnFuseCard(places.Mount, card, places.Report, [&] {
        const fs::path folder = places.Mount / "DCIM" / "100X";
        std::string report;
        if (!readOnly) {
          const int killed = KillWhileAside(folder / "IMG_0001.JPG", first);
          report += WIFSIGNALED(killed) ? "killed aside: " : "not killed: ";
          report += fs::exists(folder / aside) ? "hidden\n" : "not hidden\n";
        }
        report += "told: " + a.Run(places.Mount, places.Target) + "\n";
        report += "under its name: " +
                  std::string(!fs::exists(folder / "IMG_0001.JPG")         ? "nothing"
                              : ReadFile(folder / "IMG_0001.JPG") == photo ? "the photo"
                                                                           : "something else") +
                  "\n";
        return report + LeftAndArrived(card, places.Target);
      });
      VX_CARD_RAN(status);
      const bool move = std::string(a.Name) != "import" && std::string(a.Name) != "camera download";
      const std::string arrived = move ? "IMG_0002.JPG" : "IMG_0001.JPG IMG_0002.JPG";
      // On the read-only card the other photo's copy arrives, and the move cannot take it off the card.
      const std::string copyStays = "1 photo was copied to \"" + places.Target.string() +
                                    "\" but could not be removed from its folder; the copy stays.\n"
                                    "IMG_0002.JPG: Read-only file system.\n\n";
      const std::string expected =
          readOnly
              ? "told: " + (move ? copyStays : "") + stays + "\nunder its name: nothing\nleft: " + aside +
                    " IMG_0002.JPG\nin the target: IMG_0002.JPG\n"
              : "killed aside: hidden\ntold: " + (move ? back : backAndImported) +
                    "\nunder its name: the photo\nleft: IMG_0001.JPG" + (move ? "" : " IMG_0002.JPG") +
                    "\nin the target: " + arrived + "\n";
      EXPECT_EQ(ReadFile(places.Report), expected);
      if (!readOnly && !move) {
        EXPECT_TRUE(ReadFile(places.Target / "IMG_0001.JPG") == photo);
      }
    }
  }
}

// A move within one card that has links but no rename that never replaces: the photo gets its second name
// in the target folder, and its own name goes only while it is shown to hold the file now at the target. So
// it does on cards that give each name its own inode number (sshfs, many FUSE card drivers) and on cards
// whose old name shows the change time the link moved only late, and, read back, on cards that show the two
// names as two files. A file another program renames over the photo's name (right after the link, just
// before the photo is set aside, or, on a card that numbers each name, just as it is) stays, and the photo
// is told as moved; a photo whose own name the card will not remove stays where it was too, and is told as
// in both folders. Written again meanwhile, it leaves where one number shows one file; where each name has
// its own, nothing tells it from another file of its size and time, and it is kept under both names. Where
// the new name does not read back as the photo, it goes again only while it shows the photo as it was before
// the link, so a file another program renames over it right after the link stays, and the photo stays where
// it was. Where the link took a file that had taken the photo's name before it, our second name of that file
// goes, told with what became of it. Where the photo's old name is removed right after the link, the photo
// is at the target alone. A card that fails to answer for either name after the link keeps the photo told as
// in both folders.
TEST(MisreadingCard, MoveWithinACardWithoutTheFlagRemovesThePhotosNameOnlyChecked) {
  VX_NEEDS_FUSE();
  const std::string photo = Noise(150000, 23);
  // The card's numberings, as bits of a case's Where.
  enum : unsigned { kOne = 1, kOwn = 2, kLate = 4, kReadBack = 8, kAll = 15 };
  // What another program does right before the photo's old name is set aside for its removal.
  enum class Meanwhile { Nothing, Rewrite, RenameOver };
  // What another program does at a step of the link, through the mount, to the photo's old name From and its
  // new name To.
  using AtLink = std::function<void(vx::platform::TLinkStep step, const fs::path& from, const fs::path& to)>;
  // Another program's file, of another size, renamed over Name.
  auto renameOver = [](const fs::path& name) {
    const fs::path other = name.parent_path().parent_path() / "100X" / "OTHER.JPG";
    std::ofstream(other) << "another program's";
    fs::rename(other, name);
  };
  // Another program's file of the photo's very size.
  std::string ofItsSize = "another program's";
  ofItsSize.resize(photo.size(), '.');
  // Another program acting at a step of the link: right after it, or just before it.
  auto at = [](vx::platform::TLinkStep when,
               std::function<void(const fs::path& from, const fs::path& to)> act) {
    return AtLink([when, act](vx::platform::TLinkStep step, const fs::path& from, const fs::path& to) {
      if (step == when) {
        act(from, to);
      }
    });
  };
  auto afterLink = [&](std::function<void(const fs::path& from, const fs::path& to)> act) {
    return at(vx::platform::TLinkStep::Linked, std::move(act));
  };
  const AtLink overNewAfterLink = afterLink([&](const fs::path&, const fs::path& to) { renameOver(to); });
  const AtLink overOldBeforeLink = at(vx::platform::TLinkStep::BeforeLink,
                                      [&](const fs::path& from, const fs::path&) { renameOver(from); });
  const std::string targetTaken =
      "1 photo was not moved; it stays where it was.\nIMG_0001.JPG: another file took its name in the target "
      "folder while it was moved, and was left there.";
  const std::string takenBefore =
      "1 photo was not moved; it is no longer in its folder.\nIMG_0001.JPG: another file took its name in "
      "its "
      "folder before the move, and stays there; ";
  struct Told {
    std::string Said;
    std::string UnderItsName;
    std::string Left;
    std::string Moved = "the photo";
  };
  struct Case {
    const char* Name;
    std::function<void(MisreadingCard&)> Make;
    Told Expected;
    unsigned Where = kAll;
    Meanwhile Before = Meanwhile::Nothing;
    // Where the card numbers each name, when it is told otherwise there.
    std::optional<Told> WhereNumbered = {};
    // Reads of the new name give one byte wrong.
    bool TargetMisread = false;
    AtLink Around = {};
    // The removal of our second name of a file at the target is refused with an I/O error.
    bool RefuseTakeBack = false;
  };
  const std::string movedPast =
      "1 photo was moved to \"TARGET\", and another file that took its name in its folder while it was moved "
      "was left there.\nIMG_0001.JPG";
  const Told another{movedPast, "another program's", "101X/IMG_0001.JPG IMG_0001.JPG IMG_0002.JPG"};
  const Case cases[] = {
      {"nothing in the way", [](MisreadingCard&) {}, {"", "nothing", "101X/IMG_0001.JPG IMG_0002.JPG"}},
      {"written again between the link and the removal",
       [](MisreadingCard& card) { card.Writable(); },
       {"", "nothing", "101X/IMG_0001.JPG IMG_0002.JPG"},
       kAll,
       Meanwhile::Rewrite,
       Told{"1 photo is now in both its folder and \"TARGET\": it could not be removed from its folder.\n"
            "IMG_0001.JPG: it changed while it was moved.",
            "the photo", "101X/IMG_0001.JPG IMG_0001.JPG IMG_0002.JPG"}},
      {"another file renamed over its name right after the link",
       [](MisreadingCard& card) { card.SwapAfterLink("IMG_0001.JPG", "another program's"); }, another},
      {"another file renamed over its name just before it is set aside",
       [](MisreadingCard& card) { card.Writable(); }, another, kAll, Meanwhile::RenameOver},
      // The card does so without the kernel knowing, so a card that keeps names for a while shows the photo.
      {"another file renamed over its name as it is set aside",
       [](MisreadingCard& card) { card.SwapAsSetAside("IMG_0001.JPG", "another program's"); }, another,
       kOne | kOwn | kReadBack},
      // Of the photo's very size: only its time tells it from the photo, on a card that numbers each name.
      {"another file of its size renamed over its name as it is set aside",
       [&](MisreadingCard& card) { card.SwapAsSetAside("IMG_0001.JPG", ofItsSize); }, another,
       kOne | kOwn | kReadBack},
      // Only an open makes such a card look again, as sshfs does with its own cache.
      {"another file of its size renamed over its name as it is set aside, on a card that answers from what "
       "it kept until a file is opened",
       [&](MisreadingCard& card) {
         card.KeepsAttributesUntilOpened();
         card.SwapAsSetAside("IMG_0001.JPG", ofItsSize);
       },
       another, kOwn},
      // The card then still tells what it saw of the photo under its new name, until that name is opened.
      {"another file of its size renamed over its new name on the card right after the link, on a card that "
       "answers from what it kept until a file is opened",
       [&](MisreadingCard& card) {
         card.KeepsAttributesUntilOpened();
         card.SwapNewNameAfterLink(ofItsSize);
       },
       {targetTaken, "the photo", "101X/IMG_0001.JPG IMG_0001.JPG IMG_0002.JPG", "another program's"},
       kOwn},
      // Not seen is not gone: the photo may still be under its name.
      {"its old name not answered for after the link",
       [](MisreadingCard& card) { card.FailLooksAfterLink("IMG_0001.JPG"); },
       {"1 photo is now in both its folder and \"TARGET\": it could not be removed from its folder.\n"
        "IMG_0001.JPG: its name in its folder could not be looked at: Input/output error.",
        "the photo", "101X/IMG_0001.JPG IMG_0001.JPG IMG_0002.JPG"}},
      {"its name may not be removed",
       [](MisreadingCard& card) { card.RefuseUnlink(); },
       // Put back by a link, our name for it cannot go either: a second name of the same file.
       {"1 photo is now in both its folder and \"TARGET\": it could not be removed from its "
        "folder.\nIMG_0001.JPG: Permission denied.",
        "the photo",
        vx::platform::SetAsideName("IMG_0001.JPG") + " 101X/IMG_0001.JPG IMG_0001.JPG IMG_0002.JPG"}},
      // The card stamps the new name's time, so that name never shows the photo as it was: it is never taken
      // for ours, and stays, told as another's.
      {"its new name reads back wrong",
       [](MisreadingCard&) {},
       {targetTaken, "the photo", "101X/IMG_0001.JPG IMG_0001.JPG IMG_0002.JPG"},
       kReadBack,
       Meanwhile::Nothing,
       std::nullopt,
       true},
      {"another file renamed over its new name right after the link",
       [](MisreadingCard& card) { card.Writable(); },
       {targetTaken, "the photo", "101X/IMG_0001.JPG IMG_0001.JPG IMG_0002.JPG", "another program's"},
       kAll,
       Meanwhile::Nothing,
       std::nullopt,
       false,
       overNewAfterLink},
      {"another file renamed over its name before the link",
       [](MisreadingCard& card) { card.Writable(); },
       {takenBefore + "nothing was moved.", "another program's", "IMG_0001.JPG IMG_0002.JPG", "not"},
       kOne | kOwn | kLate,
       Meanwhile::Nothing,
       std::nullopt,
       false,
       overOldBeforeLink},
      {"another file renamed over its name before the link, whose second name may not go",
       [](MisreadingCard& card) { card.Writable(); },
       {takenBefore +
            "the second name the move gave that file in the target folder could not be removed: Input/output "
            "error.",
        "another program's", "101X/IMG_0001.JPG IMG_0001.JPG IMG_0002.JPG", "another program's"},
       kOne | kOwn | kLate,
       Meanwhile::Nothing,
       std::nullopt,
       false,
       overOldBeforeLink,
       true},
      // Where the card stamps the new name's time, that name never shows the other file as it was either.
      {"another file renamed over its name before the link, its second name stamped",
       [](MisreadingCard& card) { card.Writable(); },
       {takenBefore + "the file now under its name in the target folder was left there.", "another program's",
        "101X/IMG_0001.JPG IMG_0001.JPG IMG_0002.JPG", "another program's"},
       kReadBack,
       Meanwhile::Nothing,
       std::nullopt,
       false,
       overOldBeforeLink},
      {"its name removed right after the link",
       [](MisreadingCard&) {},
       {"", "nothing", "101X/IMG_0001.JPG IMG_0002.JPG"},
       kAll,
       Meanwhile::Nothing,
       std::nullopt,
       false,
       afterLink([](const fs::path& from, const fs::path&) { fs::remove(from); })},
      {"its name removed and another file renamed over its new name right after the link",
       [](MisreadingCard& card) { card.Writable(); },
       {"1 photo was not moved; it is no longer in its folder.\nIMG_0001.JPG: its name in its folder went "
        "while "
        "it was moved, and its new name in the target folder holds another file.",
        "nothing", "101X/IMG_0001.JPG IMG_0002.JPG", "another program's"},
       kAll,
       Meanwhile::Nothing,
       std::nullopt,
       false,
       afterLink([&](const fs::path& from, const fs::path& to) {
         fs::remove(from);
         renameOver(to);
       })},
      // Not seen is not gone: our name may still be there.
      {"its new name not answered for after the link",
       [](MisreadingCard& card) { card.FailNewNameLooksAfterLink(); },
       {"1 photo is now in both its folder and \"TARGET\": it could not be removed from its folder.\n"
        "IMG_0001.JPG: its new name in the target folder could not be looked at: Input/output error.",
        "the photo", "101X/IMG_0001.JPG IMG_0001.JPG IMG_0002.JPG"}},
  };
  struct Numbering {
    const char* Name;
    unsigned Bit;
    std::function<void(MisreadingCard&)> Make;
  };
  const Numbering numberings[] = {
      {"one number for all names", kOne, [](MisreadingCard&) {}},
      {"each name its own number", kOwn, [](MisreadingCard& card) { card.OwnNumberPerName(); }},
      {"the change time shown late under the old name", kLate,
       [](MisreadingCard& card) { card.LateChangeTime(); }},
      // Then the new name is read back against the old one, as a copy would be, before the old one goes.
      {"each name its own number and time", kReadBack,
       [](MisreadingCard& card) {
         card.OwnNumberPerName();
         card.LinkStampsItsTime();
       }},
  };
  for (const Numbering& n : numberings) {
    for (const Case& c : cases) {
      if ((c.Where & n.Bit) == 0) {
        continue;
      }
      SCOPED_TRACE(std::string(n.Name) + ", " + c.Name);
      const CardPlaces places;
      MisreadingCard card({{"IMG_0001.JPG", photo}, {"IMG_0002.JPG", Noise(1000, 24)}}, "",
                          Misread::FirstOpenOfTheFile);
      card.NoRenameFlagButLinks();
      card.SecondFolder();
      n.Make(card);
      c.Make(card);
      const int status = OnFuseCard(places.Mount, card, places.Report, [&] {
        const fs::path from = places.Mount / "DCIM" / "100X" / "IMG_0001.JPG";
        const fs::path to = places.Mount / "DCIM" / "101X";
        LinkHook around([&](vx::platform::TLinkStep step, const fs::path&, const fs::path&) {
          if (c.Around) {
            c.Around(step, from, to / "IMG_0001.JPG");
          }
        });
        RemovalHook meanwhile([&](vx::platform::TRemovalStep step, const fs::path& path, const fs::path&) {
          if (step == vx::platform::TRemovalStep::BeforeSetAside && c.RefuseTakeBack &&
              path == to / "IMG_0001.JPG") {
            card.RefuseRename(EIO);
          }
          if (step != vx::platform::TRemovalStep::BeforeSetAside || path != from) {
            return;
          }
          if (c.Before == Meanwhile::Rewrite) {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            [[maybe_unused]] const ssize_t written = pwrite(fd, photo.data() + 100, 11, 100);
            close(fd);
          } else if (c.Before == Meanwhile::RenameOver) {
            const fs::path other = path.parent_path() / "OTHER.JPG";
            std::ofstream(other) << "another program's";
            fs::rename(other, path);
          }
        });
        ReadHook misread([&](const fs::path& file, uint64_t offset, char* data, size_t size) {
          if (c.TargetMisread && file == to / "IMG_0001.JPG" && offset == 0 && size > 100) {
            data[100] ^= 0x5a;
          }
        });
        std::string report = "told: " + MoveWithTheBrowser({from}, to) + "\n";
        card.Answer();
        card.RefuseRename(0);
        // What a name holds: nothing, the photo or what another program wrote.
        auto holds = [&](const fs::path& name, const char* nothing) {
          const std::string held = fs::exists(name) ? ReadFile(name) : "";
          return std::string(!fs::exists(name)                         ? nothing
                             : held == photo                           ? "the photo"
                             : held.rfind("another program's", 0) == 0 ? "another program's"
                                                                       : held);
        };
        report += "under its name: " + holds(from, "nothing") + "\n";
        report += "moved: " + holds(to / "IMG_0001.JPG", "not") + "\n";
        std::string left;
        for (const std::string& name : card.Left()) {
          left += (left.empty() ? "" : " ") + name;
        }
        return report + "left: " + left + "\n";
      });
      VX_CARD_RAN(status);
      const Told& e = c.WhereNumbered && (n.Bit & (kOwn | kReadBack)) != 0 ? *c.WhereNumbered : c.Expected;
      EXPECT_EQ(ReadFile(places.Report), "told: " + WithTarget(e.Said, places.Mount / "DCIM" / "101X") +
                                             "\nunder its name: " + e.UnderItsName + "\nmoved: " + e.Moved +
                                             "\nleft: " + e.Left + "\n");
    }
  }
}

// Cards that rename but have neither the rename that never replaces nor links (they answer a link with any
// error, EROFS among them, though mounted for writing): a move within one refuses the photo with a reason
// true to the card, and the photo stays where it was. A link refused for a reason of its own (EACCES, too
// many links) says that reason, and so does a card mounted read-only where the rename is refused as unknown.
TEST(MisreadingCard, MoveWithinACardWithNeitherTheFlagNorLinksSaysWhyThePhotoStays) {
  VX_NEEDS_FUSE();
  const std::string photo = Noise(20000, 41);
  const std::string noLinks = "this drive cannot rename a photo without risking a file of the same name";
  struct Row {
    int LinkError;  // 0: mounted read-only
    std::string Why;
  };
  const Row rows[] = {{EROFS, noLinks},           {EPERM, noLinks},
                      {ENOSYS, noLinks},          {EACCES, "Permission denied"},
                      {EMLINK, "Too many links"}, {0, "Read-only file system"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.LinkError != 0 ? std::strerror(r.LinkError) : "mounted read-only");
    const CardPlaces places;
    MisreadingCard card({{"IMG_0001.JPG", photo}}, "", Misread::FirstOpenOfTheFile);
    if (r.LinkError != 0) {
      card.RefuseLinks(r.LinkError);
    } else {
      card.ReadOnly();
    }
    card.SecondFolder();
    const int status = TellOnFuseCard(
        places.Mount, card, places.Target, places.Report, [&](const fs::path& m, const fs::path&) {
          NoReplaceFlagRefused unknown;
          return MoveWithTheBrowser({m / "DCIM" / "100X" / "IMG_0001.JPG"}, m / "DCIM" / "101X");
        });
    VX_CARD_RAN(status);
    // The card's own reason for the target folder is told as that folder's.
    const std::string told =
        r.LinkError == 0 ? "1 photo was not moved; it stays where it was, since the target folder \"" +
                               (places.Mount / "DCIM" / "101X").string() +
                               "\" could not be written: Read-only file system.\nIMG_0001.JPG"
                         : "1 photo was not moved; it stays where it was.\nIMG_0001.JPG: " + r.Why + ".";
    EXPECT_EQ(ReadFile(places.Report), "told: " + told + "\nleft: IMG_0001.JPG\nin the target:\n");
  }
}

// A folder renamed on a card without the rename that never replaces (with links or without): it takes its
// new name; onto a folder that exists, empty or holding a photo, it is refused, and that photo stays whole.
// A card that renames a folder onto no folder at all, not even an empty one of ours, may rename one only by
// a plain rename, which some drivers (fusefat) do by emptying it: there the rename is refused, and the folder
// keeps its photos.
TEST(MisreadingCard, FolderRenameOnACardWithoutTheFlagNeverReplacesAFolderThatHoldsFiles) {
  VX_NEEDS_FUSE();
  const std::string photo = Noise(20000, 42);
  struct Kind {
    const char* Name;
    std::function<void(MisreadingCard&)> Make;
    int ToTrip;
    std::string Folders;
  };
  const Kind kinds[] = {
      {"links", [](MisreadingCard& card) { card.NoRenameFlagButLinks(); }, 0,
       "100X/IMG_0001.JPG Trip/IMG_0101.JPG"},
      {"no links", [](MisreadingCard& card) { card.RefuseLinks(EROFS); }, 0,
       "100X/IMG_0001.JPG Trip/IMG_0101.JPG"},
      {"no links, and no folder renamed onto a folder",
       [](MisreadingCard& card) {
         card.RefuseLinks(EROFS);
         card.RefuseFolderOntoFolder();
       },
       EOPNOTSUPP, "100X/IMG_0001.JPG 101X/IMG_0101.JPG"},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.Name);
    const CardPlaces places;
    MisreadingCard card({{"IMG_0001.JPG", photo}, {"101X/IMG_0101.JPG", Noise(3000, 43)}}, "",
                        Misread::FirstOpenOfTheFile);
    card.SecondFolder();
    k.Make(card);
    const int status = OnFuseCard(places.Mount, card, places.Report, [&] {
      const fs::path dcim = places.Mount / "DCIM";
      std::ostringstream out;
      fs::create_directory(dcim / "Empty");
      out << "onto 100X: " << vx::platform::RenameFolderNoReplace(dcim / "101X", dcim / "100X") << "\n";
      out << "onto Empty: " << vx::platform::RenameFolderNoReplace(dcim / "101X", dcim / "Empty") << "\n";
      out << "to Trip: " << vx::platform::RenameFolderNoReplace(dcim / "101X", dcim / "Trip") << "\n";
      out << "folders:";
      for (const std::string& name : Tree(dcim)) {
        out << " " << name;
      }
      out << "\n100X/IMG_0001.JPG whole: " << (ReadFile(dcim / "100X" / "IMG_0001.JPG") == photo) << "\n";
      return out.str();
    });
    VX_CARD_RAN(status);
    EXPECT_EQ(ReadFile(places.Report), "onto 100X: " + std::to_string(EEXIST) + "\nonto Empty: " +
                                           std::to_string(EEXIST) + "\nto Trip: " + std::to_string(k.ToTrip) +
                                           "\nfolders: " + k.Folders + "\n100X/IMG_0001.JPG whole: 1\n");
  }
}

// Every entry below Dir, relative and sorted, a folder with "/" after it; where the card would not list
// one, "(unlisted)".
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().lexically_relative(dir).string();
    std::error_code kind;
    out.push_back(it->is_directory(kind) && !it->is_symlink(kind) ? name + "/" : name);
  }
  if (ec) {
    out.push_back("(unlisted)");
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    out += " " + name;
  }
  return out;
}

// "Delete folder" on a card first tries on a folder of its own what the trash's plain rename does to a
// folder there. The folder goes to the trash only where that one moved with its file. Where it arrived
// without it, or the try came to no end (the card renames nothing, or no folder, has no room for one, will
// not open one it moved), the folder stays with its photo and the card's own reason is told; nothing of
// the try is left either way.
TEST(MisreadingCard, DeleteFolderGoesToTheTrashOnlyWhereTheCardMovesAFolderWithItsFiles) {
  VX_NEEDS_FUSE();
  const std::string photo = Noise(3000, 45);
  struct Row {
    const char* Name;
    std::function<void(MisreadingCard&)> Make;
    std::string Reason;  // empty where it went to the trash
  };
  const Row rows[] = {
      {"moves a folder with its files", [](MisreadingCard&) {}, ""},
      {"empties a folder it moves", [](MisreadingCard& card) { card.EmptyFoldersItMoves(); },
       "its drive empties a folder it moves, so it cannot go to the trash"},
      {"renames nothing", [](MisreadingCard& card) { card.RefuseRename(EOPNOTSUPP); },
       "Operation not supported"},
      {"renames no folder", [](MisreadingCard& card) { card.RefuseFolderRename(EOPNOTSUPP); },
       "Operation not supported"},
      {"has no room for a folder", [](MisreadingCard& card) { card.NoRoomForAFolder(); },
       "No space left on device"},
      {"opens no folder it moved", [](MisreadingCard& card) { card.RefuseOpeningMovedFolders(EIO); },
       "Input/output error"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    const CardPlaces places;
    MisreadingCard card({{"IMG_0001.JPG", Noise(2000, 44)}, {"101X/IMG_0101.JPG", photo}}, "",
                        Misread::FirstOpenOfTheFile);
    card.SecondFolder();
    card.Writable();
    r.Make(card);
    const fs::path folder = places.Mount / "DCIM" / "101X";
    const int status = OnFuseCard(places.Mount, card, places.Report, [&] {
      setenv("HOME", (places.Work.Path() / "home").c_str(), 1);
      setenv("XDG_DATA_HOME", (places.Work.Path() / "home/.local/share").c_str(), 1);
      vx::platform::ScriptedDialogs script;
      script.Answers = {vx::platform::mrOk};
      const std::string after = vx::DeleteFolderCommand(nullptr, folder.string());
      std::ostringstream out;
      out << "selected: " << (after == folder.string() ? "the folder" : after)
          << "\ntold: " << (script.Asked.size() == 2 ? script.Asked[1].Text.toStdString() : "")
          << "\non the card:" << Joined(Entries(places.Mount)) << "\n";
      return out.str();
    });
    VX_CARD_RAN(status);
    const std::string kept =
        r.Reason.empty() ? "" : "The folder \"" + folder.string() + "\" was not deleted: " + r.Reason + ".";
    const std::string stays = " DCIM/ DCIM/100X/ DCIM/100X/IMG_0001.JPG DCIM/101X/ DCIM/101X/IMG_0101.JPG";
    const std::string trashed =
        " .Trash-0/ .Trash-0/files/ .Trash-0/files/101X/ .Trash-0/files/101X/IMG_0101.JPG .Trash-0/info/ "
        ".Trash-0/info/101X.trashinfo DCIM/ DCIM/100X/ DCIM/100X/IMG_0001.JPG";
    EXPECT_EQ(ReadFile(places.Report),
              "selected: " + (r.Reason.empty() ? (places.Mount / "DCIM").string() : "the folder") +
                  "\ntold: " + kept + "\non the card:" + (r.Reason.empty() ? trashed : stays) + "\n");
    EXPECT_EQ(card.Holds("101X/IMG_0101.JPG"), photo);
  }
}

// What a try killed midway leaves on a card, made here by hand: a folder of our name that holds our empty
// file, which nobody holds. The next try in its folder removes it, as the sweep of our leftovers does;
// one that a live program holds, one whose file holds something, and a user's folder stay whole.
TEST(MisreadingCard, LeftoverOfAKilledFolderTryGoesWithTheNextTryOrSweep) {
  VX_NEEDS_FUSE();
  struct Way {
    const char* Name;
    std::function<std::string(const fs::path& dcim)> Run;
    const char* Result;
  };
  const Way ways[] = {
      {"the next try",
       [](const fs::path& dcim) {
         return vx::platform::FolderMovesKeepTheirFiles(dcim).Result ==
                        vx::platform::TFolderMoves::KeepTheirFiles
                    ? "keeps"
                    : "not known to keep";
       },
       "keeps"},
      {"the sweep",
       [](const fs::path& dcim) {
         return std::to_string(vx::platform::RemoveOwnLeftovers(dcim)) + " removed";
       },
       "1 removed"},
  };
  const std::string killed = ".vx-00000000000000a1.tmp";
  const std::string held = ".vx-00000000000000a2.tmp";
  const std::string written = ".vx-00000000000000a3.tmp";
  for (const Way& w : ways) {
    SCOPED_TRACE(w.Name);
    const CardPlaces places;
    MisreadingCard card({{"IMG_0001.JPG", Noise(2000, 46)}}, "", Misread::FirstOpenOfTheFile);
    card.Writable();
    const int status = OnFuseCard(places.Mount, card, places.Report, [&] {
      const fs::path dcim = places.Mount / "DCIM";
      for (const std::string& name : {killed, held, written, std::string("Trip")}) {
        fs::create_directory(dcim / name);
        WriteFile(dcim / name / "f", name == written ? "a user's note" : "");
      }
      // Held as a live try holds its folder: an flock on an open of its own.
      const int holder = open((dcim / held).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const bool locked = holder >= 0 && flock(holder, LOCK_EX) == 0;
      const std::string result = w.Run(dcim);
      std::ostringstream out;
      out << "locked: " << locked << "\nresult: " << result << "\nleft:" << Joined(Entries(dcim)) << "\n";
      close(holder);
      return out.str();
    });
    VX_CARD_RAN(status);
    EXPECT_EQ(ReadFile(places.Report), "locked: 1\nresult: " + std::string(w.Result) + "\nleft: " + held +
                                           "/ " + held + "/f " + written + "/ " + written +
                                           "/f 100X/ 100X/IMG_0001.JPG Trip/ Trip/f\n");
  }
}

// A try killed while it opens its folder under the new name: until then it holds the folder, and a sweep
// of its folder leaves it; once the try is gone, the sweep takes it.
TEST(MisreadingCard, FolderTryIsHeldUntilItIsKilledAndThenSwept) {
  VX_NEEDS_FUSE();
  const CardPlaces places;
  MisreadingCard card({{"IMG_0001.JPG", Noise(2000, 47)}}, "", Misread::FirstOpenOfTheFile);
  card.Writable();
  card.HoldOpeningOfAMovedFolder();
  const int status = OnFuseCard(places.Mount, card, places.Report, [&] {
    const fs::path dcim = places.Mount / "DCIM";
    std::ostringstream out;
    const pid_t pid = fork();
    if (pid == 0) {
      vx::platform::FolderMovesKeepTheirFiles(dcim);
      _exit(0);
    }
    vxtest::CpuBound bound(vxtest::kChildCpu, pid);
    bool ended = false;
    vxtest::PollUntil([&] { return card.OpeningHeld() || (ended = waitpid(pid, nullptr, WNOHANG) == pid); },
                      bound);
    out << "opening reached: " << card.OpeningHeld() << "\n";
    out << "swept during the try: " << vx::platform::RemoveOwnLeftovers(dcim) << "\nleft:";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dcim)) {
      const std::string name = e.path().filename().string();
      names.push_back(vx::platform::IsOwnTemporaryName(name) ? "ours" : name);
    }
    std::sort(names.begin(), names.end());
    out << Joined(names) << "\n";
    kill(pid, SIGKILL);
    // Answered, the killed try can end.
    card.AnswerOpening();
    if (!ended) {
      vxtest::WaitChild(pid, nullptr);
    }
    out << "swept after it: " << vx::platform::RemoveOwnLeftovers(dcim) << "\nleft:" << Joined(Entries(dcim))
        << "\n";
    return out.str();
  });
  VX_CARD_RAN(status);
  EXPECT_EQ(ReadFile(places.Report),
            "opening reached: 1\nswept during the try: 0\nleft: 100X ours\nswept after it: 1\nleft: 100X/ "
            "100X/IMG_0001.JPG\n");
}

// A save into a card with neither the rename that never replaces nor links: the file a save made never takes
// its name by a look and a rename, which would replace a file another program wrote under that name in
// between. It fails, and says the card cannot name it safely.
TEST(MisreadingCard, SaveOnACardWithNeitherTheFlagNorLinksNeverTakesItsNameByALook) {
  VX_NEEDS_FUSE();
  const CardPlaces places;
  MisreadingCard card({{"IMG_0001.JPG", Noise(3000, 44)}}, "", Misread::FirstOpenOfTheFile);
  card.RefuseLinks(EROFS);
  card.Writable();
  // The kernel looks the name up once for the link itself: a look of ours would be the second.
  card.AppearAfterTheLook("SAVED.JPG", "another program's", 2);
  const int status = OnFuseCard(places.Mount, card, places.Report, [&] {
    const fs::path folder = places.Mount / "DCIM" / "100X";
    int error = 0;
    {
      vx::platform::OwnTemporaryFile saved(folder, 0644);
      if (!saved.Ok() || !vx::platform::WriteFully(saved.Handle(), "the saved photo", 15)) {
        return std::string("not made: ") + std::strerror(saved.Error());
      }
      error = saved.LinkNoReplace(folder / "SAVED.JPG");
    }
    return "named: " + std::string(error == 0 ? "yes" : std::strerror(error)) +
           "\nunder the name: " + card.Holds("SAVED.JPG") + "\n";
  });
  VX_CARD_RAN(status);
  EXPECT_EQ(ReadFile(places.Report), "named: Operation not supported\nunder the name: nothing\n");
}

// The browser's move of Photo into Target, run on this thread; while it runs, Stop stops it.
std::string StoppableMove(const fs::path& photo, const fs::path& target, std::function<void()>& stop) {
  vx::platform::InlineDispatcher gui;
  vx::TProgressProtocol progress;
  const uint64_t id = progress.Start("Moving files", vx::ptMove);
  vx::TMoveThread move(gui, {photo}, target, vx::TProgressReporter(progress, gui, vx::rrProgress, id));
  stop = [&move] { move.CancelAndJoin(); };
  move.Execute();
  stop = {};
  return vx::MoveFailureMessage(move.Failures());
}

// A move (within the card by a link, also where its two names are read back against each other, or off it by
// a copy) or a camera download that waits for another program's lock on a photo it is to take off the card
// gives up the wait as soon as it is stopped: the photo stays on the card and the user is told the run was
// stopped.
TEST(MisreadingCard, StoppedMoveOrDownloadGivesUpTheWaitForAnotherProgramsLock) {
  VX_NEEDS_FUSE();
  const std::string photo = Noise(50000, 45);
  using Stop = std::function<void()>;
  struct Case {
    const char* Name;
    // Runs over the card at Card into Target; Stop is set to what stops it.
    std::function<std::string(const fs::path& card, const fs::path& target, Stop& stop)> Run;
    std::string Told;
    std::function<void(MisreadingCard&)> Make = [](MisreadingCard&) {};
  };
  const auto withinTheCard = [](const fs::path& card, const fs::path&, Stop& stop) {
    return StoppableMove(card / "DCIM" / "100X" / "IMG_0001.JPG", card / "DCIM" / "101X", stop);
  };
  const std::string inBoth =
      "1 photo is now in both its folder and \"CARD/DCIM/101X\": it could not be removed from its "
      "folder.\nIMG_0001.JPG: the move was stopped.";
  const Case cases[] = {
      {"move within the card", withinTheCard, inBoth},
      {"move within the card, its two names read back", withinTheCard, inBoth,
       [](MisreadingCard& card) {
         card.OwnNumberPerName();
         card.LinkStampsItsTime();
       }},
      {"move off the card",
       [](const fs::path& card, const fs::path& target, Stop& stop) {
         fs::create_directories(target);
         return StoppableMove(card / "DCIM" / "100X" / "IMG_0001.JPG", target, stop);
       },
       "1 photo was copied to \"TARGET\" but could not be removed from its folder; the copy stays.\n"
       "IMG_0001.JPG: the move was stopped."},
      {"camera download",
       [](const fs::path& card, const fs::path& target, Stop& stop) {
         vxtest::LeakCheckPause pause;
         auto backend = vx::platform::MakeGphotoCameraBackend();
         std::atomic<bool> cancel{false};
         vx::TCameraDownloadHooks hooks;
         hooks.Cancel = &cancel;
         stop = [&cancel] { cancel = true; };
         const auto results = vx::RunCameraDownload(*backend, {"Directory Browse", "disk:" + card.string()},
                                                    DeletingImport(target), hooks);
         stop = {};
         return vx::ImportOutcomeMessage(results, {vx::dtCamera, "Directory Browse", false});
       },
       "1 photo was imported but could not be deleted from the camera: the import was stopped. It stays on "
       "the camera.\nIMG_0001.JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const CardPlaces places;
    MisreadingCard card({{"IMG_0001.JPG", photo}}, "", Misread::FirstOpenOfTheFile);
    card.NoRenameFlagButLinks();
    card.SecondFolder();
    c.Make(card);
    const int status = OnFuseCard(places.Mount, card, places.Report, [&] {
      const fs::path source = places.Mount / "DCIM" / "100X" / "IMG_0001.JPG";
      const int other = open(source.c_str(), O_RDONLY | O_CLOEXEC);
      if (other < 0 || flock(other, LOCK_EX) != 0) {
        return std::string("no lock");
      }
      Stop stop;
      StopClock clock;
      RemovalHook stopWhileWaiting([&](vx::platform::TRemovalStep step, const fs::path&, const fs::path&) {
        if (step == vx::platform::TRemovalStep::WaitingForLock && stop) {
          clock.Stopped();
          stop();
        }
      });
      const std::string told = c.Run(places.Mount, places.Target, stop);
      const bool quick = clock.EndedSoonAfterTheStop();
      close(other);
      return "told: " + told + "\nquick: " + std::to_string(quick) +
             "\nunder its name: " + std::to_string(ReadFile(source) == photo) + "\n";
    });
    VX_CARD_RAN(status);
    std::string told = c.Told;
    if (const size_t at = told.find("CARD"); at != std::string::npos) {
      told.replace(at, 4, places.Mount.string());
    }
    EXPECT_EQ(ReadFile(places.Report),
              "told: " + WithTarget(told, places.Target) + "\nquick: 1\nunder its name: 1\n");
  }
}

// A picture the camera (a card served as one) will neither remove from its hidden name nor let go back
// under its own stays under the hidden name: the download tells that name, and never that the picture is no
// longer on the camera or that the camera was disconnected (as it would for the card pulled).
TEST(MisreadingCard, PictureThatCanNeitherLeaveNorComeBackIsToldUnderItsHiddenName) {
  VX_NEEDS_FUSE();
  const std::string photo = Noise(150000, 34);
  const std::string aside = vx::platform::SetAsideName("IMG_0001.JPG");
  const CardPlaces places;
  MisreadingCard card({{"IMG_0001.JPG", photo}}, "", Misread::FirstOpenOfTheFile);
  card.RefuseUnlink();
  card.RefuseRenameBack();
  const int status = TellOnFuseCard(
      places.Mount, card, places.Target, places.Report, [&](const fs::path& m, const fs::path& t) {
        vxtest::LeakCheckPause pause;
        auto backend = vx::platform::MakeGphotoCameraBackend();
        // The thread the import runs, so that what it makes of the camera's presence is told too.
        std::vector<vx::TCameraDownloadFile> results;
        const std::string told = CameraImportThreadOver(*backend, m, t, &results);
        // The card pulled, its mount point an empty folder: then it is gone.
        const fs::path pulled = t.parent_path() / "pulled";
        fs::create_directories(pulled);
        const bool heldWhenPulled =
            vx::CameraHoldsWhatStayed(*backend, {"Directory Browse", "disk:" + pulled.string()}, results);
        return told + "\nheld when pulled: " + std::to_string(heldWhenPulled);
      });
  VX_CARD_RAN(status);
  EXPECT_EQ(
      ReadFile(places.Report),
      "told: 1 photo was imported but could not be deleted from the camera: Permission denied, and it was "
      "left under the name \"" +
          aside + "\". It stays on the camera.\nIMG_0001.JPG\nheld when pulled: 0\nleft: " + aside +
          "\nin the target: IMG_0001.JPG\n");
  EXPECT_TRUE(ReadFile(places.Target / "IMG_0001.JPG") == photo);
}

}  // namespace
}  // namespace vxtest
