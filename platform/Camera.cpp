// Camera access over libgphoto2, and the in-memory cameras of the tests.
#include "platform/Camera.h"

#include <gphoto2/gphoto2-abilities-list.h>
#include <gphoto2/gphoto2-camera.h>
#include <gphoto2/gphoto2-context.h>
#include <gphoto2/gphoto2-file.h>
#include <gphoto2/gphoto2-filesys.h>
#include <gphoto2/gphoto2-list.h>
#include <gphoto2/gphoto2-port-info-list.h>
#include <gphoto2/gphoto2-result.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/OwnTemporaries.h"
#include "platform/SourceRemoval.h"

namespace vx::platform {

std::string CameraItem::Extension() const {
  size_t dot = Name.rfind('.');
  return IsFolder || dot == std::string::npos || dot == 0 ? std::string() : Name.substr(dot + 1);
}

std::string CameraItem::BaseName() const {
  size_t dot = Name.rfind('.');
  return IsFolder || dot == std::string::npos || dot == 0 ? Name : Name.substr(0, dot);
}

std::string CameraUncheckedReason(bool sizeGone, bool timeGone) {
  const char* what = sizeGone && timeGone ? "size and time" : sizeGone ? "size" : "time";
  return std::string("the camera no longer reports its ") + what +
         ", so it could not be checked as the picture copied";
}

int CountPictures(const std::vector<CameraItem>& items) {
  static const char* const kPictures[] = {"jpg", "jpeg", "jpe", "tif", "tiff", "png", "bmp", "gif", "crw",
                                          "cr2", "nef",  "arw", "orf", "rw2",  "dng", "pef", "raf"};
  int count = 0;
  for (const CameraItem& item : items) {
    std::string ext = item.Extension();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!item.IsFolder && std::find(std::begin(kPictures), std::end(kPictures), ext) != std::end(kPictures)) {
      ++count;
    }
  }
  return count;
}

namespace {

std::atomic<bool> gPlainCameras{false};

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// One opened camera. libgphoto2's context carries the progress and cancel callbacks; they point at
// the transfer running now.
class GphotoSession : public CameraSession {
  // What a camera of its own reported of a picture.
  struct Reported {
    CameraFileInfoFields Fields = GP_FILE_INFO_NONE;
    uint64_t Size = 0;
    time_t Modified = 0;
  };

 public:
  // DiskRoot: the folder a "disk:" port serves, else empty.
  GphotoSession(GPContext* context, Camera* camera, std::string diskRoot)
      : context_(context), camera_(camera), diskRoot_(std::move(diskRoot)) {
    gp_context_set_progress_funcs(context_, &GphotoSession::OnStart, &GphotoSession::OnUpdate,
                                  &GphotoSession::OnStop, this);
    gp_context_set_cancel_func(context_, &GphotoSession::OnCancel, this);
  }
  ~GphotoSession() override {
    gp_camera_exit(camera_, context_);
    gp_camera_unref(camera_);
    gp_context_unref(context_);
  }

  std::vector<CameraItem> Items() override {
    std::vector<CameraItem> out;
    foundSetAside_.clear();
    Walk("/", 0, out);
    return out;
  }

  void SweepSetAsidesWhileListing() override { sweep_ = true; }
  void StopWaitingWhen(std::function<bool()> stopped) override { stopped_ = std::move(stopped); }
  std::vector<TSetAsideFound> FoundSetAside() const override { return foundSetAside_; }

  bool Download(const CameraItem& item, int fd, const CameraProgress& progress, std::string* error) override {
    CameraFile* file = nullptr;
    int dupFd = dup(fd);  // the camera file closes what it is given
    if (dupFd < 0 || gp_file_new_from_fd(&file, dupFd) != GP_OK) {
      if (dupFd >= 0) {
        close(dupFd);
      }
      SetError(error, std::strerror(errno));
      return false;
    }
    struct stat before {};
    bool knownBefore = false;
    if (!diskRoot_.empty()) {
      // A card served as a camera is read through the system's cache, which would give a second download
      // what the first one read, right or wrong: the download reads the card itself.
      const int cached =
          open(LocalPath(item).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (cached >= 0) {
        posix_fadvise(cached, 0, 0, POSIX_FADV_DONTNEED);
        knownBefore = fstat(cached, &before) == 0;
        close(cached);
      }
    }
    if (diskRoot_.empty()) {
      Reported then;
      if (ReportedNow(item, then)) {
        reported_[Join(item.Folder, item.Name)] = then;
      }
      freshForDeletes_ = false;
    }
    progress_ = &progress;
    cancelled_ = false;
    int r = gp_camera_file_get(camera_, item.Folder.c_str(), item.Name.c_str(), GP_FILE_TYPE_NORMAL, file,
                               context_);
    progress_ = nullptr;
    gp_file_unref(file);
    if (r < GP_OK || cancelled_) {
      SetError(error, cancelled_ ? "cancelled" : gp_result_as_string(r));
      return false;
    }
    if (!diskRoot_.empty()) {
      NoteDownloaded(LocalPath(item), knownBefore ? &before : nullptr);
    }
    if (progress) {
      progress(100);
    }
    return true;
  }

  bool Delete(const CameraItem& item, CameraDeleteFailure* failure) override {
    if (!diskRoot_.empty()) {
      return DeleteFromDisk(item, failure);
    }
    if (const std::string why = WhyNotAsDownloaded(item); !why.empty()) {
      SetError(failure, why.c_str());
      return false;
    }
    int r = gp_camera_file_delete(camera_, item.Folder.c_str(), item.Name.c_str(), context_);
    if (r < GP_OK) {
      SetError(failure, gp_result_as_string(r));
      return false;
    }
    return true;
  }

 private:
  static void SetError(CameraDeleteFailure* failure, const char* text) {
    if (failure) {
      failure->Reason = text ? text : "camera error";
    }
  }
  static void SetError(std::string* error, const char* text) {
    if (error) {
      *error = text ? text : "camera error";
    }
  }

  // The file of a card served as a camera.
  std::string LocalPath(const CameraItem& item) const { return diskRoot_ + Join(item.Folder, item.Name); }

  // A file of a card served as a camera, as listed.
  void NoteListed(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
      known_[path] =
          Identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true, IdentityOf(st)};
    }
  }

  // The file the camera library read is the one listed when it was seen there before and after the read.
  void NoteDownloaded(const std::string& path, const struct stat* before) {
    const auto it = known_.find(path);
    if (it == known_.end()) {
      return;
    }
    struct stat after {};
    if (before == nullptr || lstat(path.c_str(), &after) != 0 || !Unchanged(after, IdentityOf(*before)) ||
        !SameFile(after, it->second.Device, it->second.Inode)) {
      it->second.Steady = false;
      return;
    }
    it->second.Downloaded = IdentityOf(*before);
  }

  // The camera library would remove whatever has the name by then: only the file listed (and downloaded)
  // leaves.
  bool DeleteFromDisk(const CameraItem& item, CameraDeleteFailure* failure) {
    const std::string path = LocalPath(item);
    const auto it = known_.find(path);
    if (it == known_.end() || !it->second.Steady) {
      SetError(failure, "it changed on the camera (or could not be identified) while it was downloaded");
      return false;
    }
    const TRemoveOutcome removal = RemoveIfSameFile(path, it->second.Downloaded, stopped_);
    if (removal.Result == TRemoveResult::Removed) {
      return true;
    }
    if (failure) {
      failure->Reason = RemovalFailureText(
          removal, {kCameraNameTaken, kCameraNoSafeRemoval, kCameraChanged, "the import was stopped"});
      failure->NameTaken = removal.Result == TRemoveResult::NotTheFile;
      // Where another file took the name, KeptAs is that file's: the picture itself is not under it.
      if (!failure->NameTaken) {
        failure->LeftAs = removal.KeptAs.filename().string();
      }
    }
    return false;
  }

  // What the camera reports of the item; false where it reports nothing.
  bool ReportedNow(const CameraItem& item, Reported& now) {
    CameraFileInfo info;
    if (gp_camera_file_get_info(camera_, item.Folder.c_str(), item.Name.c_str(), &info, context_) < GP_OK) {
      return false;
    }
    now.Fields = info.file.fields;
    now.Size = info.file.size;
    now.Modified = info.file.mtime;
    return true;
  }

  // A camera of its own deletes by name: what it reports now must be what it reported as the picture was
  // downloaded. Why the picture stays, or empty where it may go.
  std::string WhyNotAsDownloaded(const CameraItem& item) {
    if (!freshForDeletes_) {
      // The camera library answers from what it kept since the listing; once before the deletes, it asks
      // the camera again (each time would list a whole folder again per picture).
      gp_filesystem_reset(camera_->fs);
      freshForDeletes_ = true;
    }
    const auto it = reported_.find(Join(item.Folder, item.Name));
    if (it == reported_.end()) {
      return {};  // it reported nothing at the download either: nothing can be compared
    }
    const Reported& then = it->second;
    constexpr CameraFileInfoFields kChecked =
        static_cast<CameraFileInfoFields>(GP_FILE_INFO_SIZE | GP_FILE_INFO_MTIME);
    Reported now;
    // What it told then, it must tell again: a report that went missing shows nothing unchanged.
    const int reportedThen = then.Fields & kChecked;
    const int gone = ReportedNow(item, now) ? reportedThen & ~now.Fields : reportedThen;
    if (gone != 0) {
      return CameraUncheckedReason((gone & GP_FILE_INFO_SIZE) != 0, (gone & GP_FILE_INFO_MTIME) != 0);
    }
    const bool sized = (then.Fields & GP_FILE_INFO_SIZE) != 0;
    const bool timed = (then.Fields & GP_FILE_INFO_MTIME) != 0;
    return (sized && then.Size != now.Size) || (timed && then.Modified != now.Modified) ? kCameraChanged
                                                                                        : std::string();
  }

  // Deep trees come only from broken cameras; the bound keeps a cyclic listing finite.
  void Walk(const std::string& folder, int depth, std::vector<CameraItem>& out) {
    if (depth > 16 || out.size() > 100000) {
      return;
    }
    if (!diskRoot_.empty() && sweep_) {
      // A stopped import or move may have left a picture, or a file of the user's, under a hidden name of
      // ours here: it comes back before the folder is listed.
      for (TSetAsideFound& found : SweepSetAsides(diskRoot_ + folder)) {
        foundSetAside_.push_back(std::move(found));
      }
    }
    CameraList* files = nullptr;
    if (gp_list_new(&files) == GP_OK) {
      if (gp_camera_folder_list_files(camera_, folder.c_str(), files, context_) >= GP_OK) {
        for (int i = 0; i < gp_list_count(files); ++i) {
          const char* name = nullptr;
          if (gp_list_get_name(files, i, &name) != GP_OK || !name) {
            continue;
          }
          CameraItem item{folder, name, false, 0};
          if (!diskRoot_.empty()) {
            NoteListed(LocalPath(item));
          }
          CameraFileInfo info;
          if (gp_camera_file_get_info(camera_, folder.c_str(), name, &info, context_) >= GP_OK &&
              (info.file.fields & GP_FILE_INFO_SIZE)) {
            item.Size = info.file.size;
          }
          out.push_back(item);
        }
      }
      gp_list_free(files);
    }
    CameraList* folders = nullptr;
    if (gp_list_new(&folders) != GP_OK) {
      return;
    }
    std::vector<std::string> names;
    if (gp_camera_folder_list_folders(camera_, folder.c_str(), folders, context_) >= GP_OK) {
      for (int i = 0; i < gp_list_count(folders); ++i) {
        const char* name = nullptr;
        if (gp_list_get_name(folders, i, &name) == GP_OK && name) {
          names.emplace_back(name);
        }
      }
    }
    gp_list_free(folders);
    for (const std::string& name : names) {
      out.push_back(CameraItem{folder, name, true, 0});
      Walk(Join(folder, name), depth + 1, out);
    }
  }

  static unsigned int OnStart(GPContext*, float target, const char*, void* data) {
    static_cast<GphotoSession*>(data)->target_ = target > 0 ? target : 1;
    return 1;
  }
  static void OnUpdate(GPContext*, unsigned int, float current, void* data) {
    auto* self = static_cast<GphotoSession*>(data);
    if (self->progress_ && *self->progress_) {
      int percent = static_cast<int>(std::clamp(current / self->target_ * 100.0f + 0.5f, 0.0f, 100.0f));
      if (!(*self->progress_)(percent)) {
        self->cancelled_ = true;
      }
    }
  }
  static void OnStop(GPContext*, unsigned int, void*) {}
  static GPContextFeedback OnCancel(GPContext*, void* data) {
    return static_cast<GphotoSession*>(data)->cancelled_ ? GP_CONTEXT_FEEDBACK_CANCEL
                                                         : GP_CONTEXT_FEEDBACK_OK;
  }

  GPContext* context_;
  Camera* camera_;
  std::string diskRoot_;
  struct Identity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool Steady = false;
    // As the download found it (as listed, before one), for the removal to check against.
    TFileIdentity Downloaded;
  };
  // Files of a card served as a camera, by path, as listed; not Steady once a download read another, or
  // the file changed while it was read.
  std::map<std::string, Identity> known_;
  // What a camera of its own reported of each picture (by its path) as it was downloaded.
  std::map<std::string, Reported> reported_;
  bool freshForDeletes_ = false;
  std::function<bool()> stopped_;
  bool sweep_ = false;
  std::vector<TSetAsideFound> foundSetAside_;
  const CameraProgress* progress_ = nullptr;
  float target_ = 1;
  bool cancelled_ = false;
};

class GphotoBackend : public CameraBackend {
 public:
  std::vector<DetectedCamera> Detect() override { return MakeSystemCameraDetector()->Detect(); }

  std::unique_ptr<CameraSession> Open(const DetectedCamera& id, std::string* error) override {
    GPContext* context = gp_context_new();
    Camera* camera = nullptr;
    if (!context || gp_camera_new(&camera) != GP_OK) {
      if (context) {
        gp_context_unref(context);
      }
      Fail(error, "the camera library cannot start");
      return nullptr;
    }
    auto giveUp = [&](const std::string& why) {
      gp_camera_unref(camera);
      gp_context_unref(context);
      Fail(error, why);
      return nullptr;
    };
    CameraAbilitiesList* abilitiesList = nullptr;
    CameraAbilities abilities;
    bool haveAbilities = false;
    if (gp_abilities_list_new(&abilitiesList) == GP_OK) {
      if (gp_abilities_list_load(abilitiesList, context) >= GP_OK) {
        int at = gp_abilities_list_lookup_model(abilitiesList, id.Model.c_str());
        haveAbilities = at >= 0 && gp_abilities_list_get_abilities(abilitiesList, at, &abilities) == GP_OK;
      }
      gp_abilities_list_free(abilitiesList);
    }
    if (!haveAbilities || gp_camera_set_abilities(camera, abilities) != GP_OK) {
      return giveUp("unknown camera model " + id.Model);
    }
    GPPortInfoList* ports = nullptr;
    bool havePort = false;
    if (gp_port_info_list_new(&ports) == GP_OK) {
      if (gp_port_info_list_load(ports) >= GP_OK) {
        int at = gp_port_info_list_lookup_path(ports, id.Port.c_str());
        GPPortInfo info;
        havePort = at >= 0 && gp_port_info_list_get_info(ports, at, &info) == GP_OK &&
                   gp_camera_set_port_info(camera, info) == GP_OK;
      }
      gp_port_info_list_free(ports);
    }
    if (!havePort) {
      return giveUp("no port " + id.Port);
    }
    int r = gp_camera_init(camera, context);
    if (r < GP_OK) {
      return giveUp(gp_result_as_string(r));
    }
    return std::make_unique<GphotoSession>(context, camera, gPlainCameras ? std::string() : ServedFolder(id));
  }

 private:
  static void Fail(std::string* error, const std::string& why) {
    if (error) {
      *error = why;
    }
  }
};

// The fake's session works on the backend's camera in place, so tests see deletions.
class FakeSession : public CameraSession {
 public:
  FakeSession(FakeCameraBackend& backend, FakeCameraBackend::Camera& camera)
      : backend_(backend), camera_(camera) {}

  std::vector<CameraItem> Items() override {
    // Folders first seen in path order, each followed by its files: the tree order of a camera.
    std::vector<CameraItem> out;
    std::set<std::string> seenFolders;
    for (const auto& [path, content] : camera_.Files) {
      size_t slash = path.rfind('/');
      std::string folder = slash == 0 ? "/" : path.substr(0, slash);
      std::string walked;
      size_t from = 1;
      while (from < folder.size()) {
        size_t next = folder.find('/', from);
        std::string part = folder.substr(from, next == std::string::npos ? std::string::npos : next - from);
        std::string parent = walked.empty() ? "/" : walked;
        walked += "/" + part;
        if (seenFolders.insert(walked).second) {
          out.push_back(CameraItem{parent, part, true, 0});
        }
        if (next == std::string::npos) {
          break;
        }
        from = next + 1;
      }
      out.push_back(CameraItem{folder, path.substr(slash + 1), false, content.size()});
    }
    return out;
  }

  bool Download(const CameraItem& item, int fd, const CameraProgress& progress, std::string* error) override {
    std::string path = Join(item.Folder, item.Name);
    if (backend_.BeforeDownload) {
      backend_.BeforeDownload(path);
    }
    auto it = camera_.Files.find(path);
    if (it == camera_.Files.end()) {
      *error = "no such file";
      return false;
    }
    const std::string& data = it->second;
    bool fail = camera_.FailDownload.count(path) > 0;
    size_t limit = fail ? data.size() / 2 : data.size();
    size_t done = 0;
    while (done < limit) {
      size_t chunk = std::min<size_t>(limit - done, 4096);
      ssize_t n = write(fd, data.data() + done, chunk);
      if (n <= 0) {
        *error = std::strerror(errno);
        return false;
      }
      done += static_cast<size_t>(n);
      if (progress && !progress(static_cast<int>(done * 100 / std::max<size_t>(data.size(), 1)))) {
        *error = "cancelled";
        return false;
      }
    }
    if (fail) {
      *error = "transfer failed";
      return false;
    }
    return true;
  }

  bool Delete(const CameraItem& item, CameraDeleteFailure* failure) override {
    std::string path = Join(item.Folder, item.Name);
    if (camera_.FailDelete.count(path) || !camera_.Files.erase(path)) {
      if (failure) {
        failure->Reason = "cannot delete";
      }
      return false;
    }
    return true;
  }

 private:
  FakeCameraBackend& backend_;
  FakeCameraBackend::Camera& camera_;
};

std::mutex gBackendMutex;
std::unique_ptr<CameraBackend> gBackend;

}  // namespace

void TreatServedFoldersAsCamerasForTests(bool on) {
  gPlainCameras = on;
}

std::unique_ptr<CameraBackend> MakeGphotoCameraBackend() {
  return std::make_unique<GphotoBackend>();
}

std::vector<DetectedCamera> FakeCameraBackend::Detect() {
  std::vector<DetectedCamera> out;
  for (const Camera& c : Cameras) {
    out.push_back(c.Id);
  }
  return out;
}

FakeCameraBackend::Camera* FakeCameraBackend::Find(const DetectedCamera& id) {
  for (Camera& c : Cameras) {
    if (c.Id == id) {
      return &c;
    }
  }
  return nullptr;
}

std::unique_ptr<CameraSession> FakeCameraBackend::Open(const DetectedCamera& id, std::string* error) {
  Camera* camera = Find(id);
  if (!camera || camera->FailOpen) {
    if (error) {
      *error = "cannot open";
    }
    return nullptr;
  }
  return std::make_unique<FakeSession>(*this, *camera);
}

// The cameras a test names through the environment: listed, but none can be opened (no files).
class EnvironmentCameraBackend : public CameraBackend {
 public:
  std::vector<DetectedCamera> Detect() override { return detector_->Detect(); }
  std::unique_ptr<CameraSession> Open(const DetectedCamera&, std::string* error) override {
    if (error) {
      *error = "a listed test camera has no pictures";
    }
    return nullptr;
  }

 private:
  std::unique_ptr<CameraDetector> detector_ = MakeCameraDetectorFromEnvironment();
};

CameraBackend& CurrentCameraBackend() {
  std::lock_guard<std::mutex> lock(gBackendMutex);
  if (!gBackend) {
    if (CameraSourceFromEnvironment()) {
      gBackend = std::make_unique<EnvironmentCameraBackend>();
    } else {
      gBackend = MakeGphotoCameraBackend();
    }
  }
  return *gBackend;
}

void SetCameraBackend(std::unique_ptr<CameraBackend> backend) {
  std::lock_guard<std::mutex> lock(gBackendMutex);
  gBackend = std::move(backend);
}

}  // namespace vx::platform
