// A card mounted through the kernel that gives other bytes (of the same size) the first time a photo is
// read, and keeps what it gave in the page cache across opens as a FAT card does. Served by a small FUSE
// server of the test's own, speaking the kernel's protocol on /dev/fuse, in a private mount namespace.
// With delete-after-import on, that photo stays on the card and counts as failed, with no file under its
// name in the download folder; the others arrive whole and leave it. The same import run again takes it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "import/CardCopy.h"
#include "import/ImportModuleUnit.h"
#include "platform/FileSearch.h"
#include "tests/import/ImportFixture.h"
#include "tests/support/CpuBound.h"

namespace vxtest {
namespace {

// Root (1) / DCIM (2) / 100X (3) / the photos (10, 11, ...). Names never come back once unlinked.
class MisreadingCard {
 public:
  MisreadingCard(std::map<std::string, std::string> photos, std::string misread)
      : photos_(std::move(photos)), misread_(std::move(misread)) {
    for (const auto& [name, data] : photos_) {
      names_.push_back(name);
    }
  }

  // Serves until the mount goes away.
  void Serve(int fd) {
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
    }
  }

  // The photos still on the card.
  std::vector<std::string> Left() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, data] : photos_) {
      out.push_back(name);
    }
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

  bool Attr(uint64_t node, fuse_attr& a) {
    a = fuse_attr{};
    a.ino = node;
    a.mtime = a.ctime = a.atime = 1700000000;
    a.blksize = 4096;
    if (node <= 3) {
      a.mode = S_IFDIR | 0755;
      a.nlink = 2;
      return true;
    }
    const size_t index = node - 10;
    if (index >= names_.size() || photos_.count(names_[index]) == 0) {
      return false;
    }
    a.mode = S_IFREG | 0644;
    a.nlink = 1;
    a.size = photos_[names_[index]].size();
    a.blocks = (a.size + 511) / 512;
    return true;
  }

  uint64_t Child(uint64_t parent, const std::string& name) {
    if (parent == 1 && name == "DCIM") {
      return 2;
    }
    if (parent == 2 && name == "100X") {
      return 3;
    }
    if (parent == 3 && photos_.count(name) != 0) {
      return 10 + static_cast<uint64_t>(std::find(names_.begin(), names_.end(), name) - names_.begin());
    }
    return 0;
  }

  void Handle(int fd, const fuse_in_header& in, const char* body) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (in.opcode) {
      case FUSE_INIT: {
        const auto* init = reinterpret_cast<const fuse_init_in*>(body);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<uint32_t>(init->minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init->max_readahead;
        out.max_write = 1 << 17;
        out.time_gran = 1;
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_LOOKUP: {
        fuse_entry_out out{};
        out.nodeid = Child(in.nodeid, body);
        if (out.nodeid == 0 || !Attr(out.nodeid, out.attr)) {
          Reply(fd, in.unique, ENOENT);
          return;
        }
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        if (!Attr(in.nodeid, out.attr)) {
          Reply(fd, in.unique, ENOENT);
          return;
        }
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        // Pages read once stay cached across opens, as on a FAT card.
        out.open_flags = in.opcode == FUSE_OPEN ? FOPEN_KEEP_CACHE : 0;
        Reply(fd, in.unique, 0, &out, sizeof out);
        return;
      }
      case FUSE_READ: {
        const auto* r = reinterpret_cast<const fuse_read_in*>(body);
        fuse_attr a{};
        if (!Attr(in.nodeid, a)) {
          Reply(fd, in.unique, EIO);
          return;
        }
        const std::string& name = names_[in.nodeid - 10];
        const std::string& data = photos_[name];
        const size_t from = std::min<size_t>(r->offset, data.size());
        std::string chunk = data.substr(from, r->size);
        if (name == misread_ && r->offset == 0 && !misreadDone_ && chunk.size() > 100) {
          misreadDone_ = true;
          chunk[100] ^= 0x5a;
        }
        Reply(fd, in.unique, 0, chunk.data(), chunk.size());
        return;
      }
      case FUSE_READDIR: {
        const auto* r = reinterpret_cast<const fuse_read_in*>(body);
        std::vector<std::pair<uint64_t, std::string>> entries;
        if (in.nodeid == 1) {
          entries.push_back({2, "DCIM"});
        } else if (in.nodeid == 2) {
          entries.push_back({3, "100X"});
        } else if (in.nodeid == 3) {
          for (size_t i = 0; i < names_.size(); ++i) {
            if (photos_.count(names_[i]) != 0) {
              entries.push_back({10 + i, names_[i]});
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
          d->type = entries[i].first <= 3 ? DT_DIR : DT_REG;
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
        const uint64_t node = Child(in.nodeid, body);
        if (node < 10) {
          Reply(fd, in.unique, node == 0 ? ENOENT : EISDIR);
          return;
        }
        photos_.erase(names_[node - 10]);
        Reply(fd, in.unique, 0);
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
  bool misreadDone_ = false;
};

TEST(MisreadingCard, PhotoReadWrongOnceStaysOnTheCardAndCountsAsFailed) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "needs root and /dev/fuse; the read-hook stand-in in ImportFailures.CardTable ran instead";
  }
  TempDir work;
  const fs::path mount = work.Path() / "card";
  const fs::path download = work.Path() / "download";
  const fs::path report = work.Path() / "report.txt";
  fs::create_directories(mount);
  std::map<std::string, std::string> photos;
  for (int i = 1; i <= 3; ++i) {
    photos["IMG_000" + std::to_string(i) + ".JPG"] = Noise(200000 + 1000 * i, 70 + i);
  }

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      _exit(3);
    }
    const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    const std::string options = "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0";
    if (fd < 0 || ::mount("vxcard", mount.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      _exit(3);
    }
    MisreadingCard card(photos, "IMG_0002.JPG");
    std::thread server([&] { card.Serve(fd); });
    std::ostringstream out;
    {
      vx::TDeviceOptions o;
      o.DownloadPath = download.string();
      o.CreateSubfolder = false;
      o.DeleteAfterImport = true;
      const std::string dcim = vx::FindDcimFolder(mount.string());
      const auto found = vx::platform::SearchFiles({dcim, {".jpg"}}, nullptr, {});
      out << "found " << found.size() << "\n";
      auto run = [&](const std::vector<std::string>& files) {
        std::vector<std::string> lines;
        for (const vx::TCardCopyFile& r : vx::RunCardCopy(files, o, {})) {
          std::ostringstream line;
          line << fs::path(r.Source).filename().string() << " copied=" << r.Copied
               << " deleted=" << r.SourceDeleted << " failed=" << r.Failed << " reason=" << r.Reason << "\n";
          lines.push_back(line.str());
        }
        std::sort(lines.begin(), lines.end());
        for (const std::string& line : lines) {
          out << line;
        }
      };
      run(found);
      std::vector<std::string> there;
      for (const auto& e : fs::directory_iterator(download)) {
        there.push_back(e.path().filename().string());
      }
      std::sort(there.begin(), there.end());
      out << "in the download folder:";
      for (const std::string& name : there) {
        out << " " << name;
      }
      out << "\nagain\n";
      run(vx::platform::SearchFiles({dcim, {".jpg"}}, nullptr, {}));
    }
    umount2(mount.c_str(), MNT_DETACH);
    server.join();
    out << "left";
    for (const std::string& name : card.Left()) {
      out << " " << name;
    }
    out << "\n";
    std::ofstream(report) << out.str();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(vxtest::WaitChild(pid, &status), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) {
    GTEST_SKIP() << "mounting a FUSE card is not allowed here; the read-hook stand-in ran instead";
  }
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(report);
  const std::string findings((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(findings,
            "found 3\n"
            "IMG_0001.JPG copied=1 deleted=1 failed=0 reason=\n"
            "IMG_0002.JPG copied=0 deleted=0 failed=1 reason=IMG_0002.JPG: the copy did not read back as the "
            "photo on the card and was removed; the photo stays on the card\n"
            "IMG_0003.JPG copied=1 deleted=1 failed=0 reason=\n"
            "in the download folder: IMG_0001.JPG IMG_0003.JPG\n"
            "again\n"
            "IMG_0002.JPG copied=1 deleted=1 failed=0 reason=\n"
            "left\n");
  // Every photo that left the card arrived whole.
  for (const auto& [name, data] : photos) {
    EXPECT_TRUE(ReadFile(download / name) == data) << name;
  }
  std::cout << "[          ] ran over a FUSE card mounted in a private namespace\n";
}

}  // namespace
}  // namespace vxtest
